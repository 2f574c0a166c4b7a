// Text views: editing through the delegate, return handling, carets, links and detectors.
#include "platform/ui/text_view.h"

#include <gtest/gtest.h>

#include "platform/ui/internal/test_env.h"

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
