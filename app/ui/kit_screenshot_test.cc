// Screenshots of a sheet, an empty state and a list being pulled, drawn by the renderer with
// real text, with a few pixel checks. The PNGs stay in the temporary folder for a person to see.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/foundation/vl_common.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/lable.h"
#include "app/ui/list_outcome.h"
#include "app/ui/loadings.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/text_input.h"
#include "app/ui/toast.h"
#include "app/ui/use_view.h"
#include "app/ui/view_controller.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/render.h"
#include "platform/ui/render_surface.h"

namespace {

class Rows : public ui::TableViewDataSource {
 public:
  int64_t numberOfRows(ui::TableView&, int64_t) override { return 12; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override {
    auto cell = t.dequeueReusableCell("row");
    if (!cell) {
      cell = ui::make<ui::TableViewCell>(ui::CellStyle::Default, "row");
      cell->setBackgroundColor(ui::Color::rgb(0x23264A));
      cell->textLabel()->setTextColor(ui::Color::rgb(0xEBEBF5));
    }
    static const char* names[] = {"Mira, 27", "Jonas, 31", "Elif, 25", "Noah, 29"};
    cell->textLabel()->setText(names[path.row % 4]);
    return cell;
  }
};

class KitScreenshots : public KitTest {
 protected:
  KitScreenshots() : pango_(std::make_shared<ui::PangoTextMeasurer>()) {
    window_->setBackgroundColor(ui::Color::rgb(0x161934));
  }
  ui::RenderSurface shoot(const std::string& name) {
    window_->layoutIfNeeded();
    const auto dir = std::filesystem::temp_directory_path() / "velmora_kit";
    std::filesystem::create_directories(dir);
    // Drawn and read back under a name of this process's own, then put in place whole: other
    // test processes (other builds' too) write the same picture meanwhile.
    const std::string path = (dir / (name + "." + std::to_string(::getpid()) + ".png")).string();
    ui::Renderer renderer(2);
    std::string error;
    EXPECT_TRUE(renderer.writePng(*window_, path, &error)) << error;
    auto back = ui::RenderSurface::load_png(path, &error);
    EXPECT_TRUE(back) << error;
    std::error_code ec;
    std::filesystem::rename(path, dir / (name + ".png"), ec);
    return back ? std::move(*back) : ui::RenderSurface(1, 1);
  }
  static ::testing::AssertionResult near(const ui::RenderPixel& p, uint32_t rgb, int tol = 12) {
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    if (std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << int(p.r) << "," << int(p.g) << ","
                                         << int(p.b) << " is not " << std::hex << rgb;
  }
  // Whether any pixel of the point rectangle is close to coral (the fish and the artwork).
  static bool hasCoral(const ui::RenderSurface& s, const ui::Rect& r) {
    for (int y = static_cast<int>(r.y() * 2); y < static_cast<int>(r.maxY() * 2); ++y)
      for (int x = static_cast<int>(r.x() * 2); x < static_cast<int>(r.maxX() * 2); ++x) {
        const auto p = s.pixel(x, y);
        if (p.r > 230 && p.g > 100 && p.g < 150 && p.b > 100 && p.b < 190) return true;
      }
    return false;
  }
  std::shared_ptr<VLViewController> screen(const std::string& title) {
    auto s = std::make_shared<VLViewController>();
    s->setTitle(title);
    window_->setRootViewController(s);
    advance(0.1);
    return s;
  }
  ui::ScopedTextMeasurer pango_;
};

TEST_F(KitScreenshots, HeightSheetOverAForm) {
  auto form = screen("Edit profile");
  auto field = VLTextField::font(15, ui::FontWeight::Regular, "Your name");
  field->setFrame({20, 90, 335, 44});
  field->setTextColor(ui::Color::white());
  form->view()->addSubview(field);
  auto sheet = ui::make<VLPickerView>();
  sheet->setData_sources({"160 cm", "165 cm", "170 cm", "175 cm", "180 cm", "185 cm"});
  sheet->accessory->show_wrte->setText("Height");
  sheet->picker->selectRow(2, 0);
  form->view()->addSubview(sheet);
  sheet->animation();
  advance(0.5);
  auto s = shoot("kit_sheet");
  // The screen above the sheet, the bar, the white wheel area.
  EXPECT_TRUE(near(s.pixel(20, 600), 0x161936));
  EXPECT_TRUE(near(s.pixel(20, (417 + 5) * 2), 0xD2D5DA));
  EXPECT_TRUE(near(s.pixel(20, (667 - 10) * 2), 0xFFFFFF));
}

TEST_F(KitScreenshots, NoNetworkEmptyState) {
  auto list = screen("Matches");
  vl_showNone(*list->view(), kVLNoneNet, [] {});
  advance(0.1);
  auto s = shoot("kit_empty");
  auto none = vl_none_vieu(*list->view());
  ASSERT_TRUE(none);
  // The illustration is drawn (coral arcs) above the centre; the page is the window's colour.
  EXPECT_TRUE(hasCoral(s, none->convertRectTo(none->image_vieu->frame(), nullptr)));
  EXPECT_TRUE(near(s.pixel(10, 300), 0x161934));
  // Title text is drawn in its light colour somewhere on its line.
  const ui::Rect title = none->convertRectTo(none->title_wrte->frame(), nullptr);
  bool light = false;
  for (int x = 0; x < 750 && !light; ++x) {
    const auto p = s.pixel(x, static_cast<int>((title.y() + title.height() / 2) * 2));
    light = p.r > 200 && p.g > 200;
  }
  EXPECT_TRUE(light);
}

TEST_F(KitScreenshots, ListBeingPulledShowsTheFish) {
  auto page = screen("Nearby");
  auto rows = std::make_shared<Rows>();
  auto table = ui::make<ui::TableView>(ui::Rect{0, 64, 375, 603});
  table->setBackgroundColor(ui::Color::rgb(0x161934));
  table->setRowHeight(64);
  table->setAlwaysBounceVertical(true);
  table->setDataSource(rows);
  page->view()->insertSubview(table, 0);
  vl_refreshAndLoadView(*table);
  suc(*table, kVLNoneHome, nullptr);
  table->setContentOffset({0, -58});
  advance(0.1);
  auto s = shoot("kit_pulled");
  // The header shows the fish in the 58 points above the first row; the row is below it.
  EXPECT_EQ(vl_refresh_vieu(*table)->show_vieu->image(), VLLoadings::loadings()[80]);
  EXPECT_TRUE(hasCoral(s, {120, 64, 135, 58}));
  EXPECT_TRUE(near(s.pixel(20, (64 + 58 + 10) * 2), 0x23264A));
}

TEST_F(KitScreenshots, RequestOverlayCyclesTheFramesOnALightBlur) {
  auto page = screen("Sending");
  vl_showRequestView(*page->view());
  auto overlay = vl_request_vieu(*page->view());
  ASSERT_TRUE(overlay);
  const auto& frames = VLLoadings::loadings();
  EXPECT_EQ(overlay->loadin_vieu->image(), frames[0]);
  advance(0.5);
  // 60 frames a second: about 30 frames on.
  EXPECT_NEAR(static_cast<double>(overlay->count), 31, 2);
  advance(1.0);
  EXPECT_NEAR(static_cast<double>(overlay->count), 1, 2);
  auto s = shoot("kit_request");
  const ui::Rect box = overlay->box->convertRectTo(overlay->box->bounds(), nullptr);
  // Light, slightly cool frosting under the fish, the dark page around the box.
  const auto frost =
      s.pixel(static_cast<int>(box.center().x * 2), static_cast<int>(box.maxY() * 2) - 12);
  EXPECT_GT(frost.r, 200);
  EXPECT_GE(frost.b, frost.r);
  EXPECT_TRUE(near(
      s.pixel(static_cast<int>(box.x() * 2) - 10, static_cast<int>(box.center().y * 2)), 0x161936));
  EXPECT_TRUE(hasCoral(s, box));
  std::weak_ptr<VLRequestView> weak = overlay;
  overlay.reset();
  vl_removeRequestView(*page->view());
  EXPECT_TRUE(weak.expired());
  advance(0.1);
}

}  // namespace
