// The input bar typed into like a person: it grows upwards to three lines with its lower edge
// fixed, the send key inserts nothing and reaches the delegate, a pasted line break is kept,
// the placeholder follows editing, and a tap anywhere in the rounded field starts editing.
#include "app/chat/room/conv_input_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/ui/kit_test_env.h"
#include "platform/ui/keyboard.h"

namespace {

class Bar : public VLConvInputViewProtocol {
 public:
  void input_contentSizeChange() override { ++changes; }
  void input_endEdit() override { ++sends; }
  int changes = 0, sends = 0;
};

class InputBar : public KitTest {
 protected:
  void SetUp() override {
    bar = ui::make<VLConvInputView>(ui::Rect{0, 500, 375, 55});
    bar->weak_delegate = delegate;
    window_->addSubview(bar);
    window_->layoutIfNeeded();
  }
  void TapField() {
    const ui::Rect r =
        bar->takepics_vieu->convertRectTo(bar->takepics_vieu->bounds(), window_.get());
    driver_->tapAt({r.minX() + 2, r.minY() + 3});
    advance(0.3);
  }
  std::shared_ptr<Bar> delegate = std::make_shared<Bar>();
  std::shared_ptr<VLConvInputView> bar;
};

TEST_F(InputBar, GrowsUpToThreeLinesWithItsLowerEdgeFixed) {
  TapField();
  ASSERT_TRUE(bar->input_txtvieu->isFirstResponder());
  ASSERT_TRUE(driver_->type("one"));
  advance(0.3);
  EXPECT_EQ(bar->frame(), (ui::Rect{0, 500, 375, 55}));
  const double line = bar->fieldHeight();
  // Lines are pasted in (a line break that is not the send key alone is text).
  struct Step {
    const char* text;
    int lines;
  } steps[] = {{"\ntwo", 2}, {"\nthree", 3}, {"\nfour", 3}};
  for (const auto& step : steps) {
    ASSERT_TRUE(driver_->type(step.text));
    advance(0.3);
    const double want = std::max(55.0, 31 + step.lines * line);
    EXPECT_NEAR(bar->frame().height(), want, 1e-6) << step.text;
    EXPECT_NEAR(bar->frame().maxY(), 555, 1e-6);
    EXPECT_NEAR(bar->input_txtvieu->frame().height(), step.lines * line, 1e-6);
  }
  EXPECT_EQ(bar->input_txtvieu->text(), "one\ntwo\nthree\nfour");
  EXPECT_GE(delegate->changes, 2);
  bar->input_txtvieu->setText("");
  advance(0.3);
  EXPECT_NEAR(bar->frame().height(), 55, 1e-6);
  EXPECT_NEAR(bar->frame().maxY(), 555, 1e-6);
}

TEST_F(InputBar, TheSendKeyInsertsNothingAndReachesTheScreen) {
  TapField();
  EXPECT_TRUE(bar->place_wrte->isHidden());
  ASSERT_TRUE(driver_->type("hi"));
  ASSERT_TRUE(driver_->type("\n"));
  EXPECT_EQ(delegate->sends, 1);
  EXPECT_EQ(bar->input_txtvieu->text(), "hi");
  // Emptied while the keyboard is up: the placeholder stays hidden until editing ends.
  bar->input_txtvieu->setText("");
  EXPECT_TRUE(bar->place_wrte->isHidden());
  driver_->hideKeyboard();
  advance(0.3);
  EXPECT_FALSE(bar->place_wrte->isHidden());
  // Ending with text keeps the placeholder away.
  TapField();
  ASSERT_TRUE(driver_->type("draft"));
  driver_->hideKeyboard();
  advance(0.3);
  EXPECT_TRUE(bar->place_wrte->isHidden());
}

TEST_F(InputBar, LayoutOfTheBar) {
  EXPECT_EQ(bar->voice_butn->frame(), (ui::Rect{10, 55 / 2.0 - 20, 40, 40}));
  EXPECT_EQ(bar->more_butn->frame(), (ui::Rect{375 - 50, 55 / 2.0 - 20, 40, 40}));
  EXPECT_EQ(bar->takepics_vieu->frame(), (ui::Rect{60, 10, 255, 35}));
  EXPECT_EQ(bar->input_txtvieu->frame().x(), 65);
  EXPECT_EQ(bar->input_txtvieu->frame().width(), 245);
  EXPECT_NEAR(bar->input_txtvieu->frame().center().y, 55 / 2.0, 1e-6);
  EXPECT_EQ(bar->place_wrte->text(), "Start chatting");
  EXPECT_NEAR(bar->place_wrte->frame().center().y, 55 / 2.0, 1e-6);
}

}  // namespace
