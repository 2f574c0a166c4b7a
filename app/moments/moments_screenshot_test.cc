// Screenshots of the moment rows (1, 4 and 9 photos), the filter bar and the comment bar on a
// classic and a notched screen, for a person to look at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/foundation/vl_color.h"
#include "app/moments/comment_views.h"
#include "app/moments/filter_view.h"
#include "app/moments/internal/test_env.h"
#include "app/moments/square_views.h"
#include "platform/base/date.h"
#include "platform/ui/image.h"
#include "platform/ui/pango_text.h"

namespace {

using vl_moments_test::kOther;

class MomentsScreenshotTest : public vl_moments_test::MomentsTest {
 protected:
  std::shared_ptr<VLSquareModel> moment(const std::string& id, const std::string& text, int n,
                                        int64_t age, int64_t likes, bool liked) {
    base::Json list = base::Json::array();
    for (int i = 0; i < n; ++i) {
      const std::string name = "shot" + id + "_" + std::to_string(i);
      const int w = n == 1 ? 640 : 480, h = n == 1 ? 420 : 480;
      list.push_back({{"photo", photo_link(name, w, h, i % 5 + 1)}, {"photoThumb", thumb_link(name)}});
    }
    const std::string avatar = "avatar" + id;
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

  std::vector<std::shared_ptr<VLSquareCell>> cells;
  // Sizes from the fonts the picture is drawn with.
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
};

TEST_F(MomentsScreenshotTest, RowsFilterAndCommentBarOnTwoScreens) {
  struct Preset {
    const char* name;
    ui::Screen screen;
  } presets[] = {{"classic375", ui::Screen::classic375()}, {"notched375", ui::Screen::notched375()}};
  for (const auto& p : presets) {
    useScreen(p.screen);
    cells.clear();
    window_->setBackgroundColor(VLColorRGB(0x161934));
    const double top = VLNavigationHeight();
    auto bar = ui::make<VLMomentFilterView>(ui::Rect{0, top, VLScreenWidth(), VLScaled(60)});
    window_->addSubview(bar);
    double y = bar->frame().maxY();
    y += place(moment("1", "Golden hour at the old lighthouse. Worth the climb!", 1, 40, 12, true), y)
             ->frame()
             .height();
    place(moment("2", "Weekend market haul: peaches, sourdough and far too many flowers.", 4,
                 2 * 3600, 0, false),
          y);
    ASSERT_TRUE(pictures_loaded()) << p.name;
    EXPECT_TRUE(shoot(std::string("moments_rows_1_4_") + p.name));
    for (auto& c : cells) c->removeFromSuperview();
    bar->removeFromSuperview();
    cells.clear();

    place(moment("3",
                 "Nine days, nine cities. Every morning a new street, a new cafe and a new "
                 "favourite pastry; this is the short version of a very long trip.",
                 9, 3 * 86400, 87, false),
          top);
    const double s = VLScaled(1);
    auto input = ui::make<VLSquareInputView>(
        ui::Rect{25 * s, VLScreenHeight() - 60 * s - window_->safeAreaInsets().bottom, 325 * s,
                 45 * s});
    window_->addSubview(input);
    window_->layoutIfNeeded();
    ASSERT_TRUE(driver_->tap(input->input_txtvieu));
    driver_->hideKeyboard();
    input->configInputText("Which city had the best pastry? I am planning the same route next "
                           "spring and would love a tip");
    window_->layoutIfNeeded();
    advance(0.5);
    window_->layoutIfNeeded();
    EXPECT_GT(input->frame().height(), 45 * s) << p.name;
    ASSERT_TRUE(pictures_loaded()) << p.name;
    EXPECT_TRUE(shoot(std::string("moments_row_9_comment_bar_") + p.name));
    for (auto& c : cells) c->removeFromSuperview();
    input->removeFromSuperview();
  }
}

}  // namespace
