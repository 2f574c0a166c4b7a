/*
 * Checks the scaling, notch and window functions against screens installed for one scope, then the
 * colour, gradient, localisation and error helpers. The metric cases share values kept for the
 * whole process, so a screen or window has to be in place before the first metric call, and a loop
 * over several screens has to forget the kept values before each row. The interface-style cases
 * and the bundle case also change process-wide state, and each sets it back before it ends.
 */
#include "app/foundation/screen_metrics.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "platform/base/bundle.h"
#include "platform/base/container.h"
#include "platform/ui/screen.h"

namespace {

// The other three insets are zero, so the 34-point bottom inset expected further down must follow
// from the notch test and not from this screen.
ui::Screen screen(double width, double height, double top_inset) {
  return ui::Screen{{width, height}, 2, {top_inset, 0, 0, 0}};
}

// Each case starts with nothing kept and a screen of its own.
class ScreenMetrics : public ::testing::Test {
 protected:
  void SetUp() override { vl_internal::ResetScreenMetrics(); }
  // Forgetting again afterwards keeps this case's width and notch answer from reaching tests
  // outside the fixture.
  void TearDown() override { vl_internal::ResetScreenMetrics(); }
};

void ExpectRect(const ui::Rect& r, double x, double y, double w, double h) {
  EXPECT_DOUBLE_EQ(r.origin.x, x);
  EXPECT_DOUBLE_EQ(r.origin.y, y);
  EXPECT_DOUBLE_EQ(r.size.width, w);
  EXPECT_DOUBLE_EQ(r.size.height, h);
}

TEST_F(ScreenMetrics, LengthsScaleByScreenWidthOver375) {
  struct Case {
    double width;
    double in;
    double want;
  };
  // Worked rows: 15 × 320 / 375 = 12.8 and -10 × 414 / 375 = -11.04, so a negative offset scales
  // like any other length and is not clamped.
  for (const Case& c : {Case{375, 15, 15}, Case{375, 0.5, 0.5}, Case{320, 15, 12.8},
                        Case{414, 375, 414}, Case{414, -10, -11.04}}) {
    // Without this, the width 375 kept by the first row would also answer for the rows with 320
    // and 414.
    vl_internal::ResetScreenMetrics();
    ui::ScopedScreen use(screen(c.width, 667, 20));
    EXPECT_DOUBLE_EQ(VLScaled(c.in), c.want) << c.width << " " << c.in;
    EXPECT_DOUBLE_EQ(VLScreenWidth(), c.width);
  }
}

TEST_F(ScreenMetrics, NotchedScreenFramesPutContentUnderTheTallerBar) {
  ui::ScopedScreen use(ui::Screen::notched414());
  auto window = std::make_shared<ui::Window>(ui::Screen::notched414());
  VLSetApplicationWindow(window);
  // The width factor is 414 / 375 = 1.104, so 100 becomes 110.4, 50 becomes 55.2 and 375 fills the
  // screen.
  ExpectRect(VLScaledFrame(false, 0, 100, 375, 50), 0, 110.4, 414, 55.2);
  // Below the bar only the distance from the design bar is scaled: (100 - 64) × 1.104 + 88 =
  // 127.744.
  ExpectRect(VLScaledFrame(true, 0, 100, 375, 50), 0, 127.744, 414, 55.2);
  // In the height frames only y takes this factor; the height of 50 still grows by the width
  // factor to 55.2.
  const double hf = 896.0 / 667.0;
  ExpectRect(VLScaledHeightFrame(false, 10, 100, 375, 50), 11.04, 100 * hf, 414, 55.2);
  ExpectRect(VLScaledHeightFrame(true, 10, 100, 375, 50), 11.04, 36 * hf + 88, 414, 55.2);
  EXPECT_DOUBLE_EQ(VLScaledHeight(667), 896);
  EXPECT_DOUBLE_EQ(VLScreenHeight(), 896);
}

TEST_F(ScreenMetrics, PlainScreenFramesUnderTheBarStayWhereTheDesignPutThem) {
  ui::ScopedScreen use(ui::Screen::classic375());
  VLSetApplicationWindow(std::make_shared<ui::Window>(ui::Screen::classic375()));
  // Both factors are 1 here and the real bar equals the design bar, so y comes back unchanged: (82
  // - 64) × 1 + 64 = 82.
  ExpectRect(VLScaledFrame(true, 30, 82, 155, 30), 30, 82, 155, 30);
  ExpectRect(VLScaledHeightFrame(true, 30, 82, 155, 30), 30, 82, 155, 30);
}

TEST_F(ScreenMetrics, TopInsetAbove42CountsAsNotched) {
  struct Case {
    double top;
    bool notched;
    double bar;
    double bottom;
  };
  // The rows 42 and 42.5 sit on both sides of the limit: the comparison is strict, so 42 itself
  // still counts as plain.
  for (const Case& c : {Case{20, false, 64, 0}, Case{42, false, 64, 0}, Case{42.5, true, 88, 34},
                        Case{44, true, 88, 34}, Case{47, true, 88, 34}}) {
    SCOPED_TRACE(c.top);
    vl_internal::ResetScreenMetrics();
    // No screen is installed in this case; the inset arrives only through the window, which shows
    // that the registered window decides.
    auto window = std::make_shared<ui::Window>(screen(375, 812, c.top));
    VLSetApplicationWindow(window);
    EXPECT_EQ(VLIsNotched(), c.notched);
    EXPECT_DOUBLE_EQ(VLNavigationHeight(), c.bar);
    EXPECT_DOUBLE_EQ(VLBottomInset(), c.bottom);
  }
}

TEST_F(ScreenMetrics, ValuesAreReadOnceAndKept) {
  {
    ui::ScopedScreen use(ui::Screen::classic375());
    VLSetApplicationWindow(std::make_shared<ui::Window>(ui::Screen::classic375()));
    EXPECT_DOUBLE_EQ(VLScaled(10), 10);
    EXPECT_FALSE(VLIsNotched());
  }
  // Screen and window both change here, yet everything below must still give the answers of the
  // first screen.
  ui::ScopedScreen later(ui::Screen::notched414());
  VLSetApplicationWindow(std::make_shared<ui::Window>(ui::Screen::notched414()));
  EXPECT_DOUBLE_EQ(VLScaled(10), 10);
  EXPECT_DOUBLE_EQ(VLScreenWidth(), 375);
  EXPECT_FALSE(VLIsNotched());
  // First asked for after the switch and still 64, so the bar height follows the kept notch answer
  // instead of looking at the new window.
  EXPECT_DOUBLE_EQ(VLNavigationHeight(), 64);
}

TEST_F(ScreenMetrics, WithoutAnApplicationWindowTheMainScreenDecides) {
  ui::ScopedScreen use(ui::Screen::notched375());
  EXPECT_TRUE(VLIsNotched());
  EXPECT_DOUBLE_EQ(VLNavigationHeight(), 88);
  EXPECT_DOUBLE_EQ(VLBottomInset(), 34);
}

TEST_F(ScreenMetrics, FirstWindowIsTheFirstOfTheWindowListAndIsKept) {
  auto first = std::make_shared<ui::Window>();
  first->makeKeyAndVisible();
  auto second = std::make_shared<ui::Window>();
  second->makeKeyAndVisible();
  auto kept = VLFirstWindow();
  ASSERT_NE(kept, nullptr);
  // Compared with the head of the window list and not with `first`, so the case also holds when
  // the list had a window before it ran.
  EXPECT_EQ(kept, ui::Window::windows().front());
  EXPECT_EQ(VLFirstWindow(), kept);
}

TEST(VLColor, RGBSplitsTheChannels) {
  // The bytes 0x16, 0x19 and 0x34 are 22, 25 and 52, each divided by 255; alpha is 1 when none is
  // given.
  auto c = VLColorRGB(0x161934).resolved();
  EXPECT_DOUBLE_EQ(c.r, 22 / 255.0);
  EXPECT_DOUBLE_EQ(c.g, 25 / 255.0);
  EXPECT_DOUBLE_EQ(c.b, 52 / 255.0);
  EXPECT_DOUBLE_EQ(c.a, 1);
  auto a = VLColorRGBA(0x01D5D8, 0.4).resolved();
  EXPECT_DOUBLE_EQ(a.r, 1 / 255.0);
  EXPECT_DOUBLE_EQ(a.g, 213 / 255.0);
  EXPECT_DOUBLE_EQ(a.b, 216 / 255.0);
  EXPECT_DOUBLE_EQ(a.a, 0.4);
  EXPECT_FALSE(VLColorRGB(0x161934).isDynamic()) << "the same colour in both appearances";
}

TEST(VLColor, DarkTwinIsTheInvertedValue) {
  struct Case {
    uint32_t value;
    uint32_t dark;
  };
  // Each dark value is 0xFFFFFF minus the light one, channel by channel: in 0xFF8176, 0x81 (129)
  // turns into 255 - 129 = 126, which is 0x7E.
  for (const Case& c : {Case{0x000000, 0xFFFFFF}, Case{0xFF8176, 0x007E89},
                        Case{0x161934, 0xE9E6CB}, Case{0xFFFFFF, 0x000000}}) {
    SCOPED_TRACE(c.value);
    auto color = VLColors::colorWithRGB(c.value);
    EXPECT_EQ(color.resolved(ui::InterfaceStyle::Light), VLColorRGB(c.value).resolved());
    EXPECT_EQ(color.resolved(ui::InterfaceStyle::Dark), VLColorRGB(c.dark).resolved());
    // The opacity is carried to both appearances as given; only the colour channels are inverted.
    auto faded = VLColors::RGB(c.value, 0.5);
    EXPECT_EQ(faded.resolved(ui::InterfaceStyle::Light), VLColorRGBA(c.value, 0.5).resolved());
    EXPECT_EQ(faded.resolved(ui::InterfaceStyle::Dark), VLColorRGBA(c.dark, 0.5).resolved());
  }
  auto wb = VLColors::whiteBlackColor();
  EXPECT_EQ(wb.resolved(ui::InterfaceStyle::Light), ui::Color::white().resolved());
  // This pair is an exception to the inversion: its dark side is 0x161616, where inverted white
  // would be 0x000000.
  EXPECT_EQ(wb.resolved(ui::InterfaceStyle::Dark), VLColorRGB(0x161616).resolved());
}

TEST(VLColor, NormalDarkFollowsTheInterfaceStyle) {
  auto c = VLColors::normal(ui::Color::red(), ui::Color::blue());
  // The same colour object is resolved under both styles, so the choice is made at resolution and
  // not when the colour is built.
  ui::setInterfaceStyle(ui::InterfaceStyle::Dark);
  EXPECT_EQ(c.resolved(), ui::Color::blue().resolved());
  ui::setInterfaceStyle(ui::InterfaceStyle::Light);
  EXPECT_EQ(c.resolved(), ui::Color::red().resolved());
}

TEST(VLGradient, LastDirectionWinsForPointsAndColours) {
  ui::GradientLayer layer;
  h_from(layer, VLColorRGB(0xFF0000), VLColorRGB(0x00FF00));
  EXPECT_EQ(layer.startPoint(), (ui::Point{0, 0.5}));
  EXPECT_EQ(layer.endPoint(), (ui::Point{1, 0.5}));
  ASSERT_EQ(layer.colors().size(), 2u);
  EXPECT_EQ(layer.colors()[0], VLColorRGB(0xFF0000));

  v_from(layer, VLColorRGB(0x0000FF), VLColorRGB(0xFFFFFF));
  EXPECT_EQ(layer.startPoint(), (ui::Point{0.5, 0}));
  EXPECT_EQ(layer.endPoint(), (ui::Point{0.5, 1}));
  // Exactly two colours remain, so the second call replaces the first call's colours and does not
  // append to them.
  EXPECT_EQ(layer.colors(), (std::vector<ui::Color>{VLColorRGB(0x0000FF), VLColorRGB(0xFFFFFF)}));
  EXPECT_TRUE(layer.locations().empty()) << "evenly spread";
}

TEST(VLGradient, DynamicColoursAreTakenAsTheyResolveAtTheCall) {
  ui::GradientLayer layer;
  ui::setInterfaceStyle(ui::InterfaceStyle::Dark);
  h_from(layer, VLColors::colorWithRGB(0x000000), VLColorRGB(0x123456));
  ui::setInterfaceStyle(ui::InterfaceStyle::Light);
  // Black was stored as its dark twin, white. Had the layer kept the dynamic colour, it would
  // resolve to black now that the style is Light.
  EXPECT_EQ(layer.colors()[0].resolved(), VLColorRGB(0xFFFFFF).resolved());
}

TEST(VLCommon, LocalizedFallsBackToTheKey) {
  base::TempDir dir;
  auto root = dir.path() / "resources";
  ASSERT_TRUE(
      base::Container::write_file_atomically(root / "Info.plist", "<plist><dict/></plist>").ok());
  ASSERT_TRUE(base::Container::write_file_atomically(root / "en.lproj/Localizable.strings",
                                                     "\"Man\" = \"Hombre\";\n")
                  .ok());
  base::Bundle::set_main_path(root);
  EXPECT_EQ(VLLocalized("Man"), "Hombre");
  EXPECT_EQ(VLLocalized("Woman"), "Woman");
  // An absent optional stays absent, whereas a null C string further down turns into an empty
  // text.
  EXPECT_EQ(VLLocalized(std::optional<std::string>()), std::nullopt);
  EXPECT_EQ(VLLocalized(std::optional<std::string>("Man")), "Hombre");
  EXPECT_EQ(VLLocalized(static_cast<const char*>(nullptr)), "");
  // Puts the default path back so that later tests do not look for resources in this temporary
  // directory.
  base::Bundle::set_main_path({});
}

TEST(VLCommon, NonNullDropsOnlyTheNullObject) {
  EXPECT_EQ(VLNonNull(base::Json(nullptr)), std::nullopt);
  EXPECT_EQ(VLNonNull(static_cast<const base::Json*>(nullptr)), std::nullopt);
  // An empty text and the number 0 are real values and come through unchanged.
  EXPECT_EQ(VLNonNull(base::Json("")), base::Json(""));
  EXPECT_EQ(VLNonNull(base::Json(0)), base::Json(0));
}

TEST(VLCommon, ErrorCarriesTheTextAsDomainAndTheCode) {
  auto e = VLError(2, "Network Unavailable");
  EXPECT_EQ(e.domain, "Network Unavailable");
  EXPECT_EQ(e.code, 2);
  // The text sits in the domain and the message stays empty, so code that wants to show the text
  // must read the domain.
  EXPECT_TRUE(e.message.empty());
}

TEST(VLCommon, AvatarPlaceholderIsMaleOnlyForGenderOne) {
  EXPECT_STREQ(VLAvatarPlaceholder(1), "male_av");
  // Zero, negative and unknown genders all fall through to the female picture.
  for (int64_t g : {0, 2, -1, 3, 100}) EXPECT_STREQ(VLAvatarPlaceholder(g), "female_av") << g;
}

}  // namespace
