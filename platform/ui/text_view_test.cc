// Text views: editing through the delegate, return handling, carets, links and detectors.
#include "platform/ui/text_view.h"

#include <gtest/gtest.h>

#include "platform/base/utf16.h"
#include "platform/ui/internal/test_env.h"
#include "platform/ui/label.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/render.h"
#include "platform/ui/render_surface.h"

namespace ui {
namespace {

class Watcher : public TextViewDelegate {
 public:
  bool veto_links = false;
  std::vector<std::string> asked;
  int changes = 0;
  bool shouldChangeTextInRange(TextView& t, TextRange, const std::string& s) override {
    if (s == "\n") {
      t.resignFirstResponder();
      return false;
    }
    return true;
  }
  void didChange(TextView&) override { ++changes; }
  bool shouldInteractWithURL(TextView&, const std::string& url, TextRange) override {
    asked.push_back(url);
    return !veto_links;
  }
};

class TextViewTest : public testing::UiTest {
 protected:
  TextViewTest() {
    view = make<TextView>(Rect{0, 100, 200, 100});
    view->setFont(Font::system(10));
    view->setDelegate(watcher);
    window_->addSubview(view);
    setOpenUrlHandler([this](const std::string& u) { opened.push_back(u); });
  }
  ~TextViewTest() override { setOpenUrlHandler({}); }
  std::shared_ptr<TextView> view;
  std::shared_ptr<Watcher> watcher = std::make_shared<Watcher>();
  std::vector<std::string> opened;
};

TEST_F(TextViewTest, TypingGoesThroughTheDelegateAndReturnCanEndEditing) {
  ASSERT_TRUE(driver_->tap(view));
  ASSERT_TRUE(view->isEditing());
  driver_->type("Hello");
  driver_->type("\n");
  EXPECT_EQ(view->text(), "Hello");
  EXPECT_EQ(watcher->changes, 1);
  EXPECT_FALSE(view->isFirstResponder());
  // A pasted text with line breaks keeps them: only a lone return is refused.
  driver_->tap(view);
  driver_->type("\na\nb");
  EXPECT_EQ(view->text(), "Hello\na\nb");
}

TEST_F(TextViewTest, SetTextFromCodeTellsNoDelegate) {
  view->setText("preset");
  EXPECT_EQ(watcher->changes, 0);
  EXPECT_EQ(view->selectedRange(), (TextRange{6, 0}));
}

TEST_F(TextViewTest, CaretStartsInsideTheInsetAndPadding) {
  view->setTextContainerInset({8, 0, 8, 0});
  Rect caret = view->caretRectForPosition(0);
  EXPECT_EQ(caret.origin, (Point{5, 8}));
  view->setTextContainerInset({});
  view->setLineFragmentPadding(0);
  view->setText("abcdefghij klmnop");  // 5 points a unit: "abcdefghij " fills 55 of 200
  EXPECT_EQ(view->caretRectForPosition(3).origin, (Point{15, 0}));
}

TEST_F(TextViewTest, LongLinesWrapAtSpaces) {
  view->setTextContainerInset({});
  view->setLineFragmentPadding(0);
  view->setText(std::string(30, 'a') + " " + std::string(30, 'b'));  // 150 + 5 + 150 points
  EXPECT_EQ(view->caretRectForPosition(31).origin, (Point{0, 12}));
  EXPECT_EQ(view->characterIndexAtPoint({2, 13}), 31u);
}

TEST_F(TextViewTest, DetectedLinkOpensUnlessTheDelegateVetoes) {
  view->setEditable(false);
  view->setDataDetectorTypes(kDataDetectorAll);
  view->setTextContainerInset({});
  view->setLineFragmentPadding(0);
  view->setText("Call 555-123-4567 or www.example.org.");
  auto links = view->links();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], (TextLink{{5, 12}, "tel:5551234567"}));
  EXPECT_EQ(links[1], (TextLink{{21, 15}, "http://www.example.org"}));
  driver_->tapAt(view->convertPointTo({5 * 24, 5}, nullptr));  // inside the address
  EXPECT_EQ(opened, std::vector<std::string>{"http://www.example.org"});
  watcher->veto_links = true;
  EXPECT_FALSE(view->interactWithLink(links[0]));
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(watcher->asked.size(), 2u);
}

// Han characters come from a fallback font whose lines are taller than the box font's "X": the
// typed text still wraps, every line of it is drawn, and carets and taps follow the taller lines.
TEST_F(TextViewTest, TypedHanTextWrapsWithTallerLinesAndEveryLineIsDrawn) {
  ScopedTextMeasurer pango(std::make_shared<PangoTextMeasurer>());
  view->setFont(Font::system(14));
  view->setTextColor(Color::black());
  view->setTextContainerInset({});
  view->setLineFragmentPadding(0);
  ASSERT_TRUE(driver_->tap(view));
  const std::string sentence =
      "\u4eca\u5929\u5929\u6c14\u5f88\u597d\uff0c\u6211\u4eec\u4e00\u8d77\u53bb"
      "\u516c\u56ed\u6563\u6b65\uff0c\u7136\u540e\u5403\u665a\u996d\u5427\u3002";
  ASSERT_TRUE(driver_->type(sentence));
  window_->layoutIfNeeded();
  const double x_line = textMeasurer().measureLine("X", view->font()).height;
  const double han_line = textMeasurer().measureLine(sentence, view->font()).height;
  ASSERT_GT(han_line, x_line + 0.5) << "no fallback font with taller lines on this machine";

  // More than one line, each as tall as the text's own line.
  const Rect start = view->caretRectForPosition(0);
  const Rect end = view->caretRectForPosition(base::utf16_length(sentence));
  EXPECT_DOUBLE_EQ(start.height(), han_line);
  EXPECT_DOUBLE_EQ(end.y(), han_line);
  EXPECT_DOUBLE_EQ(end.height(), han_line);
  EXPECT_TRUE(view->characterIndexAtPoint({1, han_line + 1}).has_value());
  // The label inside is given the height of all the lines it draws.
  std::shared_ptr<Label> label;
  for (const auto& sub : view->subviews())
    if (auto l = std::dynamic_pointer_cast<Label>(sub)) label = l;
  ASSERT_TRUE(label);
  const double needed = label->sizeThatFits({label->bounds().width(), 1e9}).height;
  EXPECT_LE(needed, label->bounds().height() + 1);
  EXPECT_GE(view->contentSize().height, end.maxY() - 0.5);

  // Ink on the second line, drawn inside the box (a label one line short draws the text as
  // one unwrapped line at the top instead).
  Renderer renderer(2);
  const RenderSurface picture = renderer.renderView(*view);
  int dark = 0;
  for (int y = static_cast<int>((han_line + 2) * 2); y < static_cast<int>((2 * han_line - 2) * 2);
       ++y)
    for (int x = 0; x < picture.width(); ++x) dark += picture.pixel(x, y).r < 128;
  EXPECT_GT(dark, 20) << "the second line is not drawn";
}

class Mute : public TextView {
 public:
  using TextView::TextView;
  bool canPerformAction(EditAction) const override { return false; }
};

TEST_F(TextViewTest, ReadOnlyViewOffersNoActionsWhenRefused) {
  auto mute = make<Mute>(Rect{0, 300, 200, 50});
  mute->setEditable(false);
  mute->setText("text");
  for (auto a : {EditAction::Copy, EditAction::Select, EditAction::SelectAll}) {
    EXPECT_FALSE(mute->canPerformAction(a));
  }
  view->setText("text");
  EXPECT_TRUE(view->canPerformAction(EditAction::SelectAll));
}

}  // namespace
}  // namespace ui
