// One-line text input with delegate checks, edit actions and keyboard hand-off.
#include "platform/ui/text_field.h"

#include <algorithm>

#include "platform/base/utf16.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/text_measure.h"

namespace ui {

// Edits and shows one line of UTF-8 text through a text label, a placeholder label and a caret
// view, with a pasteboard shared by the whole process. Setters store a value and call refresh,
// which fills the labels and asks for layout; layoutSubviews then places them according to whether
// the field is being edited. Typing, deleting and pasting all end in replace, which asks the
// delegate, splices the text and reports the change. Positions and ranges count UTF-16 units and
// become byte offsets just before the text is cut.
Pasteboard& Pasteboard::general() {
  static Pasteboard p;
  return p;
}

// The byte length of the prefix is the offset: in "éa", 1 unit gives 2, since "é" takes two bytes.
size_t utf8OffsetOfUnits(const std::string& utf8, size_t units) {
  return base::cut_utf16(utf8, units).size();
}

namespace {
// The last character's UTF-16 length (2 for a surrogate pair).
size_t lastCharacterUnits(const std::string& s) {
  // Without this, size() - 1 would wrap around for an empty string.
  if (s.empty()) return 0;
  // Walks back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. For "a😀", 5 bytes long,
  // it goes from 4 to 1, and the four bytes from there count as 2 units.
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return base::utf16_length(std::string_view(s).substr(i));
}
}  // namespace

TextField::TextField(const Rect& frame) : Control(frame) {
  setContentVerticalAlignment(ContentVerticalAlignment::Center);
}

// The labels do not exist until this runs. Setters called earlier only store their values, and the
// refresh at the end shows them.
void TextField::didBecomeShared() {
  Control::didBecomeShared();
  placeholder_label_ = make<Label>();
  placeholder_label_->setTextColor(Color::gray().withAlpha(0.7));
  // The subviews take no touches, so that a tap on them reaches the field's own touchesEnded.
  placeholder_label_->setUserInteractionEnabled(false);
  addSubview(placeholder_label_);
  text_label_ = make<Label>();
  text_label_->setUserInteractionEnabled(false);
  addSubview(text_label_);
  caret_ = make<View>();
  caret_->setBackgroundColor(Color::rgb(0x007AFF));
  caret_->setHidden(true);
  caret_->setUserInteractionEnabled(false);
  addSubview(caret_);
  refresh();
}

// Replaces the text without asking the delegate or sending an editing event, unlike replace.
void TextField::setText(const std::string& text) {
  text_ = text;
  refresh();
}
// The placeholder set last wins, so a plain one drops the attributed one.
void TextField::setPlaceholder(std::optional<std::string> p) {
  placeholder_ = std::move(p);
  attributed_placeholder_.reset();
  refresh();
}
void TextField::setAttributedPlaceholder(std::optional<AttributedString> p) {
  attributed_placeholder_ = std::move(p);
  if (attributed_placeholder_)
    placeholder_ = attributed_placeholder_->string();
  else
    placeholder_.reset();
  refresh();
}
void TextField::setFont(const Font& f) {
  font_ = f;
  refresh();
}
void TextField::setTextColor(const Color& c) {
  text_color_ = c;
  refresh();
}
void TextField::setTextAlignment(TextAlignment a) {
  alignment_ = a;
  refresh();
}
void TextField::setSecureTextEntry(bool s) {
  traits_.secureTextEntry = s;
  refresh();
}

// Gives one bullet per UTF-16 unit, not per character, so a position in text_ is the same position
// in the shown string. An emoji of two units shows two bullets.
std::string TextField::displayText() const {
  if (!traits_.secureTextEntry) return text_;
  std::string dots;
  for (size_t i = 0, n = base::utf16_length(text_); i < n; ++i) dots += "\u2022";
  return dots;
}

Rect TextField::textRectForBounds(const Rect& bounds) const { return bounds; }
// The editing rectangle follows the text rectangle, and the placeholder follows the editing one,
// so overriding textRectForBounds moves all three.
Rect TextField::editingRectForBounds(const Rect& bounds) const { return textRectForBounds(bounds); }
Rect TextField::placeholderRectForBounds(const Rect& bounds) const {
  return editingRectForBounds(bounds);
}

// There are just two states, everything selected or a caret at the end: for "abc", {0, 3} or {3,
// 0}.
TextRange TextField::selectedRange() const {
  size_t n = base::utf16_length(text_);
  return all_selected_ ? TextRange{0, n} : TextRange{n, 0};
}

bool TextField::scrolledToEnd() const {
  if (!editing_) return false;
  const Rect r = editingRectForBounds(bounds());
  return textMeasurer().measureLine(displayText(), font_).width > r.width();
}

Rect TextField::caretRectForPosition(size_t position) const {
  Rect r = editing_ ? editingRectForBounds(bounds()) : textRectForBounds(bounds());
  std::string shown = displayText();
  std::string before = base::cut_utf16(shown, position);
  // Measured from a fixed letter, so the caret keeps its height in an empty field.
  double line = textMeasurer().measureLine("X", font_).height;
  double x = r.x() + textMeasurer().measureLine(before, font_).width;
  double width = textMeasurer().measureLine(shown, font_).width;
  if (scrolledToEnd()) {
    // The text's end stands at the field's right edge; the caret stays inside the field.
    x -= width - r.width();
    // In a field 100 wide starting at 0, a text of 130 ends at 130 - 30 = 100, and the caret, 2
    // wide, is pulled back to 98.
    x = std::min(x, r.maxX() - 2);
  } else if (alignment_ == TextAlignment::Center) {
    // A text 40 wide in a field of 100 shifts by 30, which puts the caret after its last character
    // at 70.
    x += (r.width() - width) / 2;
  } else if (alignment_ == TextAlignment::Right) {
    x += r.width() - width;
  }
  return {x, r.y() + (r.height() - line) / 2, 2, line};
}

void TextField::refresh() {
  // The text label is made after the placeholder label, so once it exists both can be filled.
  if (!text_label_) return;
  text_label_->setText(displayText());
  text_label_->setFont(font_);
  text_label_->setTextColor(text_color_);
  text_label_->setTextAlignment(alignment_);
  // An attributed placeholder brings its own attributes, so the field's font goes only to a plain
  // one.
  if (attributed_placeholder_) {
    placeholder_label_->setAttributedText(*attributed_placeholder_);
  } else {
    placeholder_label_->setText(placeholder_.value_or(""));
    placeholder_label_->setFont(font_);
  }
  placeholder_label_->setTextAlignment(alignment_);
  placeholder_label_->setHidden(!text_.empty());
  setNeedsLayout();
}

void TextField::layoutSubviews() {
  Rect b = bounds();
  text_label_->setFrame(editing_ ? editingRectForBounds(b) : textRectForBounds(b));
  // A text wider than the field scrolls while it is edited, so that its end and the caret
  // show (the head is cut at the field's left edge); at rest it is cut at its tail.
  const bool scrolled = scrolledToEnd();
  // Overrides the alignment that refresh gave the label. As refresh also asks for layout, this
  // choice has the last word.
  text_label_->setTextAlignment(scrolled ? TextAlignment::Right : alignment_);
  text_label_->setLineBreakMode(scrolled ? LineBreakMode::Clip : LineBreakMode::TruncateTail);
  placeholder_label_->setFrame(placeholderRectForBounds(b));
  caret_->setHidden(!editing_);
  if (editing_) caret_->setFrame(caretRectForPosition(base::utf16_length(text_)));
}

bool TextField::canPerformAction(EditAction action) const {
  switch (action) {
    case EditAction::Paste:
      // An empty string on the pasteboard still counts as something to paste; only nullopt does
      // not.
      return editing_ && Pasteboard::general().string().has_value();
    case EditAction::Select:
    case EditAction::SelectAll:
      return !text_.empty() && !all_selected_;
    case EditAction::Copy:
    case EditAction::Cut:
      // Secure text is never offered for copying or cutting, even when all of it is selected.
      return all_selected_ && !traits_.secureTextEntry;
    case EditAction::Delete:
      return all_selected_;
  }
  return false;
}

// Also returns false when the delegate refuses the change. With everything selected, the pasted
// string takes the place of the whole text.
bool TextField::paste() {
  if (!canPerformAction(EditAction::Paste)) return false;
  const auto& s = Pasteboard::general().string();
  return replace(selectedRange(), s.value_or(""));
}

bool TextField::selectAll() {
  if (!canPerformAction(EditAction::SelectAll)) return false;
  // Stays set until an edit is accepted or the field resigns; an edit the delegate refuses leaves
  // it as it was.
  all_selected_ = true;
  return true;
}

bool TextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  auto d = delegate();
  if (d && !d->shouldBeginEditing(*this)) return false;
  // Holds the field alive through the callbacks below, which may drop its last other owner.
  auto keep = self();
  // Announced before the responder changes. From here each path tells the keyboard how the switch
  // ended: inputSwitchEnded on refusal, inputDidBecomeFirstResponder on success.
  Keyboard::shared().inputWillBecomeFirstResponder();
  if (!Control::becomeFirstResponder()) {
    Keyboard::shared().inputSwitchEnded();
    return false;
  }
  // Set before the callbacks, so that a delegate inserting text in didBeginEditing is not turned
  // away by insertText.
  editing_ = true;
  setNeedsLayout();
  if (d) d->didBeginEditing(*this);
  sendActionsForControlEvents(kEditingDidBegin);
  Keyboard::shared().inputDidBecomeFirstResponder(*this, accessory_);
  return true;
}

bool TextField::resignFirstResponder() {
  if (!isFirstResponder()) return Control::resignFirstResponder();
  auto d = delegate();
  // A refusal leaves focus, editing state and selection untouched.
  if (d && !d->shouldEndEditing(*this)) return false;
  auto keep = self();
  Control::resignFirstResponder();
  editing_ = false;
  all_selected_ = false;
  setNeedsLayout();
  if (d) d->didEndEditing(*this);
  sendActionsForControlEvents(kEditingDidEnd);
  Keyboard::shared().inputDidResign(*this);
  return true;
}

bool TextField::replace(TextRange range, const std::string& replacement) {
  size_t n = base::utf16_length(text_);
  // Clamps the range to the text, so the delegate sees one that fits: with 5 units, {4, 3} becomes
  // {4, 1} and {9, 2} becomes {5, 0}.
  if (range.location > n) range.location = n;
  if (range.location + range.length > n) range.length = n - range.location;
  auto d = delegate();
  if (d && !d->shouldChangeCharacters(*this, range, replacement)) return false;
  // For "añb" and the range {1, 1}, the offsets are 1 and 3, so both bytes of "ñ" are replaced.
  size_t from = utf8OffsetOfUnits(text_, range.location);
  size_t to = utf8OffsetOfUnits(text_, range.location + range.length);
  text_ = text_.substr(0, from) + replacement + text_.substr(to);
  all_selected_ = false;
  refresh();
  auto keep = self();
  if (d) d->didChange(*this);
  sendActionsForControlEvents(kEditingChanged);
  return true;
}

void TextField::insertText(const std::string& text) {
  if (!editing_) return;
  // A lone newline is the return key and never enters the text. The event goes out unless a
  // delegate answers false.
  if (text == "\n") {
    auto d = delegate();
    if (!d || d->shouldReturn(*this)) sendActionsForControlEvents(kEditingDidEndOnExit);
    return;
  }
  replace(selectedRange(), text);
}

void TextField::deleteBackward() {
  if (!editing_) return;
  TextRange r = selectedRange();
  if (r.length == 0) {
    size_t last = lastCharacterUnits(text_);
    if (last == 0) return;
    // For "a😀" the caret is at 3 and the last character has 2 units, giving {1, 2}, so a surrogate
    // pair goes as a whole.
    r = {r.location - last, last};
  }
  replace(r, "");
}

void TextField::touchesEnded(const Touches& touches) {
  Control::touchesEnded(touches);
  // Only a touch lifted inside the field takes focus; sliding off before lifting does not.
  if (!touches.empty() && bounds().contains(touches.front()->locationInView(this))) {
    becomeFirstResponder();
  }
}

}  // namespace ui
