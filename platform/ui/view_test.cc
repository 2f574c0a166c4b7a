/*
 * Exercises the view tree through its public calls: hit testing, sibling and layer order, layout
 * timing, typed slots, editing focus and tint lookup. The tests build small trees with make,
 * change one property at a time and read the result back from the tree. Those about hits, layout
 * and editing attach their tree to the fixture's window_, since hits are asked of the window and
 * layout is driven from it. Numbers in the expectations follow from frames, which are given in the
 * superview's coordinates.
 */
#include "platform/ui/view.h"

#include <gtest/gtest.h>

#include <numbers>

#include "platform/ui/button.h"
#include "platform/ui/internal/test_env.h"

namespace ui {
namespace {

using ViewTest = testing::UiTest;

// The card covers 100 to 200 on both axes, so it turns about (150, 150). Window point (190, 190)
// maps back to (110, 110), which is (10, 10) in the card and inside the 20 by 20 badge. Point
// (110, 110) maps to (90, 90) in the card, where only the card itself lies.
TEST_F(ViewTest, HitTestGoesThroughTransformedViews) {
  auto card = make<View>(Rect{100, 100, 100, 100});
  auto badge = make<View>(Rect{0, 0, 20, 20});  // top-left corner of the card
  window_->addSubview(card);
  card->addSubview(badge);
  // A half turn about the centre puts the badge at the card's bottom-right on screen.
  card->setTransform(AffineTransform::rotation(std::numbers::pi));
  EXPECT_EQ(window_->hitTest({190, 190}), badge);
  EXPECT_EQ(window_->hitTest({110, 110}), card);
}

// In window coordinates the child spans x 80 to 140 and y 100 to 120, while the box ends at x 100.
// Both probes lie within the child's frame, so clipping alone makes the difference.
TEST_F(ViewTest, SubviewOutsideItsSuperviewIsNotHit) {
  auto box = make<View>(Rect{0, 100, 100, 100});
  auto sticking_out = make<View>(Rect{80, 0, 60, 20});
  window_->addSubview(box);
  box->addSubview(sticking_out);
  box->setClipsToBounds(true);
  EXPECT_EQ(window_->hitTest({90, 110}), sticking_out);  // the part inside the box
  EXPECT_EQ(window_->hitTest({120, 110}), window_);      // clipped away: falls to the window
}

TEST_F(ViewTest, HiddenDisabledTransparentAndInertViewsAreNotHit) {
  struct Case {
    const char* name;
    std::function<void(Button&)> change;
    // A view that takes no touches by choice is tapped through to what is under it, as a
    // finger on a label lands on its container.
    bool driver_taps_through;
  } cases[] = {
      {"hidden", [](Button& b) { b.setHidden(true); }, false},
      {"disabled", [](Button& b) { b.setEnabled(false); }, false},
      {"alpha below 0.01", [](Button& b) { b.setAlpha(0.009); }, false},
      {"user interaction off", [](Button& b) { b.setUserInteractionEnabled(false); }, true},
  };
  // The probe (100, 70) is the button's centre. It is hit once before the change, which shows that
  // the change is what moves the hit to the panel.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = make<View>(Rect{0, 0, 200, 200});
    auto button = make<Button>(Rect{50, 50, 100, 40});
    window_->addSubview(panel);
    panel->addSubview(button);
    EXPECT_EQ(window_->hitTest({100, 70}), button);
    c.change(*button);
    EXPECT_EQ(window_->hitTest({100, 70}), panel);
    EXPECT_EQ(driver_->tap(*button), c.driver_taps_through);
    // Takes the button away with it, so the next case starts from a window without leftovers.
    panel->removeFromSuperview();
  }
  // The limit itself still counts as hittable: 0.009 above is refused, 0.01 is accepted.
  auto faint = make<View>(Rect{0, 0, 10, 10});
  faint->setAlpha(0.01);
  window_->addSubview(faint);
  EXPECT_EQ(window_->hitTest({5, 5}), faint);
}

// The gradient is a sublayer with no view behind it, so view indexes and layer indexes differ: c
// is subview 0 but sublayer 1. Subview changes must keep the layers of the views in step without
// dropping the gradient.
TEST_F(ViewTest, SubviewOrderDrivesLayerOrder) {
  auto root = make<View>(Rect{0, 0, 100, 100});
  auto a = make<View>(), b = make<View>(), c = make<View>();
  auto gradient = std::make_shared<GradientLayer>();
  root->addSubview(a);
  root->layer().insertSublayer(gradient, 0);
  root->addSubview(b);
  root->insertSubviewBelow(c, a.get());
  auto order = [&] {
    std::vector<const Layer*> out;
    for (const auto& l : root->layer().sublayers()) out.push_back(l.get());
    return out;
  };
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>>{c, a, b}));
  EXPECT_EQ(order(),
            (std::vector<const Layer*>{gradient.get(), &c->layer(), &a->layer(), &b->layer()}));
  root->bringSubviewToFront(c.get());
  EXPECT_EQ(root->subviews().back(), c);
  EXPECT_EQ(order().back(), &c->layer());
  root->sendSubviewToBack(b.get());
  EXPECT_EQ(root->subviews().front(), b);
  // Before this the subviews are b, a, c. Afterwards b and c remain, and the gradient makes the
  // third layer.
  a->removeFromSuperview();
  EXPECT_EQ(a->superview(), nullptr);
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>>{b, c}));
  EXPECT_EQ(order().size(), 3u);
  // A view added elsewhere leaves its old superview.
  auto other = make<View>();
  other->addSubview(b);
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>>{c}));
  EXPECT_EQ(b->superview(), other);
  // A view cannot become its own ancestor.
  b->addSubview(other);
  EXPECT_EQ(other->superview(), nullptr);
}

// The parent owns the child, so an owning pointer back would form a cycle and neither would be
// freed. The inner block drops the last reference to the parent while the child lives on.
TEST_F(ViewTest, SuperviewIsHeldWeakly) {
  auto child = make<View>();
  {
    auto parent = make<View>();
    parent->addSubview(child);
    EXPECT_EQ(child->superview(), parent);
  }
  EXPECT_EQ(child->superview(), nullptr);
}

TEST_F(ViewTest, LayoutRunsWhenNeededAndAfterResize) {
  struct Counting : View {
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }
  };
  auto v = make<Counting>();
  window_->addSubview(v);
  window_->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 1);
  // Nothing changed since the last pass, so the count must stay at 1.
  window_->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 1);
  v->setFrame({0, 0, 50, 50});
  advance(0);  // the main loop lays out before it waits
  EXPECT_EQ(v->layouts, 2);
  v->setCenter({100, 100});  // a move is no resize
  window_->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 2);
}

// The token is moved into the slot, leaving the view as its sole owner; the weak pointer can
// therefore tell when the slot's value is destroyed. The two additions reaching 6 show that a new
// int slot starts at 0 and that the same name and type give the same storage.
TEST_F(ViewTest, SlotsHoldTypedStateAndDieWithTheView) {
  auto v = make<View>();
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  v->slot<std::shared_ptr<int>>("vl_request_vieu") = std::move(token);
  v->slot<int>("count") += 3;
  v->slot<int>("count") += 3;
  EXPECT_EQ(v->slot<int>("count"), 6);
  EXPECT_EQ(v->findSlot<std::string>("count"), nullptr);  // wrong type finds nothing
  EXPECT_NE(v->findSlot<std::shared_ptr<int>>("vl_request_vieu"), nullptr);
  v->clearSlot("count");
  EXPECT_FALSE(v->hasSlot("count"));
  v.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(ViewTest, EndEditingResignsAFirstResponderInside) {
  struct Input : View {
    bool canBecomeFirstResponder() const override { return true; }
  };
  auto form = make<View>(Rect{0, 0, 100, 100});
  auto input = make<Input>();
  auto elsewhere = make<View>();
  window_->addSubview(form);
  form->addSubview(input);
  ASSERT_TRUE(input->becomeFirstResponder());
  // A view that does not contain the first responder reports false and leaves the editing alone.
  EXPECT_FALSE(elsewhere->endEditing(true));
  EXPECT_TRUE(input->isFirstResponder());
  EXPECT_TRUE(form->endEditing(false));
  EXPECT_FALSE(input->isFirstResponder());
  ASSERT_TRUE(input->becomeFirstResponder());
  form->removeFromSuperview();  // leaving the window ends its editing
  EXPECT_EQ(Responder::firstResponder(), nullptr);
}

// The child never sets a tint of its own. The parent's colour is changed after the child was
// added, so the child must follow later changes too.
TEST_F(ViewTest, TintColorIsInherited) {
  auto parent = make<View>(), child = make<View>();
  parent->addSubview(child);
  EXPECT_EQ(child->tintColor(), Color::rgb(0x007AFF));
  parent->setTintColor(Color::rgb(0xFF8176));
  EXPECT_EQ(child->tintColor(), Color::rgb(0xFF8176));
}

}  // namespace
}  // namespace ui
