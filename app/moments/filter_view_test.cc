/*
 * Taps the filter bar through the touch driver and checks which button is chosen and what the
 * callback receives. build() puts a new bar into the window and records each select call in
 * chosen, and state() reduces the three buttons to letters. The tests compare both after each tap,
 * so a wrong look and a surplus or missing callback both show up.
 */
#include "app/moments/filter_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/ui/kit_test_env.h"

namespace {

class FilterViewTest : public KitTest {
 protected:
  void build() {
    bar = ui::make<VLMomentFilterView>(ui::Rect{0, 64, VLScreenWidth(), VLScaled(60)});
    bar->select = [this](const std::vector<int64_t>& g) { chosen.push_back(g); };
    window_->addSubview(bar);
    window_->layoutIfNeeded();
  }
  // Together with grey(), compares the full colour list, so a gradient with only one end changed
  // matches neither.
  static bool lit(const VLGradientButton& b) {
    return b.gradient().colors() ==
           std::vector<ui::Color>{VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E)};
  }
  static bool grey(const VLGradientButton& b) {
    return b.gradient().colors() ==
           std::vector<ui::Color>{VLColorRGB(0x56586E), VLColorRGB(0x56586E)};
  }
  // Which of the three buttons is lit and selected, as "AMF" letters.
  std::string state() const {
    // Also checks that selection and colour agree on each button. Exactly one letter is expected:
    // two selected buttons would give a string such as "AM", none an empty one.
    std::string out;
    const char* names = "AMF";
    int i = 0;
    for (const auto& b : {bar->all_butn, bar->male_butn, bar->female_butn}) {
      EXPECT_EQ(b->isSelected(), lit(*b)) << names[i];
      EXPECT_TRUE(lit(*b) || grey(*b)) << names[i];
      if (b->isSelected()) out += names[i];
      ++i;
    }
    return out;
  }
  std::shared_ptr<VLMomentFilterView> bar;
  std::vector<std::vector<int64_t>> chosen;
};

TEST_F(FilterViewTest, StartsAtEveryoneAndSendsTheCodesOfEachNewChoice) {
  for (const auto& screen :
       {ui::Screen::classic375(), ui::Screen::notched375(), ui::Screen::notched414()}) {
    // Must come before build(), which takes the bar's width from the current screen.
    useScreen(screen);
    chosen.clear();
    build();
    EXPECT_EQ(bar->cur, 0);
    EXPECT_EQ(state(), "A");
    // Layout values scale with the width: at 414 points s is 1.104, which puts the first button at
    // 110.4.
    const double s = VLScreenWidth() / 375;
    EXPECT_NEAR(bar->all_butn->frame().minX(), 100 * s, 1e-9);
    EXPECT_NEAR(bar->male_butn->frame().minX(), bar->all_butn->frame().maxX() + 10 * s, 1e-9);
    EXPECT_NEAR(bar->female_butn->frame().minX(), bar->male_butn->frame().maxX() + 10 * s, 1e-9);
    EXPECT_NEAR(bar->all_butn->frame().height(), 20 * s, 1e-9);
    EXPECT_EQ(bar->male_butn->layer().cornerRadius(), 10 * s);

    struct Step {
      std::shared_ptr<VLGradientButton> button;
      std::string state;
      // Total number of callbacks since the bar was built, so a repeated tap keeps the previous
      // number.
      size_t calls;
    } steps[] = {
        {bar->male_butn, "M", 1},    {bar->male_butn, "M", 1},  // the chosen one again: nothing
        {bar->female_butn, "F", 2},  {bar->all_butn, "A", 3},
        {bar->all_butn, "A", 3},
    };
    for (const auto& step : steps) {
      ASSERT_TRUE(driver_->tap(step.button));
      EXPECT_EQ(state(), step.state);
      EXPECT_EQ(chosen.size(), step.calls);
    }
    EXPECT_EQ(chosen, (std::vector<std::vector<int64_t>>{{1}, {2}, {1, 2}}));
    bar->removeFromSuperview();
  }
}

TEST_F(FilterViewTest, TheBarsFullHeightAboveAndBelowAButtonChoosesIt) {
  build();
  // At scale 1 the buttons span y 20 to 40 of a bar 60 high, so both taps land outside the pill
  // itself.
  const ui::Rect female = bar->female_butn->frame();
  // 2 points inside the bar's top edge, and 2 inside its bottom edge.
  driver_->tapAt(bar->convertPointTo({female.center().x, 2}, window_.get()));
  EXPECT_EQ(state(), "F");
  const ui::Rect male = bar->male_butn->frame();
  driver_->tapAt(bar->convertPointTo({male.center().x, bar->bounds().height() - 2}, window_.get()));
  EXPECT_EQ(state(), "M");
  // Left of every button: the caption, which chooses nothing.
  driver_->tapAt(bar->convertPointTo({10, bar->bounds().height() / 2}, window_.get()));
  EXPECT_EQ(state(), "M");
  EXPECT_EQ(chosen, (std::vector<std::vector<int64_t>>{{2}, {1}}));
}

}  // namespace
