// Screenshots of the moment rows (1, 4 and 9 photos), the filter bar and the comment bar on a
// classic and a notched screen, for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "app/foundation/vl_color.h"
#include "app/moments/comment_views.h"
#include "app/moments/filter_view.h"
#include "app/moments/internal/test_env.h"
#include "app/moments/square_views.h"
#include "platform/base/date.h"
#include "platform/base/utf16.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/render.h"
#include "platform/ui/render_surface.h"

namespace {

using vl_moments_test::kOther;

// Two fixtures drive the moments UI through the shared test environment and hand finished windows
// to shoot(). The first builds models and row cells by hand and places them straight in the
// window. The second seeds a test API and walks the real controllers, from feed to detail, posting
// and comments. Their tests loop over a classic and a notched screen, so whatever one pass puts in
// the window or in shared settings has to be removed or reset before the next. Where a shot
// depends on pictures, the test first waits until the placeholders are gone, and some renders are
// also measured pixel by pixel.
class MomentsScreenshotTest : public vl_moments_test::MomentsTest {
 protected:
  // Builds a model from the same keyed fields a server reply would carry. The id must be numeric
  // text because std::stoi throws on anything else, and it also picks the author's name, the VIP
  // mark and the authStatus. The age is in seconds and is subtracted from the current time.
  std::shared_ptr<VLSquareModel> moment(const std::string& id, const std::string& text, int n,
                                        int64_t age, int64_t likes, bool liked) {
    base::Json list = base::Json::array();
    for (int i = 0; i < n; ++i) {
      const std::string name = "shot" + id + "_" + std::to_string(i);
      // A lone photo is landscape while photos in a group are square, so the single-photo row gets
      // a shape of its own.
      const int w = n == 1 ? 640 : 480, h = n == 1 ? 420 : 480;
      // The last photo argument cycles through 1 to 5, so nine photos get 1, 2, 3, 4, 5, 1, 2, 3,
      // 4 and neighbours in the list differ.
      list.push_back(
          {{"photo", photo_link(name, w, h, i % 5 + 1)}, {"photoThumb", thumb_link(name)}});
    }
    const std::string avatar = "avatar" + id;
    // The returned link is dropped: the call is made for its effect on the test environment, and
    // thumb_link(avatar) below refers to the same name. Id "3" gives 3 % 5 + 1 = 4 as the last
    // argument.
    photo_link(avatar, 160, 160, (std::stoi(id) % 5) + 1);
    auto m = std::make_shared<VLSquareModel>();
    m->fill({{"versesId", id},
             {"userId", kOther},
             {"userName", id == "2" ? "Noah Bennett" : (id == "3" ? "Mia" : "Lucas")},
             {"avatarImgThumb", thumb_link(avatar)},
             {"content", text},
             {"versesPhoto", list},
             {"likeCount", likes},
             {"isLike", liked},
             {"commentCount", 3 + n},
             {"isVip", id == "3"},
             {"authStatus", id == "2" ? 3 : 1},
             {"time", static_cast<int64_t>(base::now_seconds()) - age}});
    return m;
  }

  // Puts a full-width row at y, with its height taken from the model's own s_cellH. The row is
  // also recorded in cells so that pictures_loaded() waits for it; the caller must later take it
  // out of the window and clear the list.
  std::shared_ptr<VLSquareCell> place(const std::shared_ptr<VLSquareModel>& m, double y) {
    auto cell = ui::make<VLSquareCell>(ui::CellStyle::Default, "square");
    cell->setFrame({0, y, VLScreenWidth(), m->s_cellH()});
    window_->addSubview(cell);
    cell->setModel(m);
    cells.push_back(cell);
    return cell;
  }

  // Every photo and avatar of the rows shown is its real picture.
  bool pictures_loaded() {
    // The condition is checked again as the loop is pumped. A missing image and a placeholder both
    // count as not loaded, and only photo cells the row currently shows are examined.
    return pump_until([&] {
      for (const auto& c : cells) {
        auto avatar = c->infos_vieu->avatar->image();
        if (!avatar || avatar == ui::Image::named("avatar")) return false;
        for (const auto& item : c->posts_vieu->visibleCells()) {
          auto img = std::static_pointer_cast<VLVersesCell>(item)->show_vieu->image();
          if (!img || img == ui::Image::named("place")) return false;
        }
      }
      return true;
    });
  }

  // Rows now in the window. A row left here after its removal would still be waited for by
  // pictures_loaded().
  std::vector<std::shared_ptr<VLSquareCell>> cells;
  // Sizes from the fonts the picture is drawn with.
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
};

// Each pass takes two shots: the filter bar with the one-photo and four-photo rows below it, then
// the nine-photo row with a comment bar that has grown to hold a long text.
TEST_F(MomentsScreenshotTest, RowsFilterAndCommentBarOnTwoScreens) {
  struct Preset {
    const char* name;
    ui::Screen screen;
  } presets[] = {{"classic375", ui::Screen::classic375()},
                 {"notched375", ui::Screen::notched375()}};
  for (const auto& p : presets) {
    // The screen is chosen before anything is measured, since the widths, the navigation height
    // and the safe area used below belong to the current screen.
    useScreen(p.screen);
    cells.clear();
    window_->setBackgroundColor(VLColorRGB(0x161934));
    const double top = VLNavigationHeight();
    auto bar = ui::make<VLMomentFilterView>(ui::Rect{0, top, VLScreenWidth(), VLScaled(60)});
    window_->addSubview(bar);
    double y = bar->frame().maxY();
    // place() receives the old y, and the height of the row it returns is then added, so the
    // second row starts exactly where the first one ends.
    y += place(moment("1", "Golden hour at the old lighthouse. Worth the climb!", 1, 40, 12, true),
               y)
             ->frame()
             .height();
    place(moment("2", "Weekend market haul: peaches, sourdough and far too many flowers.", 4,
                 2 * 3600, 0, false),
          y);
    ASSERT_TRUE(pictures_loaded()) << p.name;
    EXPECT_TRUE(shoot(std::string("moments_rows_1_4_") + p.name));
    // The window is kept for the second half, so the rows and the bar must go first or they would
    // show behind the nine-photo row, which starts at the same top.
    for (auto& c : cells) c->removeFromSuperview();
    bar->removeFromSuperview();
    cells.clear();

    place(moment("3",
                 "Nine days, nine cities. Every morning a new street, a new cafe and a new "
                 "favourite pastry; this is the short version of a very long trip.",
                 9, 3 * 86400, 87, false),
          top);
    // One scaled unit. The bar's top is 60 units above the bottom safe area and it is 45 tall,
    // which leaves 15 units beneath it before any growth.
    const double s = VLScaled(1);
    auto input = ui::make<VLSquareInputView>(ui::Rect{
        25 * s, VLScreenHeight() - 60 * s - window_->safeAreaInsets().bottom, 325 * s, 45 * s});
    window_->addSubview(input);
    window_->layoutIfNeeded();
    ASSERT_TRUE(driver_->tap(input->input_txtvieu));
    driver_->hideKeyboard();
    // The text is set directly instead of being typed, so the growth checked below comes from this
    // call.
    input->configInputText(
        "Which city had the best pastry? I am planning the same route next "
        "spring and would love a tip");
    window_->layoutIfNeeded();
    // Time passes between two layouts so that a delayed or animated change of height has settled
    // before it is measured.
    advance(0.5);
    window_->layoutIfNeeded();
    // The bar started at 45 units, so anything taller shows that the long text made it grow.
    EXPECT_GT(input->frame().height(), 45 * s) << p.name;
    ASSERT_TRUE(pictures_loaded()) << p.name;
    EXPECT_TRUE(shoot(std::string("moments_row_9_comment_bar_") + p.name));
    for (auto& c : cells) c->removeFromSuperview();
    input->removeFromSuperview();
  }
}

}  // namespace

// ---- the screens ----

#include "app/foundation/manager.h"
#include "app/moments/comment_controller.h"
#include "app/moments/detail_controller.h"
#include "app/moments/release_controller.h"
#include "app/moments/square_controller.h"
#include "app/ui/navigation_controller.h"
#include "platform/ui/appearance.h"
#include "testkit/api/moment_routes.h"

namespace {

// Fixture for whole screens. It changes the navigation title style shared by all screens, so it
// keeps the old one and puts it back when the test ends, even after a failed assertion.
class MomentScreenShotsTest : public vl_moments_test::MomentsTest {
 protected:
  MomentScreenShotsTest() {
    VLManager::shared().storeInteger(0, VLReleaseController::kAgreeKey);
    saved_title_ = ui::appearance().navigationBarTitle;
    ui::appearance().navigationBarTitle = {ui::Font::system(17, ui::FontWeight::Bold),
                                           ui::Color::white()};
  }
  ~MomentScreenShotsTest() override { ui::appearance().navigationBarTitle = saved_title_; }

  // Fills the API with three moments by other members and one by the current member. The tests
  // rely on these numbers: four feed rows, three comments on the first moment and three on the
  // member's own.
  void seed() {
    api.add_member({.userId = "10003", .userName = "Mia", .age = 24, .gender = 2, .isVip = true});
    const std::string me = VLUserModel::shared()->userId;
    auto people = std::vector<std::string>{"10002", "10003", "10002"};
    const char* texts[] = {"Golden hour at the old lighthouse. Worth every one of the 212 steps.",
                           "Sunday market haul: peaches, sourdough and far too many flowers.",
                           "First swim of the year. Freezing, and I regret nothing."};
    // Photos per moment: one, several and none, so the feed shows all three row layouts.
    const int counts[] = {1, 5, 0};
    for (int i = 0; i < 3; ++i) {
      testkit::ApiMoment m{.userId = people[i], .content = texts[i]};
      for (int k = 0; k < counts[i]; ++k) {
        const std::string name = "s" + std::to_string(i) + "_" + std::to_string(k);
        m.photos.push_back({photo_link(name, i == 0 ? 640 : 480, i == 0 ? 420 : 480, k % 5 + 1),
                            thumb_link(name)});
      }
      // The ages come out as 600, 5600 and 10600 seconds. The member's own moment below is 20000
      // seconds old, which makes it the oldest and places it last, at row 3.
      m.time = static_cast<int64_t>(std::time(nullptr)) - 600 - i * 5000;
      ids.push_back(testkit::add_moment(api, m));
    }
    testkit::add_praise(api, ids[0], "10003");
    testkit::add_comment(api, ids[0], "10003", "That light is unreal");
    testkit::add_comment(api, ids[0], "10002", "Thank you! Come along next time", "10003");
    testkit::add_comment(api, ids[0], me, "Adding this to my list");
    // The member's own moment, with comments written to her.
    const int64_t own =
        testkit::add_moment(api, {.userId = me,
                                  .content = "Weekend hike to the lake \u00B7 "
                                             "\uC8FC\uB9D0\uC5D0 \uD638\uC218\uAE4C\uC9C0 "
                                             "\uAC78\uC5C8\uC5B4\uC694",
                                  .time = static_cast<int64_t>(std::time(nullptr)) - 20000});
    testkit::add_comment(api, own, "10002", "Which trail did you take?");
    testkit::add_comment(api, own, "10003", "Those views! Jealous");
    testkit::add_comment(api, own, "10003", "\uACBD\uCE58\uAC00 \uC815\uB9D0 \uBA4B\uC838\uC694!");
    testkit::add_comment(api, ids[1], "10003", "Save me a peach", me);
  }
  // Waits until every given view holds a real picture. An empty list passes at once, so the caller
  // must lay out the table and the photo grids before collecting views from them.
  bool loaded(const std::vector<std::shared_ptr<ui::ImageView>>& views) {
    return pump_until([&] {
      for (const auto& v : views) {
        auto img = v->image();
        if (!img || img == ui::Image::named("place") || img == ui::Image::named("avatar"))
          return false;
      }
      return true;
    });
  }
  // Ids of the other members' moments in seeding order. While this is empty, the API has not been
  // seeded yet.
  std::vector<int64_t> ids;
  decltype(ui::appearance().navigationBarTitle) saved_title_;
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
};

// One pass follows a member through the app: feed, first detail, own moment and its detail,
// posting terms, composer, and received comments. Each step starts from the feed, so each pushed
// screen is popped before the next tap.
TEST_F(MomentScreenShotsTest, FeedDetailPostingAndCommentsOnTwoScreens) {
  for (const auto& [name, screen] : std::vector<std::pair<std::string, ui::Screen>>{
           {"classic375", ui::Screen::classic375()}, {"notched375", ui::Screen::notched375()}}) {
    useScreen(screen);
    // The API outlives a pass of the loop. Seeding again would add the moments a second time, and
    // the checks for exact counts would no longer hold.
    if (ids.empty()) seed();
    // The previous pass accepted the terms, so the flag is cleared again; the terms card has to
    // appear on the second screen too.
    VLManager::shared().storeInteger(0, VLReleaseController::kAgreeKey);
    auto feed = std::make_shared<VLSquareController>();
    auto nav = VLNavigationController::build(feed);
    window_->setRootViewController(nav);
    ASSERT_TRUE(pump_until([&] { return feed->data_sources.size() == 4; })) << name;
    // The visible cells exist only after layout, and each row's photo grid needs a layout of its
    // own before its cells can be collected.
    feed->table->layoutIfNeeded();
    std::vector<std::shared_ptr<ui::ImageView>> views;
    for (const auto& cell : feed->table->visibleCells()) {
      auto row = std::static_pointer_cast<VLSquareCell>(cell);
      row->posts_vieu->layoutIfNeeded();
      for (const auto& item : row->posts_vieu->visibleCells())
        views.push_back(std::static_pointer_cast<VLVersesCell>(item)->show_vieu);
    }
    ASSERT_TRUE(loaded(views)) << name;
    EXPECT_TRUE(shoot("moments_feed_" + name));

    ASSERT_TRUE(driver_->tap(
        std::static_pointer_cast<VLSquareCell>(feed->table->cellForRow(ui::IndexPath::forRow(0, 0)))
            ->value_wrte));
    // Lets the push finish before the top controller is read and photographed.
    advance(0.6);
    auto detail =
        std::dynamic_pointer_cast<VLSquareDetailController>(nav->viewControllers().back());
    ASSERT_TRUE(detail);
    // Three rows match the three comments seeded on the first moment.
    ASSERT_TRUE(pump_until([&] { return detail->data_sources.size() == 3; })) << name;
    detail->table->layoutIfNeeded();
    views.clear();
    for (const auto& item : detail->posts_vieu->visibleCells())
      views.push_back(std::static_pointer_cast<VLVersesCell>(item)->show_vieu);
    ASSERT_TRUE(loaded(views)) << name;
    EXPECT_TRUE(shoot("moments_detail_" + name));
    nav->popViewController(false);
    advance(0.6);

    // The member's own moment, last in the feed: its delete mark reads as the others' flag does,
    // light and centred in its button; its detail shows the Korean text and comment.
    feed->table->scrollToRow(ui::IndexPath::forRow(3, 0), ui::ScrollPosition::Bottom, false);
    feed->table->layoutIfNeeded();
    auto own_row =
        std::static_pointer_cast<VLSquareCell>(feed->table->cellForRow(ui::IndexPath::forRow(3, 0)));
    ASSERT_TRUE(own_row) << name;
    ASSERT_TRUE(own_row->model->isSelf()) << name;
    const auto& del = own_row->handle_vieu->del_butn;
    ASSERT_FALSE(del->isHidden());
    EXPECT_TRUE(shoot("moments_feed_own_" + name));
    {
      // The light ink of a button, as its centre relative to the button and its amount.
      ui::Renderer renderer(2);
      const ui::RenderSurface picture = renderer.renderView(*window_);
      // Averages the positions of the light pixels inside a button, in points from its top left
      // corner. With the button's left edge at 300, pixel column 620 counts as 620 / 2 - 300 = 10.
      // Without any light pixel the centre is -1, -1 and the amount 0.
      const auto ink = [&](const ui::View& button) {
        const ui::Rect r = button.convertRectTo(button.bounds(), window_.get());
        double sx = 0, sy = 0, n = 0;
        for (int y = static_cast<int>(r.minY() * 2); y < r.maxY() * 2; ++y)
          for (int x = static_cast<int>(r.minX() * 2); x < r.maxX() * 2; ++x) {
            const ui::RenderPixel p = picture.pixel(x, y);
            // Weighted brightness on a scale of 0 to 255: white gives 255 and counts, a mid grey
            // of 128 is skipped as background.
            if (0.3 * p.r + 0.59 * p.g + 0.11 * p.b < 180) continue;
            sx += x / 2.0 - r.minX();
            sy += y / 2.0 - r.minY();
            ++n;
          }
        return std::tuple<double, double, double>{n ? sx / n : -1, n ? sy / n : -1, n};
      };
      auto flag_row =
          std::static_pointer_cast<VLSquareCell>(feed->table->cellForRow(ui::IndexPath::forRow(2, 0)));
      // Row 2 belongs to another member and so carries the flag. It must still be visible after
      // the scroll to row 3 for the two marks to be compared in one picture.
      ASSERT_TRUE(flag_row && !flag_row->handle_vieu->report_butn->isHidden()) << name;
      const auto [bx, by, bn] = ink(*del);
      const auto [fx, fy, fn] = ink(*flag_row->handle_vieu->report_butn);
      // If the flag has 400 light pixels, the delete mark needs more than 240. When neither has
      // any, 0 > 0 fails too, so two centres of -1 cannot pass as a match.
      ASSERT_GT(bn, fn * 0.6) << name << ": the delete mark is faint beside the flag";
      EXPECT_NEAR(bx, fx, 2) << name;
      EXPECT_NEAR(by, fy, 2) << name;
    }
    ASSERT_TRUE(driver_->tap(own_row->value_wrte));
    advance(0.6);
    auto own_detail =
        std::dynamic_pointer_cast<VLSquareDetailController>(nav->viewControllers().back());
    ASSERT_TRUE(own_detail);
    // The rows and the comment count on the button may arrive separately, so both are awaited. The
    // title has a leading space before the number.
    ASSERT_TRUE(pump_until([&] {
      return own_detail->data_sources.size() == 3 &&
             own_detail->handle_vieu->eva_butn->titleForState(ui::kStateNormal) == " 3";
    })) << name;
    advance(0.5);
    EXPECT_TRUE(shoot("moments_detail_own_" + name));
    nav->popViewController(false);
    advance(0.6);
    // With a top inset, the resting position at the top is the negative inset, not 0: an inset of
    // 64 gives an offset of -64.
    feed->table->setContentOffset({0, -feed->table->contentInset().top}, false);

    ASSERT_TRUE(driver_->tap(feed->release_butn));
    advance(0.6);
    auto release = std::dynamic_pointer_cast<VLReleaseController>(nav->viewControllers().back());
    ASSERT_TRUE(release);
    EXPECT_TRUE(shoot("moments_posting_terms_" + name));
    {
      // The warning reads against its card: the title's and the text's ink stand far from the
      // card's grey.
      auto popup = release->protocollections_vieu;
      ASSERT_TRUE(popup);
      ui::Renderer renderer(2);
      const ui::RenderSurface picture = renderer.renderView(*window_);
      const auto luma = [](const ui::RenderPixel& p) {
        return 0.3 * p.r + 0.59 * p.g + 0.11 * p.b;
      };
      // The weights add up to 1, so a grey of 0x3C has a brightness of 60. The check below
      // therefore asks for a pixel brighter than 180 in both the title and the text.
      const double card = 0.3 * 0x3C + 0.59 * 0x3C + 0.11 * 0x3C;
      for (const ui::View* part : {static_cast<ui::View*>(popup->title_wrte.get()),
                                   static_cast<ui::View*>(popup->value_tw.get())}) {
        const ui::Rect r = part->convertRectTo(part->bounds(), window_.get());
        double brightest = 0;
        for (int y = static_cast<int>(r.minY() * 2); y < r.maxY() * 2; ++y)
          for (int x = static_cast<int>(r.minX() * 2); x < r.maxX() * 2; ++x)
            brightest = std::max(brightest, luma(picture.pixel(x, y)));
        EXPECT_GT(brightest - card, 120) << name;
      }
      // The whole warning shows, down to its "Terms of Service" link: its lines fit the view.
      std::shared_ptr<ui::Label> lines;
      // The text is drawn by a label among the view's subviews; if there are several, the last one
      // is kept.
      for (const auto& sub : popup->value_tw->subviews())
        if (auto l = std::dynamic_pointer_cast<ui::Label>(sub)) lines = l;
      ASSERT_TRUE(lines);
      // The width is fixed and the height practically unlimited, so the result is the full height
      // the wrapped text wants. A label smaller than that would cut off the end.
      const double needed = lines->sizeThatFits({lines->bounds().width(), 1e9}).height;
      EXPECT_LE(needed, lines->bounds().height() + 1) << name;  // measured to whole points
      EXPECT_LE(lines->frame().maxY(), popup->value_tw->bounds().height() + 0.5) << name;
    }
    // Accepting the terms clears the way to the text field, which is tapped next to give it the
    // focus for typing.
    ASSERT_TRUE(driver_->tap(release->protocollections_vieu->sure_butn));
    advance(0.6);
    ASSERT_TRUE(driver_->tap(release->value_txtvieu));
    ASSERT_TRUE(driver_->type("Fresh from the oven: my first sourdough 🍞"));
    driver_->hideKeyboard();
    advance(0.5);
    EXPECT_TRUE(shoot("moments_posting_" + name));
    nav->popViewController(false);
    advance(0.6);

    ASSERT_TRUE(driver_->tap(feed->reply_butn));
    advance(0.6);
    auto comments = std::dynamic_pointer_cast<VLCommentController>(nav->viewControllers().back());
    ASSERT_TRUE(comments);
    // Both comment lists load on their own, so the shot has to wait until neither has a request
    // pending.
    ASSERT_TRUE(pump_until([&] {
      return comments->rm_list()->pending() == 0 && comments->mc_list()->pending() == 0;
    }));
    advance(1);
    EXPECT_TRUE(shoot("moments_comments_" + name));
    // Takes the controllers off the window first, then drops whatever is still queued, so that
    // late work from this pass cannot run during the next one.
    window_->setRootViewController(nullptr);
    base::RunLoop::main().discard_all();
  }
}

// A long Chinese sentence typed into the moment composer wraps inside its box like any other
// text: every line is drawn, down to the last, within the box's width.
TEST_F(MomentScreenShotsTest, ALongChineseSentenceWrapsInTheComposer) {
  const std::string sentence =
      "\u5468\u672b\u548c\u670b\u53cb\u4eec\u4e00\u8d77\u53bb\u6d77\u8fb9\u770b"
      "\u65e5\u51fa\uff0c\u51cc\u6668\u56db\u70b9\u5c31\u51fa\u53d1\u4e86\uff0c"
      "\u867d\u7136\u5f88\u7d2f\uff0c\u4f46\u662f\u592a\u9633\u5347\u8d77\u6765"
      "\u7684\u90a3\u4e00\u523b\u771f\u7684\u592a\u7f8e\u4e86\u3002";
  for (const auto& [name, screen] : std::vector<std::pair<std::string, ui::Screen>>{
           {"classic375", ui::Screen::classic375()}, {"notched375", ui::Screen::notched375()}}) {
    useScreen(screen);
    // With the flag already set the terms card stays away, and the composer can be tapped right
    // after it opens.
    VLManager::shared().storeInteger(1, VLReleaseController::kAgreeKey);
    auto feed = std::make_shared<VLSquareController>();
    auto nav = VLNavigationController::build(feed);
    window_->setRootViewController(nav);
    advance(0.6);
    ASSERT_TRUE(driver_->tap(feed->release_butn)) << name;
    advance(0.6);
    auto release = std::dynamic_pointer_cast<VLReleaseController>(nav->viewControllers().back());
    ASSERT_TRUE(release) << name;
    auto box = release->value_txtvieu;
    ASSERT_TRUE(driver_->tap(box)) << name;
    ASSERT_TRUE(driver_->type(sentence)) << name;
    advance(0.5);
    window_->layoutIfNeeded();
    EXPECT_TRUE(shoot("moments_posting_chinese_" + name));

    // Several lines, the last one ending the text.
    const size_t length = base::utf16_length(sentence);
    const ui::Rect last = box->caretRectForPosition(length);
    // The caret after the last character must start at or below the bottom of the first line,
    // which proves at least two lines. The half point absorbs rounding.
    EXPECT_GE(last.y(), box->caretRectForPosition(0).maxY() - 0.5) << name;
    std::shared_ptr<ui::Label> lines;
    for (const auto& sub : box->subviews())
      if (auto l = std::dynamic_pointer_cast<ui::Label>(sub)) lines = l;
    ASSERT_TRUE(lines) << name;
    // Compares the height the wrapped text needs at the label's width with the height it has,
    // allowing one point for rounding.
    EXPECT_LE(lines->sizeThatFits({lines->bounds().width(), 1e9}).height,
              lines->bounds().height() + 1)
        << name;
    // Ink of the text on its second line, inside the box: one line down from the first, as tall
    // as the sentence's own line (a label one line short draws the text as one unwrapped line).
    const ui::Font& font = static_cast<const ui::TextView&>(*box).font();
    const double line = ui::textMeasurer().measureLine(sentence, font).height;
    ui::Renderer renderer(2);
    const ui::RenderSurface picture = renderer.renderView(*window_);
    const ui::Rect first = box->convertRectTo(box->caretRectForPosition(0), window_.get());
    const ui::Rect frame = box->convertRectTo(box->bounds(), window_.get());
    // A pixel just inside the bottom right corner of the box serves as the background colour that
    // the text is compared with.
    const ui::RenderPixel ground = picture.pixel(static_cast<int>(frame.maxX() * 2) - 3,
                                                 static_cast<int>(frame.maxY() * 2) - 3);
    int ink = 0;
    // Scans only the middle of the second line, leaving out 2 points at each edge so that strokes
    // of neighbouring lines do not count. With a line of 20 points this covers 22 to 38 points
    // below the first line's top, or 32 pixel rows.
    for (int y = static_cast<int>((first.minY() + line + 2) * 2);
         y < static_cast<int>((first.minY() + 2 * line - 2) * 2); ++y)
      for (int x = static_cast<int>(frame.minX() * 2); x < static_cast<int>(frame.maxX() * 2);
           ++x) {
        const ui::RenderPixel p = picture.pixel(x, y);
        // The sum is formed before the comparison, so each pixel adds 0 or 1. On a ground of 40,
        // 40, 40, a pixel of 85, 85, 85 differs by 135 and counts, while 75, 75, 75 differs by 105
        // and does not.
        ink += std::abs(p.r - ground.r) + std::abs(p.g - ground.g) + std::abs(p.b - ground.b) > 120;
      }
    EXPECT_GT(ink, 20) << name << ": the second line is not drawn";
    // A second shot shows the same text once the keyboard is gone, after time for the screen to
    // settle.
    driver_->hideKeyboard();
    advance(0.5);
    EXPECT_TRUE(shoot("moments_posting_chinese_done_" + name));
    window_->setRootViewController(nullptr);
    base::RunLoop::main().discard_all();
  }
}

}  // namespace
