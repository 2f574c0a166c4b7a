// Text fields: delegate veto, return key, edit actions, secure entry and rectangles.
#include "platform/ui/text_field.h"

#include <gtest/gtest.h>

#include "platform/ui/internal/test_env.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/render.h"
#include "platform/ui/render_surface.h"

namespace ui {
namespace {

// Drives text fields with simulated taps and typing, then compares their text with what the
// delegate recorded. Several cases share one field whose delegate, defined here, accepts a change
// only while the result fits a limit. Others add a subclass that overrides one hook, such as the
// paste check or the text rectangle. A tap has to come before typing, because it is what starts
// editing. The pasteboard is process-wide, so the cases that fill it clear it again at their end.
class Veto : public TextFieldDelegate {
 public:
  size_t max_units = 5;
  bool may_return = true;
  std::vector<TextRange> ranges;
  int changes = 0, returns = 0;
  bool shouldChangeCharacters(TextField& f, TextRange r, const std::string& s) override {
    // Logged before the verdict, so refused changes are counted too; the veto test relies on
    // finding two ranges after one accepted and one refused insertion.
    ranges.push_back(r);
    // For ASCII text bytes and UTF-16 units agree: "abc" plus "def" gives 3 - 0 + 3 = 6, over the
    // limit of 5, and is refused.
    return f.text().size() - r.length + s.size() <= max_units;
  }
  bool shouldReturn(TextField&) override {
    ++returns;
    return may_return;
  }
  void didChange(TextField&) override { ++changes; }
};

class TextFieldTest : public testing::UiTest {
 protected:
  TextFieldTest() {
    field = make<TextField>(Rect{10, 100, 300, 44});
    field->setDelegate(veto);
    window_->addSubview(field);
  }
  std::shared_ptr<TextField> field;
  // The field keeps only a weak reference to its delegate, so the fixture has to own it. This
  // initializer runs before the constructor body, which already passes the pointer on.
  std::shared_ptr<Veto> veto = std::make_shared<Veto>();
};

TEST_F(TextFieldTest, DelegateVetoKeepsTheText) {
  driver_->tap(field);
  ASSERT_TRUE(field->isEditing());
  driver_->type("abc");
  driver_->type("def");  // would make 6
  EXPECT_EQ(field->text(), "abc");
  EXPECT_EQ(veto->changes, 1);
  ASSERT_EQ(veto->ranges.size(), 2u);
  EXPECT_EQ(veto->ranges[1], (TextRange{3, 0}));
  driver_->deleteBackward();
  // A backspace is put to the delegate as the range it removes, here the last unit of "abc", not
  // as an empty range at the caret.
  EXPECT_EQ(veto->ranges.back(), (TextRange{2, 1}));
  EXPECT_EQ(field->text(), "ab");
}

TEST_F(TextFieldTest, DeletingRemovesAWholeSurrogatePair) {
  veto->max_units = 100;
  driver_->tap(field);
  driver_->type("a\xF0\x9F\x98\x80");  // a + an emoji of two UTF-16 units
  driver_->deleteBackward();
  EXPECT_EQ(veto->ranges.back(), (TextRange{1, 2}));
  EXPECT_EQ(field->text(), "a");
}

TEST_F(TextFieldTest, ReturnKeyEndsOnExitOnlyWhenTheDelegateAgrees) {
  int exits = 0;
  field->addAction([&](Control&) { ++exits; }, kEditingDidEndOnExit);
  driver_->tap(field);
  driver_->type("\n");
  EXPECT_EQ(exits, 1);
  veto->may_return = false;
  driver_->type("\n");
  EXPECT_EQ(exits, 1);
  // The refused return was still asked about, so the count reaches 2 while the exits stay at 1.
  EXPECT_EQ(veto->returns, 2);
  EXPECT_EQ(field->text(), "");
}

TEST_F(TextFieldTest, PasteAndSelectFollowTheirConditions) {
  Pasteboard::general().setString(std::nullopt);
  driver_->tap(field);
  EXPECT_FALSE(field->canPerformAction(EditAction::Paste));
  EXPECT_FALSE(field->canPerformAction(EditAction::Select));
  Pasteboard::general().setString("hi");
  EXPECT_TRUE(field->paste());
  EXPECT_EQ(field->text(), "hi");
  EXPECT_TRUE(field->selectAll());
  driver_->type("x");
  EXPECT_EQ(field->text(), "x");  // typing replaces the selection
  Pasteboard::general().setString(std::nullopt);
}

class NoPaste : public TextField {
 public:
  using TextField::TextField;
  bool canPerformAction(EditAction a) const override {
    return a == EditAction::Paste ? false : TextField::canPerformAction(a);
  }
};

TEST_F(TextFieldTest, RefusedPasteChangesNothing) {
  auto f = make<NoPaste>(Rect{10, 200, 300, 44});
  window_->addSubview(f);
  // With text on the pasteboard and the field tapped, the override is the only thing left that can
  // refuse the paste.
  Pasteboard::general().setString("secret");
  driver_->tap(f);
  EXPECT_FALSE(f->paste());
  EXPECT_EQ(f->text(), "");
  Pasteboard::general().setString(std::nullopt);
}

TEST_F(TextFieldTest, SecureEntryShowsBulletsAndPlaceholderHidesWithText) {
  field->setSecureTextEntry(true);
  field->setPlaceholder("Password");
  field->setText("abc");
  EXPECT_EQ(field->displayText(), "\u2022\u2022\u2022");
  EXPECT_FALSE(driver_->findByText("Password"));
  field->setText("");
  EXPECT_TRUE(driver_->findByText("Password"));
}

class Padded : public TextField {
 public:
  using TextField::TextField;
  // Half the height goes from each side, so a field 300 wide and 44 high has its text from x 22 to
  // 278. Only this rectangle is overridden; the caret tests pass because the editing rectangle
  // follows it.
  Rect textRectForBounds(const Rect& b) const override { return b.insetBy(b.height() / 2, 0); }
};

TEST_F(TextFieldTest, CaretFollowsTheTextInTheEditingRect) {
  auto f = make<Padded>(Rect{0, 300, 300, 44});
  window_->addSubview(f);
  f->setFont(Font::system(20));
  f->setText("abcd");
  Rect caret = f->caretRectForPosition(2);
  EXPECT_EQ(caret.x(), 22 + 2 * 10);
  EXPECT_EQ(caret.height(), 24);
}

TEST_F(TextFieldTest, ALongTextBeingEditedShowsItsEndWithTheCaretInsideTheField) {
  auto f = make<Padded>(Rect{0, 300, 200, 44});  // text from x 22 to 178
  window_->addSubview(f);
  f->setFont(Font::system(20));
  ASSERT_TRUE(driver_->tap(*f));
  ASSERT_TRUE(f->isEditing());
  ASSERT_TRUE(driver_->type("abcdefghijklmnopqrstuvwxyz"));  // 260 points of text
  f->layoutIfNeeded();
  // Scrolled by 104 points: the end at the right edge, the caret just inside it.
  EXPECT_TRUE(f->scrolledToEnd());
  // The text is 260 wide in a box of 156, hence the scroll of 104. Position 26 would fall on the
  // edge at 22 + 260 - 104 = 178 and is held 2 points inside it.
  EXPECT_EQ(f->caretRectForPosition(26).x(), 176);
  EXPECT_EQ(f->caretRectForPosition(25).x(), 22 + 250 - 104);
  // At rest the text is cut at its tail again.
  driver_->hideKeyboard();
  f->resignFirstResponder();
  f->layoutIfNeeded();
  EXPECT_FALSE(f->scrolledToEnd());

  // Drawn: the caret's blue stands inside the field, beside the text's last letter.
  ScopedTextMeasurer pango{std::make_shared<PangoTextMeasurer>()};
  // Real font metrics apply from here on, so the checks below count pixels instead of comparing
  // exact positions.
  auto root = make<View>(Rect{0, 0, 200, 44});
  root->setBackgroundColor(Color::white());
  auto drawn = make<TextField>(Rect{0, 0, 200, 44});
  drawn->setFont(Font::system(20));
  root->addSubview(drawn);
  window_->addSubview(root);
  ASSERT_TRUE(driver_->tap(*drawn));
  ASSERT_TRUE(driver_->type("the quick brown fox jumps over the lazy dog"));
  root->layoutIfNeeded();
  const RenderSurface picture = Renderer(2).renderView(*root);
  int blue = 0, right_ink = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const RenderPixel p = picture.pixel(x, y);
      if (p.b > 200 && p.r < 60 && p.g > 90 && p.g < 160)
        ++blue;
      else if (x > picture.width() - 40 && p.r < 128)
        ++right_ink;
    }
  EXPECT_GT(blue, 20);
  EXPECT_GT(right_ink, 0);  // the end of the text, not blank
}

TEST_F(TextFieldTest, ShouldBeginVetoKeepsTheFieldIdle) {
  class No : public TextFieldDelegate {
    bool shouldBeginEditing(TextField&) override { return false; }
  };
  auto no = std::make_shared<No>();
  // The field holds the delegate weakly, so the local pointer must outlive the tap.
  field->setDelegate(no);
  driver_->tap(field);
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_FALSE(driver_->type("x"));
}

}  // namespace
}  // namespace ui
