/*
 * Checks the moment model from JSON to the heights a row needs: ids and photos as parsed, sizes
 * read from links, the photo box, the text heights, their caches and the date badge. The fixture
 * signs member "501" in before each test, which is what isSelf is judged against. Expected heights
 * are worked out from the fixed text metric and the screen's width, so they hold at each preset.
 * Since the model computes its sizes on demand, a test reads s_cellH() or vl_detailH() before it
 * looks at the box or the text height.
 */
#include "app/moments/square_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "app/ui/kit_test_env.h"
#include "platform/base/json.h"

namespace {

// The signed-in member is shared by the whole process, so the destructor clears it; otherwise
// "501" would leak into whichever test runs next.
class SquareModelTest : public KitTest {
 protected:
  SquareModelTest() { signIn("501"); }
  ~SquareModelTest() override { VLUserModel::resetModel(nullptr); }
  static void signIn(const std::string& id) {
    auto member = std::make_shared<VLUserModel>();
    member->userId = id;
    VLUserModel::resetModel(member);
  }
  // The factor the expected sizes are scaled by: 1 on a screen 375 points wide, 1.104 on one of
  // 414.
  static double s() { return VLScreenWidth() / 375.0; }
  // One line of the 13-point measuring font under the fixed test metric.
  static double line() { return 13 * s() * ui::FixedTextMeasurer::kLineHeight; }
  // A label's fitting height of `n` lines: whole points, as labels report it.
  static double lines(int n) { return std::ceil(n * line()); }
};

// Every link claims a 480 by 480 photo. That size counts only when n is 1, since several photos
// get their box from the number of rows.
base::Json photos(int n) {
  base::Json list = base::Json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back({{"photo", "http://h/p" + std::to_string(i) + "_480x480_.jpg"},
                    {"photoThumb", "http://h/t" + std::to_string(i) + ".jpg"}});
  }
  return list;
}

TEST_F(SquareModelTest, IdsArriveAsTextWhateverTheServerSends) {
  auto rows = VLSquareModel::parser(base::Json::parse(R"([
      {"versesId": 77, "userId": 501, "isLike": true, "isVip": true, "likeCount": 3},
      "not a moment",
      {"versesId": "abc", "userId": "502", "unknownKey": [1, 2]}])"));
  // The text element is skipped, so three elements give two models. An ASSERT, because the lines
  // below index both rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->versesId(), "77");
  EXPECT_EQ(rows[0]->userId(), "501");
  // The author came as the number 501 and the member's id is the text "501"; they match because
  // the id is turned into text first.
  EXPECT_TRUE(rows[0]->isSelf());
  EXPECT_TRUE(rows[0]->isLikee);
  EXPECT_TRUE(rows[0]->isPremium);
  EXPECT_EQ(rows[0]->likeCount, 3);
  EXPECT_EQ(rows[1]->versesId(), "abc");
  EXPECT_FALSE(rows[1]->isSelf());
}

TEST_F(SquareModelTest, NobodySignedInOwnsNoMoment) {
  VLUserModel::resetModel(nullptr);
  VLSquareModel m;
  m.setUserId("501");
  EXPECT_FALSE(m.isSelf());
  // An empty author id must not count as one's own either when nobody is signed in.
  m.setUserId("");
  EXPECT_FALSE(m.isSelf());
}

TEST_F(SquareModelTest, PhotosComeOnlyFromAnArrayOfPhotoObjects) {
  VLSquareModel m;
  m.fill(base::Json::parse(R"({"versesPhoto": ["text", {"photo": "a", "photoThumb": "b"},
                                                {"photo": "c"}]})"));
  ASSERT_EQ(m.versesPhoto().size(), 2u);
  EXPECT_EQ(m.versesPhoto()[0]->photo, "a");
  EXPECT_EQ(m.versesPhoto()[0]->photoThumb, "b");
  EXPECT_EQ(m.versesPhoto()[1]->photo, "c");
  // An object in place of the array is a value of the wrong kind and clears the photos, unlike the
  // missing key below, which changes nothing.
  m.fill(base::Json::parse(R"({"versesPhoto": {"photo": "a"}})"));
  EXPECT_TRUE(m.versesPhoto().empty());
  // A missing key leaves the field as it was.
  m.fill(base::Json::parse(R"({"versesPhoto": [{"photo": "d"}]})"));
  m.fill(base::Json::parse(R"({"content": "x"})"));
  EXPECT_EQ(m.versesPhoto().size(), 1u);
}

// Each refused link breaks one rule: a zero side, a minus sign, too many digits, 20001 as the
// first value past the limit, a side left out, or no x between the underscores. The capital X and
// the link ending in an underscore are accepted.
TEST_F(SquareModelTest, LinkSizesRefuseZeroNegativeAndHugeSides) {
  struct Case {
    const char* link;
    bool has;
    double w, h;
  } cases[] = {
      {"http://h/a_750x1334_.jpg", true, 750, 1334},
      {"http://h/uuid_12X9_", true, 12, 9},
      {"http://h/a_0x400_.jpg", false, 0, 0},
      {"http://h/a_400x0_.jpg", false, 0, 0},
      {"http://h/a_-40x400_.jpg", false, 0, 0},
      {"http://h/a_400x-40_.jpg", false, 0, 0},
      {"http://h/a_99999999x400_.jpg", false, 0, 0},
      {"http://h/a_20001x400_.jpg", false, 0, 0},
      {"http://h/a_1000000000000000000000000000000000000000x1_.jpg", false, 0, 0},
      {"http://h/a_x400_.jpg", false, 0, 0},
      {"http://h/a_400x_.jpg", false, 0, 0},
      {"http://h/a_b_c.jpg", false, 0, 0},
      {"http://h/plain.jpg", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto size = VLLinkPixelSize(c.link);
    EXPECT_EQ(size.has_value(), c.has) << c.link;
    // Reads the size only when it exists and was expected, so a wrong has_value() is reported
    // above without touching an empty optional.
    if (size && c.has) {
      EXPECT_EQ(size->first, c.w) << c.link;
      EXPECT_EQ(size->second, c.h) << c.link;
    }
  }
}

TEST_F(SquareModelTest, ASinglePhotoWithoutAUsableSizeGetsTheSmallBox) {
  for (const char* link : {"http://h/plain.jpg", "http://h/a_0x0_.jpg", "http://h/a_-5x9_.jpg",
                           "http://h/a_9999999999x9999999999_.jpg"}) {
    VLSquareModel m;
    m.fill({{"versesPhoto", {{{"photo", link}}}}});
    // Called for its effect: the box stays 0 by 0 until a height is read.
    m.s_cellH();
    EXPECT_DOUBLE_EQ(m.s_imageW(), 100 * s()) << link;
    EXPECT_DOUBLE_EQ(m.s_imageH(), 60 * s()) << link;
  }
  // A large landscape photo is scaled into the 300 by 180 box.
  VLSquareModel wide;
  wide.fill({{"versesPhoto", {{{"photo", "http://h/a_600x400_.jpg"}}}}});
  wide.s_cellH();
  // The tighter side decides: 180 / 400 = 0.45 against 300 / 600 = 0.5, so 600 becomes 270. The
  // plain numbers here count on a scale of 1.
  EXPECT_DOUBLE_EQ(wide.s_imageW(), 270);
  EXPECT_DOUBLE_EQ(wide.s_imageH(), 180);
  // An empty link leaves the box as it was.
  VLSquareModel empty;
  empty.fill({{"versesPhoto", {{{"photo", ""}}}}});
  // No text and no box leave the fixed 105 points alone.
  EXPECT_DOUBLE_EQ(empty.s_cellH(), 105);
  EXPECT_DOUBLE_EQ(empty.s_imageH(), 0);
}

TEST_F(SquareModelTest, RowAndHeaderHeightsAtEachPreset) {
  const ui::Screen screens[] = {ui::Screen::classic375(), ui::Screen::notched375(),
                                ui::Screen::notched414()};
  for (const auto& screen : screens) {
    // Switched before the model is made, because a model keeps the sizes it computed under the
    // earlier scale.
    useScreen(screen);
    for (int n = 0; n <= 9; ++n) {
      for (const char* text : {"", "Sunset at the pier"}) {
        VLSquareModel m;
        m.fill({{"content", text}, {"versesPhoto", photos(n)}});
        // The divisor is 3.0 to avoid whole-number division: 4 photos give ceil(1.33) = 2 rows,
        // and so a box of 190 points times the scale.
        const double rows = std::ceil(n / 3.0);
        double boxH = 0, boxW = 0;
        if (n == 1) {
          boxW = boxH = 180 * s();  // 480 square, scaled down into 300 by 180
        } else if (n > 1) {
          boxW = 300 * s();
          boxH = rows * 100 * s() - 10 * s();
        }
        // The sample text fits on one line at each preset, so it stays under the three-line cap
        // and the row and the detail header come out equally high.
        const double textH = *text ? lines(1) + 1 : 0;
        const double gap = (*text && n > 0) ? 5 : 0;
        // Names the width, photo count and text in a failure, as the same checks run for 60
        // combinations.
        const std::string where = std::to_string(screen.bounds().width()) + " n=" +
                                  std::to_string(n) + " text=" + text;
        EXPECT_NEAR(m.s_cellH(), textH + boxH + 105 * s() + gap, 1e-9) << where;
        EXPECT_NEAR(m.s_textH(), textH, 1e-9) << where;
        EXPECT_NEAR(m.s_imageW(), boxW, 1e-9) << where;
        EXPECT_NEAR(m.s_imageH(), boxH, 1e-9) << where;
        EXPECT_NEAR(m.vl_detailH(), textH + boxH + 105 * s() + gap, 1e-9) << where;
      }
    }
  }
}

TEST_F(SquareModelTest, FeedShowsThreeLinesWhileTheDetailMeasuresAll) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += (i ? "\n" : "") + std::string("line");
  VLSquareModel m;
  m.content = ten;
  EXPECT_NEAR(m.s_cellH(), 3 * lines(1) + 1 + 105, 1e-9);
  EXPECT_NEAR(m.s_textH(), 3 * lines(1) + 1, 1e-9);
  EXPECT_NEAR(m.vl_detailH(), lines(10) + 1 + 105, 1e-9);
  // The detail header's text height is not the feed's.
  EXPECT_NEAR(m.s_textH(), 3 * lines(1) + 1, 1e-9);
}

TEST_F(SquareModelTest, HeightsAreMeasuredOnceUntilResetToZero) {
  VLSquareModel m;
  m.content = "A walk by the river";
  const double first = m.s_cellH();
  const int64_t measured = m.measures();
  EXPECT_EQ(m.s_cellH(), first);
  // An equal height alone would not prove the cache, since measuring again gives the same result;
  // the counter shows that no measurement took place.
  EXPECT_EQ(m.measures(), measured);
  m.content = "A much longer text that would wrap onto a second line of the row, surely it would";
  EXPECT_EQ(m.s_cellH(), first);  // later assignments do not touch the cache
  m.setS_cellH(0);
  // The longer text wraps at the row's width, so a fresh computation must come out higher than the
  // first.
  EXPECT_GT(m.s_cellH(), first);
  EXPECT_GT(m.measures(), measured);
  // The detail height has its own cache, so this first read measures once more; the count is taken
  // after it and must then stand still.
  const double detail = m.vl_detailH();
  const int64_t after = m.measures();
  EXPECT_EQ(m.vl_detailH(), detail);
  EXPECT_EQ(m.measures(), after);
}

TEST_F(SquareModelTest, DateBadgeShowsDaySlashMonthWithTheDayLarge) {
  VLSquareModel m;
  // 1 December 2025, noon UTC: the 1st in every time zone within ±11 hours.
  m.time = 1764590400;
  const auto& badge = m.dy_dateAttr();
  EXPECT_EQ(badge.string(), "1/12");
  // The large font covers the first two characters, which splits "1/12" into "1/" and "12". The
  // count is asserted because both runs are indexed below.
  ASSERT_EQ(badge.runs().size(), 2u);
  EXPECT_EQ(badge.runs()[0].text, "1/");
  EXPECT_EQ(badge.runs()[0].attributes.font->size(), 17 * s());
  EXPECT_EQ(badge.runs()[1].text, "12");
  EXPECT_EQ(badge.runs()[1].attributes.font->size(), 13 * s());
  EXPECT_EQ(*badge.runs()[1].attributes.color, ui::Color::rgb(0xEBEBF5, 0.6));
  EXPECT_EQ(badge.paragraphStyle()->alignment, ui::TextAlignment::Center);
  // Built once: a later time does not change it.
  m.time = 0;
  EXPECT_EQ(m.dy_dateAttr().string(), "1/12");

  VLSquareModel today;
  today.vl_isToday = true;
  // The posting row has one font throughout and so a single run; its time is not consulted.
  ASSERT_EQ(today.dy_dateAttr().runs().size(), 1u);
  EXPECT_EQ(today.dy_dateAttr().string(), "Today");
  EXPECT_EQ(today.dy_dateAttr().runs()[0].attributes.font->size(), 17 * s());
}

}  // namespace
