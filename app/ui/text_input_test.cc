// Text inputs driven by the touch driver: typing with limits, the return-key and edit-menu
// vetoes, padding, and cuts that never split a character.
#include "app/ui/text_input.h"

#include <gtest/gtest.h>

#include "app/ui/kit_test_env.h"
#include "app/ui/lable.h"
#include "platform/base/utf16.h"
#include "platform/ui/keyboard.h"

namespace {

TEST(CutText, KeepsWholeCharactersOnly) {
  struct Case {
    const char* text;
    size_t units;
    const char* kept;
  } cases[] = {
      {"abcdef", 4, "abcd"},
      {"abc", 10, "abc"},
      {"ab\xF0\x9F\x98\x80", 3, "ab"},                  // a surrogate pair is not split
      {"ab\xF0\x9F\x98\x80", 4, "ab\xF0\x9F\x98\x80"},  // it fits whole
      // Family emoji (man ZWJ woman ZWJ girl): 8 units, goes whole or not at all.
      {"a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 6, "a"},
      {"a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 9,
       "a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
      // Thumbs up with a skin tone: 4 units.
      {"x\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 3, "x"},
      // Two flags (regional indicator pairs): the cut falls between them.
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 6,
       "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"},
      // e with a combining acute accent, heart with a variation selector.
      {"ae\xCC\x81", 2, "a"},
      {"o\xE2\x9D\xA4\xEF\xB8\x8F", 2, "o"},
      {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vl_cutText(c.text, c.units), c.kept) << c.text;
}

class TextInputs : public KitTest {
 protected:
  void SetUp() override { Pasteboard().setString(std::nullopt); }
  static ui::Pasteboard& Pasteboard() { return ui::Pasteboard::general(); }
  std::shared_ptr<VLTextView> textView(int64_t words) {
    auto view = VLTextView::font(15, ui::FontWeight::Regular, "Say something");
    view->setFrame({20, 100, 335, 120});
    view->words = words;
    window_->addSubview(view);
    return view;
  }
  int toasts(const std::string& text) {
    return static_cast<int>(driver_->findAllByText(text).size());
  }
};

TEST_F(TextInputs, TextViewCutsAPasteOverTheLimitAndSaysSoOncePerSecond) {
  auto view = textView(500);
  ASSERT_TRUE(driver_->tap(*view));
  ASSERT_TRUE(view->isFirstResponder());
  EXPECT_FALSE(view->place_wrte->isHidden());
  ASSERT_TRUE(driver_->type(std::string(520, 'x')));
  EXPECT_EQ(view->text(), std::string(500, 'x'));
  EXPECT_TRUE(view->place_wrte->isHidden());
  const std::string message = "Exceed the maximum characters(500)";
  advance(0.1);
  EXPECT_EQ(toasts(message), 1);
  // A second overflow within the second: cut again, no second message.
  ASSERT_TRUE(driver_->type("yy"));
  EXPECT_EQ(view->text(), std::string(500, 'x'));
  advance(0.1);
  EXPECT_EQ(toasts(message), 1);
  advance(1.0);
  ASSERT_TRUE(driver_->type("zz"));
  advance(0.1);
  EXPECT_EQ(toasts(message), 2);
  advance(4);
  EXPECT_EQ(toasts(message), 0);
}

TEST_F(TextInputs, TextViewWithoutALimitNeverCutsAndKeepsPastedLineBreaks) {
  auto view = textView(0);
  ASSERT_TRUE(driver_->tap(*view));
  ASSERT_TRUE(driver_->type(std::string(1200, 'a') + "\nb"));
  EXPECT_EQ(view->text(), std::string(1200, 'a') + "\nb");
}

TEST_F(TextInputs, TextViewLimitNeverLeavesHalfAnEmoji) {
  auto view = textView(5);
  ASSERT_TRUE(driver_->tap(*view));
  // 4 units of letters and a 2-unit emoji: the emoji goes whole.
  ASSERT_TRUE(driver_->type("abcd\xF0\x9F\x98\x80"));
  EXPECT_EQ(view->text(), "abcd");
  EXPECT_EQ(base::utf16_length(view->text()), 4u);
}

class EndEditRecorder : public VLTextViewDelegate {
 public:
  int changes = 0, ends = 0;
  void vl_textViewChange(VLTextView&) override { ++changes; }
  bool vl_textViewEndEdit(VLTextView&) override {
    ++ends;
    return true;
  }
};

TEST_F(TextInputs, ReturnKeyNeverInsertsALineBreak) {
  auto view = textView(0);
  ASSERT_TRUE(driver_->tap(*view));
  ASSERT_TRUE(driver_->type("hi"));
  ASSERT_TRUE(driver_->type("\n"));
  EXPECT_EQ(view->text(), "hi");
  // Without a delegate the keyboard closes.
  EXPECT_FALSE(view->isFirstResponder());

  auto recorder = std::make_shared<EndEditRecorder>();
  view->weak_delegate = recorder;
  ASSERT_TRUE(driver_->tap(*view));
  ASSERT_TRUE(driver_->type("!"));
  ASSERT_TRUE(driver_->type("\n"));
  EXPECT_EQ(view->text(), "hi!");
  EXPECT_EQ(recorder->ends, 1);
  EXPECT_EQ(recorder->changes, 1);
  // The delegate handled it: editing goes on.
  EXPECT_TRUE(view->isFirstResponder());
}

TEST_F(TextInputs, PlaceholderFollowsTextSetFromCode) {
  auto view = textView(0);
  view->setText("hello");
  EXPECT_TRUE(view->place_wrte->isHidden());
  view->setText("");
  EXPECT_FALSE(view->place_wrte->isHidden());
  EXPECT_EQ(view->place_wrte->text(), "Say something");
}

TEST_F(TextInputs, FieldForbidBitsRefuseTheEditMenuWhateverThePasteboard) {
  auto field = VLTextField::font(15, ui::FontWeight::Regular, "Password");
  field->setFrame({20, 100, 335, 44});
  window_->addSubview(field);
  ASSERT_TRUE(driver_->tap(*field));
  ASSERT_TRUE(driver_->type("secret"));
  Pasteboard().setString("pasted");
  field->forbid = kVLForbidPaste | kVLForbidSelect | kVLForbidSelectAll;
  EXPECT_FALSE(field->canPerformAction(ui::EditAction::Paste));
  EXPECT_FALSE(field->canPerformAction(ui::EditAction::Select));
  EXPECT_FALSE(field->canPerformAction(ui::EditAction::SelectAll));
  EXPECT_FALSE(field->paste());
  EXPECT_EQ(field->text(), "secret");
  // Only paste refused: select all is offered again.
  field->forbid = kVLForbidPaste;
  EXPECT_TRUE(field->canPerformAction(ui::EditAction::SelectAll));
  // None refused: paste is offered even with an empty pasteboard.
  Pasteboard().setString(std::nullopt);
  field->forbid = 0;
  EXPECT_TRUE(field->canPerformAction(ui::EditAction::Paste));
}

TEST_F(TextInputs, FieldPlaceholderPaddingDeleteHookAndKeyboardBar) {
  auto field = VLTextField::font(16, ui::FontWeight::Medium, "E-mail");
  field->setFrame({20, 100, 335, 44});
  window_->addSubview(field);
  ASSERT_TRUE(field->attributedPlaceholder());
  EXPECT_EQ(field->attributedPlaceholder()->string(), "E-mail");
  EXPECT_DOUBLE_EQ(field->vl_placeFont.size(), field->ui::TextField::font().size() * 0.9);
  EXPECT_EQ(field->traits().returnKeyType, ui::ReturnKeyType::Done);
  field->setPlaceholder("");
  EXPECT_FALSE(field->attributedPlaceholder());

  field->has_edge = true;
  EXPECT_EQ(field->textRectForBounds(field->bounds()), (ui::Rect{22, 0, 291, 44}));
  EXPECT_EQ(field->editingRectForBounds(field->bounds()), (ui::Rect{22, 0, 291, 44}));

  int deletes = 0;
  field->deleteWords = [&] { ++deletes; };
  field->addAccessoryView();
  ASSERT_TRUE(driver_->tap(*field));
  ASSERT_TRUE(driver_->type("ab"));
  ASSERT_TRUE(driver_->deleteBackward(2));
  EXPECT_EQ(deletes, 2);
  EXPECT_EQ(field->text(), "");
  // "OK" on the bar above the keyboard ends editing.
  auto bar = field->accessory();
  ASSERT_TRUE(bar);
  advance(0.5);
  ASSERT_TRUE(driver_->tap(*bar->sure_butn));
  EXPECT_FALSE(field->isFirstResponder());
  // So does the return key.
  ASSERT_TRUE(driver_->tap(*field));
  ASSERT_TRUE(driver_->type("\n"));
  EXPECT_FALSE(field->isFirstResponder());
}

TEST_F(TextInputs, ContentViewOffersNoMenuAndFindsLinks) {
  auto content = ui::make<VLContentView>(ui::Rect{20, 100, 300, 60});
  content->setText("Write to us at https://velmora.example/help");
  window_->addSubview(content);
  for (auto action : {ui::EditAction::Copy, ui::EditAction::Select, ui::EditAction::SelectAll,
                      ui::EditAction::Paste})
    EXPECT_FALSE(content->canPerformAction(action));
  EXPECT_FALSE(content->isEditable());
  EXPECT_FALSE(content->isScrollEnabled());
  EXPECT_EQ(content->links().size(), 1u);
}

}  // namespace
