/*
 * Drives real buttons in a test window with simulated taps and drags, then checks which actions
 * ran and what the button shows. The touch tests add the button to window_ before driver_ aims at
 * it, and record results in a counter or an event list that the actions write to. The content and
 * layout tests need no window: they set per-state values or fonts and read the labels and image
 * views back, calling layoutIfNeeded first when they compare frames. Small local subclasses
 * exercise the overridable points, message sending and the title rectangle.
 */
#include "platform/ui/button.h"

#include <gtest/gtest.h>

#include "platform/ui/internal/test_env.h"

namespace ui {
namespace {

using ButtonTest = testing::UiTest;

// Counts 1 for a plain press and 10 for a press while selected, so the total shows which state the
// sender was in.
struct Screen1 {
  int taps = 0;
  void gotoback() { ++taps; }
  void pressed(Button& b) { taps += b.isSelected() ? 10 : 1; }
};

TEST_F(ButtonTest, ActionReachesItsTargetOncePerTapAndNotAfterItIsGone) {
  auto button = make<Button>(Rect{20, 20, 100, 44});
  window_->addSubview(button);
  auto target = std::make_shared<Screen1>();
  button->addTarget(target, &Screen1::gotoback, kTouchUpInside);
  ASSERT_TRUE(driver_->tap(*button));
  EXPECT_EQ(target->taps, 1);
  ASSERT_TRUE(driver_->tap(*button));
  EXPECT_EQ(target->taps, 2);
  EXPECT_EQ(button->actionCount(kTouchUpInside), 1u);
  std::weak_ptr<Screen1> watch = target;
  target.reset();
  EXPECT_TRUE(watch.expired());  // the button did not keep it alive
  // The tap still lands on the button with its target gone, and the dead entry is no longer
  // counted afterwards.
  EXPECT_TRUE(driver_->tap(*button));
  EXPECT_EQ(button->actionCount(), 0u);
}

TEST_F(ButtonTest, EventsFollowWhereTheFingerLifts) {
  auto button = make<Button>(Rect{100, 100, 100, 44});
  window_->addSubview(button);
  std::vector<uint32_t> events;
  button->addAction([&](Control&) { events.push_back(kTouchDown); }, kTouchDown);
  button->addAction([&](Control&) { events.push_back(kTouchUpInside); }, kTouchUpInside);
  button->addAction([&](Control&) { events.push_back(kTouchUpOutside); }, kTouchUpOutside);
  // Set from a second touch-down action, which shows that the highlight is already on when
  // touch-down actions run.
  bool highlighted_while_down = false;
  button->addAction([&](Control& c) { highlighted_while_down = c.isHighlighted(); }, kTouchDown);
  // Starts inside the button, which spans y 100 to 144, and lifts at y 300, well outside it.
  driver_->pan({{150, 120}, {150, 300}}, 2000);  // dragged off before lifting
  EXPECT_EQ(events, (std::vector<uint32_t>{kTouchDown, kTouchUpOutside}));
  EXPECT_TRUE(highlighted_while_down);
  EXPECT_FALSE(button->isHighlighted());
  // A null target matches both touch-down actions, the recorder and the highlight probe, so the
  // next tap records only the lift.
  button->removeTarget(nullptr, kTouchDown);
  events.clear();
  driver_->tap(*button);
  EXPECT_EQ(events, (std::vector<uint32_t>{kTouchUpInside}));
}

TEST_F(ButtonTest, MemberActionReceivesTheSender) {
  auto button = make<Button>(Rect{0, 0, 50, 50});
  window_->addSubview(button);
  auto target = std::make_shared<Screen1>();
  button->addTarget(target, &Screen1::pressed, kTouchUpInside);
  button->setSelected(true);
  driver_->tap(*button);
  EXPECT_EQ(target->taps, 10);
}

TEST_F(ButtonTest, SendActionSeesEveryMessage) {
  // A throttling button: only the first message of a burst gets through.
  struct Throttle : Button {
    using Button::Button;
    bool blocked = false;
    // Called once per registered action, not once per tap: two actions on one event give two
    // calls, and the second finds blocked already set.
    void sendAction(const ControlAction& a, uint32_t e) override {
      if (blocked) return;
      blocked = true;
      Button::sendAction(a, e);
    }
  };
  auto button = make<Throttle>(Rect{0, 0, 50, 50});
  window_->addSubview(button);
  int first = 0, second = 0;
  button->addAction([&](Control&) { ++first; }, kTouchUpInside);
  button->addAction([&](Control&) { ++second; }, kTouchUpInside);
  driver_->tap(*button);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST_F(ButtonTest, StateContentFallsBackToSelectedThenNormal) {
  auto button = make<Button>();
  button->setTitle("Follow", kStateNormal);
  button->setTitle("Following", kStateSelected);
  button->setTitleColor(Color::rgb(0xFF8176), kStateNormal);
  EXPECT_EQ(button->titleForState(kStateHighlighted), "Follow");
  EXPECT_EQ(button->titleForState(kStateSelected | kStateHighlighted), "Following");
  button->setSelected(true);
  EXPECT_EQ(button->currentTitle(), "Following");
  EXPECT_EQ(button->titleLabel()->text(), "Following");
  EXPECT_EQ(button->titleLabel()->textColor(), Color::rgb(0xFF8176));
  // Removing the selected title while the button is selected must refresh the label at once,
  // without a layout call.
  button->setTitle(std::nullopt, kStateSelected);
  EXPECT_EQ(button->titleLabel()->text(), "Follow");
  auto dot = Image::fromBitmap({2, 2, std::vector<uint8_t>(16, 255)}, 1);
  button->setImage(dot, kStateNormal);
  EXPECT_EQ(button->imageView()->image(), dot);
  EXPECT_FALSE(button->imageView()->isHidden());
  EXPECT_TRUE(button->backgroundImageView()->isHidden());
}

TEST_F(ButtonTest, LayoutCentresImageAndTitleAsAGroup) {
  // The group is 20 + 40 = 60 wide, so it starts at (200 - 60) / 2 = 70 and the title follows at
  // 90. Each part is centred vertically by itself: (50 - 20) / 2 = 15 and (50 - 24) / 2 = 13.
  auto button = make<Button>(Rect{0, 0, 200, 50});
  button->titleLabel()->setFont(Font::system(20));  // 10 points a character
  button->setTitle("Send", kStateNormal);           // 40 × 24
  button->setImage(Image::fromBitmap({40, 40, std::vector<uint8_t>(40 * 40 * 4)}, 2),
                   kStateNormal);  // 20 × 20 points
  button->layoutIfNeeded();
  EXPECT_EQ(button->imageView()->frame(), (Rect{70, 15, 20, 20}));
  EXPECT_EQ(button->titleLabel()->frame(), (Rect{90, 13, 40, 24}));
  button->setContentHorizontalAlignment(ContentHorizontalAlignment::Left);
  // The left inset moves the title from 20 to 25, yet the fitting size stays 20 + 40 wide and
  // takes the taller part's height, 24.
  button->setTitleEdgeInsets({0, 5, 0, 0});
  button->layoutIfNeeded();
  EXPECT_EQ(button->imageView()->frame().x(), 0);
  EXPECT_EQ(button->titleLabel()->frame().x(), 25);
  EXPECT_EQ(button->sizeThatFits({}), (Size{60, 24}));
}

TEST_F(ButtonTest, SubclassRectsPlaceTheParts) {
  struct TitleBottomLeft : Button {
    using Button::Button;
    Rect titleRectForContentRect(const Rect& content) const override {
      Rect r = Button::titleRectForContentRect(content);
      // Reads the image view's current frame, so the expected result depends on the image being
      // placed before the title rectangle is asked for.
      Rect image = imageView()->frame();
      return {5, image.maxY() - r.height(), r.width(), r.height()};
    }
  };
  auto button = make<TitleBottomLeft>(Rect{0, 0, 100, 100});
  button->setImage(Image::fromBitmap({80, 80, std::vector<uint8_t>(80 * 80 * 4)}, 1), kStateNormal);
  button->titleLabel()->setFont(Font::system(10));
  button->setTitle("3", kStateNormal);
  button->layoutIfNeeded();
  EXPECT_EQ(button->titleLabel()->frame().x(), 5);
  EXPECT_EQ(button->titleLabel()->frame().maxY(), button->imageView()->frame().maxY());
}

}  // namespace
}  // namespace ui
