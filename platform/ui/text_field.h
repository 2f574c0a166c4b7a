// One-line text input. Typing goes through the delegate's should-change check, the return key
// asks should-return and sends editing-did-end-on-exit, and becoming or resigning first
// responder brings the simulated keyboard (with the field's input accessory view) up or down.
// Edit actions (paste, select, select all) can be refused by overriding canPerformAction.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/attributed_string.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"

namespace ui {

class TextField;

enum class KeyboardType {
  Default,
  AsciiCapable,
  NumbersAndPunctuation,
  URL,
  NumberPad,
  PhonePad,
  EmailAddress,
  DecimalPad
};
enum class ReturnKeyType { Default, Go, Next, Search, Send, Done };
enum class AutocapitalizationType { None, Words, Sentences, AllCharacters };
enum class EditAction { Cut, Copy, Paste, Select, SelectAll, Delete };

// The process's pasteboard (plain text only).
class Pasteboard {
 public:
  static Pasteboard& general();
  const std::optional<std::string>& string() const { return text_; }
  void setString(std::optional<std::string> s) { text_ = std::move(s); }

 private:
  std::optional<std::string> text_;
};

// A UTF-16 range of the text, as the app's text limits count.
struct TextRange {
  size_t location = 0;
  size_t length = 0;
  bool operator==(const TextRange&) const = default;
};

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool shouldBeginEditing(TextField& /*f*/) { return true; }
  virtual void didBeginEditing(TextField& /*f*/) {}
  virtual bool shouldEndEditing(TextField& /*f*/) { return true; }
  virtual void didEndEditing(TextField& /*f*/) {}
  virtual bool shouldChangeCharacters(TextField& /*f*/, TextRange /*range*/,
                                      const std::string& /*replacement*/) {
    return true;
  }
  virtual bool shouldReturn(TextField& /*f*/) { return true; }
  // After every change of the text by the member.
  virtual void didChange(TextField& /*f*/) {}
};

// Shared by text fields and text views: the text input traits.
struct TextInputTraits {
  KeyboardType keyboardType = KeyboardType::Default;
  ReturnKeyType returnKeyType = ReturnKeyType::Default;
  AutocapitalizationType autocapitalizationType = AutocapitalizationType::Sentences;
  bool autocorrection = true;
  bool secureTextEntry = false;
};

class TextField : public Control {
 public:
  explicit TextField(const Rect& frame = {});

  const std::string& text() const { return text_; }
  void setText(const std::string& text);
  const std::optional<std::string>& placeholder() const { return placeholder_; }
  void setPlaceholder(std::optional<std::string> p);
  const std::optional<AttributedString>& attributedPlaceholder() const {
    return attributed_placeholder_;
  }
  void setAttributedPlaceholder(std::optional<AttributedString> p);

  const Font& font() const { return font_; }
  void setFont(const Font& f);
  const Color& textColor() const { return text_color_; }
  void setTextColor(const Color& c);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a);
  TextInputTraits& traits() { return traits_; }
  const TextInputTraits& traits() const { return traits_; }
  bool isSecureTextEntry() const { return traits_.secureTextEntry; }
  void setSecureTextEntry(bool s);

  std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<TextFieldDelegate> d) { delegate_ = std::move(d); }
  const std::shared_ptr<View>& inputAccessoryView() const { return accessory_; }
  void setInputAccessoryView(std::shared_ptr<View> v) { accessory_ = std::move(v); }

  bool isEditing() const { return editing_; }
  // Where the text is drawn and edited; subclasses inset them.
  virtual Rect textRectForBounds(const Rect& bounds) const;
  virtual Rect editingRectForBounds(const Rect& bounds) const;
  virtual Rect placeholderRectForBounds(const Rect& bounds) const;
  // The caret after `position` UTF-16 units of the text.
  Rect caretRectForPosition(size_t position) const;
  // Editing a text wider than the field: it shows its end at the right edge.
  bool scrolledToEnd() const;
  // Where typing goes: the end of the text.
  TextRange selectedRange() const;
  // The text as drawn (bullets for secure entry).
  std::string displayText() const;

  virtual bool canPerformAction(EditAction action) const;
  // The edit menu's actions; false when refused.
  bool paste();
  bool selectAll();

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool acceptsTextInput() const override { return true; }
  // "\n" is the return key.
  void insertText(const std::string& text) override;
  void deleteBackward() override;
  void touchesEnded(const Touches& touches) override;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
  // Replaces `range` when the delegate agrees; true when the text changed.
  bool replace(TextRange range, const std::string& replacement);

 private:
  void refresh();
  std::string text_;
  std::optional<std::string> placeholder_;
  std::optional<AttributedString> attributed_placeholder_;
  Font font_ = Font::system(17);
  Color text_color_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Natural;
  TextInputTraits traits_;
  std::weak_ptr<TextFieldDelegate> delegate_;
  std::shared_ptr<View> accessory_;
  std::shared_ptr<Label> text_label_, placeholder_label_;
  std::shared_ptr<View> caret_;
  bool editing_ = false;
  bool all_selected_ = false;
};

// Byte offset in `utf8` of the first `units` UTF-16 units (clamped to the end).
size_t utf8OffsetOfUnits(const std::string& utf8, size_t units);

}  // namespace ui
