// Multi-line text: line layout for carets and hit-testing, editing, links and detectors.
#include "platform/ui/text_view.h"

#include <algorithm>
#include <cctype>

#include "platform/base/utf16.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/text_measure.h"

namespace ui {
namespace {

// Lays out and edits multi-line text and finds the links in it. The text and style setters go
// through refresh(), which hands the state to a child label for drawing and asks for a new layout.
// A separate wrap in lines() gives the geometry for carets and hit-testing. Typed edits pass
// through replace(), where the delegate may refuse them, while setText() does not ask. Ranges
// count UTF-16 units and become byte offsets only where the UTF-8 string is cut.
std::function<void(const std::string&)>& opener() {
  static std::function<void(const std::string&)> f;
  return f;
}

}  // namespace

// Replaces the handler for the whole process. With an empty one, an allowed link opens nothing,
// yet interactWithLink() still returns true.
void setOpenUrlHandler(std::function<void(const std::string&)> handler) {
  opener() = std::move(handler);
}

TextView::TextView(const Rect& frame) : ScrollView(frame) { setBackgroundColor(Color::white()); }

// The label exists only from here on. Plain text and style set earlier are just stored, since
// refresh() returns while label_ is null, and the call at the end applies them.
void TextView::didBecomeShared() {
  ScrollView::didBecomeShared();
  label_ = make<Label>();
  label_->setNumberOfLines(0);
  // Keeps the label from taking touches that touchesEnded() has to receive.
  label_->setUserInteractionEnabled(false);
  addSubview(label_);
  refresh();
}

void TextView::setText(const std::string& text) {
  text_ = text;
  size_t n = base::utf16_length(text_);
  selected_ = {n, 0};
  refresh();
}

void TextView::setAttributedText(const AttributedString& text) {
  setText(text.string());
  // Has to follow setText(), whose refresh() can put plain text into the label.
  label_->setAttributedText(text);
}

void TextView::setFont(const Font& f) {
  font_ = f;
  refresh();
}
void TextView::setTextColor(const Color& c) {
  text_color_ = c;
  refresh();
}
void TextView::setTextAlignment(TextAlignment a) {
  alignment_ = a;
  refresh();
}
void TextView::setEditable(bool e) {
  editable_ = e;
  // editable_ is already false, so typing and deleting stop even if the delegate refuses to end
  // editing.
  if (!e && editing_) resignFirstResponder();
}
void TextView::setTextContainerInset(const EdgeInsets& e) {
  container_inset_ = e;
  refresh();
}
void TextView::setLineFragmentPadding(double p) {
  padding_ = p;
  refresh();
}
void TextView::setLineBreakMode(LineBreakMode m) {
  line_break_ = m;
  refresh();
}

void TextView::refresh() {
  if (!label_) return;
  // Attributed text stays while its string equals text_. The first edit that makes them differ
  // replaces it with plain text.
  if (!label_->hasAttributedText() || label_->attributedText().string() != text_) {
    label_->setText(text_);
  }
  label_->setFont(font_);
  label_->setTextColor(text_color_);
  label_->setTextAlignment(alignment_);
  label_->setLineBreakMode(line_break_);
  setNeedsLayout();
}

// Clamped at zero, which lines() takes as a sign not to wrap. A width of 300 with insets of 10 and
// padding of 5 on both sides leaves 270.
double TextView::containerWidth() const {
  return std::max(0.0,
                  bounds().width() - container_inset_.left - container_inset_.right - 2 * padding_);
}

// Returns at least one line, even for empty text; callers use front() and back() without checking.
std::vector<TextView::Line> TextView::lines() const {
  // Greedy word wrap of the plain text, line by line, in UTF-16 offsets.
  std::vector<Line> out;
  std::u16string u = base::to_utf16(text_);
  double width = containerWidth();
  double height = textMeasurer().measureLine("X", font_).height;
  auto measure = [&](size_t a, size_t b) {
    return textMeasurer().measureLine(base::to_utf8(u.substr(a, b - a)), font_).width;
  };
  size_t start = 0;
  double y = container_inset_.top;
  while (true) {
    // The line break belongs to no line: "ab\n" gives the ranges 0 to 2 and 3 to 3, the second
    // being the empty last line.
    size_t para_end = u.find(u'\n', start);
    if (para_end == std::u16string::npos) para_end = u.size();
    size_t line_start = start;
    do {
      size_t end = para_end;
      if (width > 0 && measure(line_start, end) > width) {
        // The last break that fits, else as many units as fit (at least one).
        size_t fit = line_start + 1;
        while (fit < end && measure(line_start, fit + 1) <= width) ++fit;
        // With 10 points a unit and a width of 40, "aa bbb" fits 4 units, and the space at index 2
        // ends the line at 3. The space must lie after line_start; an earlier one would set the
        // end at or before the start and the loop would not advance.
        size_t space = u.rfind(u' ', fit);
        end = (space != std::u16string::npos && space > line_start) ? space + 1 : fit;
      }
      // A line drawn partly with a fallback font (Han, Hangul) is taller than one of "X".
      const double h = std::max(
          height, textMeasurer()
                      .measureLine(base::to_utf8(u.substr(line_start, end - line_start)), font_)
                      .height);
      out.push_back({line_start, end, y, h});
      y += h;
      line_start = end;
    } while (line_start < para_end);
    if (para_end >= u.size()) break;
    start = para_end + 1;
  }
  return out;
}

Rect TextView::caretRectForPosition(size_t position) const {
  auto ls = lines();
  std::u16string u = base::to_utf16(text_);
  position = std::min(position, u.size());
  const Line* at = &ls.front();
  for (const auto& l : ls) {
    // The last line starting at or before the position wins, so a caret at a soft wrap stands at
    // the start of the next line.
    if (position >= l.start) at = &l;
  }
  double x = container_inset_.left + padding_ +
             textMeasurer()
                 .measureLine(base::to_utf8(u.substr(at->start, position - at->start)), font_)
                 .width;
  return {x, at->y, 2, at->height};
}

// Gives no index for a point in the margins, past a line's end or below the text, so a tap on
// blank space does not follow a link.
std::optional<size_t> TextView::characterIndexAtPoint(Point p) const {
  std::u16string u = base::to_utf16(text_);
  for (const auto& l : lines()) {
    if (p.y < l.y || p.y >= l.y + l.height) continue;
    double x = container_inset_.left + padding_;
    for (size_t i = l.start; i < l.end; ++i) {
      double w = textMeasurer().measureLine(base::to_utf8(u.substr(i, 1)), font_).width;
      if (p.x >= x && p.x < x + w) return i;
      x += w;
    }
  }
  return std::nullopt;
}

void TextView::layoutSubviews() {
  ScrollView::layoutSubviews();
  auto ls = lines();
  // Line positions include the top inset, so it is taken off here and added back in the content
  // size. With an inset of 8 and two lines of 24, 32 + 24 - 8 leaves 48.
  double text_h = ls.back().y + ls.back().height - container_inset_.top;
  // The label wraps on its own; it gets the height of every line it draws, so that a line taller
  // than planned never leaves it one line short (it would then draw that one line unwrapped).
  if (!text_.empty()) {
    TextLayoutOptions wrap;
    wrap.maxWidth = containerWidth();
    text_h =
        std::max(text_h, textMeasurer().measure(label_->attributedText(), font_, wrap).size.height);
  }
  label_->setFrame(
      {container_inset_.left + padding_, container_inset_.top, containerWidth(), text_h});
  setContentSize({bounds().width(), text_h + container_inset_.top + container_inset_.bottom});
}

void TextView::addLink(TextRange range, std::string url) {
  added_links_.push_back({range, std::move(url)});
}

std::vector<TextLink> TextView::links() const {
  // Added links come first, so in touchesEnded() they win over a detected link on the same
  // character.
  std::vector<TextLink> out = added_links_;
  if (detectors_ == kDataDetectorNone) return out;
  std::u16string u = base::to_utf16(text_);
  auto is_break = [](char16_t c) { return c == u' ' || c == u'\n' || c == u'\t'; };
  size_t i = 0;
  while (i < u.size()) {
    while (i < u.size() && is_break(u[i])) ++i;
    size_t j = i;
    while (j < u.size() && !is_break(u[j])) ++j;
    std::string word = base::to_utf8(u.substr(i, j - i));
    // Trailing punctuation closes a sentence, not the address.
    while (!word.empty() && std::string(".,;:!?)").find(word.back()) != std::string::npos) {
      word.pop_back();
    }
    // Trimming takes characters only from the end, so i is still the start of the range and only
    // the length is counted anew.
    size_t len = base::utf16_length(word);
    if (detectors_ & kDataDetectorLink) {
      if (word.rfind("http://", 0) == 0 || word.rfind("https://", 0) == 0) {
        out.push_back({{i, len}, word});
      } else if (word.rfind("www.", 0) == 0 && word.size() > 4) {
        // The scheme is added to the URL alone; the range covers just the word in the text.
        out.push_back({{i, len}, "http://" + word});
      }
    }
    if (detectors_ & kDataDetectorPhoneNumber) {
      size_t digits = 0;
      bool phone = !word.empty();
      for (char c : word) {
        // The cast is needed because bytes of non-ASCII characters can be negative as char, which
        // isdigit() does not accept.
        if (std::isdigit(static_cast<unsigned char>(c)))
          ++digits;
        else if (c != '+' && c != '-' && c != '(' && c != ')')
          phone = false;
      }
      if (phone && digits >= 7) {
        std::string number;
        for (char c : word) {
          if (std::isdigit(static_cast<unsigned char>(c)) || c == '+') number += c;
        }
        out.push_back({{i, len}, "tel:" + number});
      }
    }
    // Continues after the untrimmed word, so punctuation that was cut off is not scanned again.
    i = j;
  }
  return out;
}

bool TextView::interactWithLink(const TextLink& link) {
  if (!selectable_) return false;
  if (auto d = delegate(); d && !d->shouldInteractWithURL(*this, link.url, link.range)) {
    return false;
  }
  if (opener()) opener()(link.url);
  return true;
}

void TextView::touchesEnded(const Touches& touches) {
  if (touches.empty()) return;
  Point p = touches.front()->locationInView(this);
  // While editing, a tap is not tested against links and goes straight to the responder call.
  if (!editable_ || !editing_) {
    if (auto index = characterIndexAtPoint(p)) {
      for (const auto& link : links()) {
        if (*index >= link.range.location && *index < link.range.location + link.range.length) {
          interactWithLink(link);
          // The tap is used up even when the delegate refuses the link, so it does not start
          // editing.
          return;
        }
      }
    }
  }
  if (editable_) becomeFirstResponder();
}

void TextView::setSelectedRange(TextRange r) {
  size_t n = base::utf16_length(text_);
  r.location = std::min(r.location, n);
  // Limited by what remains after the location, which avoids adding two large numbers. In a text
  // of 5 units, {4, 10} becomes {4, 1}.
  r.length = std::min(r.length, n - r.location);
  selected_ = r;
}

bool TextView::canPerformAction(EditAction action) const {
  switch (action) {
    case EditAction::Paste:
      return editable_ && editing_ && Pasteboard::general().string().has_value();
    case EditAction::Select:
    case EditAction::SelectAll:
      return selectable_ && !text_.empty() && selected_.length == 0;
    case EditAction::Copy:
      return selectable_ && selected_.length > 0;
    case EditAction::Cut:
    case EditAction::Delete:
      return editable_ && selected_.length > 0;
  }
  return false;
}

bool TextView::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  auto d = delegate();
  if (editable_ && d && !d->shouldBeginEditing(*this)) return false;
  // Holds a reference to the view, as the delegate callbacks below may drop the last other one.
  auto keep = self();
  if (editable_) Keyboard::shared().inputWillBecomeFirstResponder();
  if (!ScrollView::becomeFirstResponder()) {
    // Closes the switch announced to the keyboard above, since the success path that reports the
    // new responder is not reached.
    if (editable_) Keyboard::shared().inputSwitchEnded();
    return false;
  }
  if (!editable_) return true;
  // Set before the delegate is told, so text inserted from didBeginEditing() is accepted.
  editing_ = true;
  if (d) d->didBeginEditing(*this);
  Keyboard::shared().inputDidBecomeFirstResponder(*this, accessory_);
  return true;
}

bool TextView::resignFirstResponder() {
  if (!isFirstResponder()) return ScrollView::resignFirstResponder();
  auto d = delegate();
  if (editing_ && d && !d->shouldEndEditing(*this)) return false;
  auto keep = self();
  ScrollView::resignFirstResponder();
  // A view that took focus without editing has no keyboard or delegate to notify.
  if (!editing_) return true;
  editing_ = false;
  if (d) d->didEndEditing(*this);
  Keyboard::shared().inputDidResign(*this);
  return true;
}

bool TextView::replace(TextRange range, const std::string& replacement) {
  size_t n = base::utf16_length(text_);
  range.location = std::min(range.location, n);
  range.length = std::min(range.length, n - range.location);
  auto d = delegate();
  // Asked with the clamped range and before anything changes, so a refusal leaves text and
  // selection as they were.
  if (d && !d->shouldChangeTextInRange(*this, range, replacement)) return false;
  size_t from = utf8OffsetOfUnits(text_, range.location);
  size_t to = utf8OffsetOfUnits(text_, range.location + range.length);
  text_ = text_.substr(0, from) + replacement + text_.substr(to);
  // The caret goes after the inserted text: replacing {1, 2} of "abcd" with "xyz" gives "axyzd"
  // and the caret at 4.
  selected_ = {range.location + base::utf16_length(replacement), 0};
  refresh();
  auto keep = self();
  if (d) d->didChange(*this);
  return true;
}

void TextView::insertText(const std::string& text) {
  if (!editing_ || !editable_) return;
  replace(selected_, text);
}

void TextView::deleteBackward() {
  if (!editing_ || !editable_) return;
  TextRange r = selected_;
  if (r.length == 0) {
    // At the start of the text there is nothing to remove and the delegate is not asked. Past this
    // check the text before the caret is not empty, so size() - 1 cannot wrap around.
    if (r.location == 0) return;
    std::string before = text_.substr(0, utf8OffsetOfUnits(text_, r.location));
    size_t i = before.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(before[i]) & 0xC0) == 0x80) --i;
    // The loop has stepped back over UTF-8 continuation bytes to the lead byte of the last
    // character. An emoji of four bytes counts as two units here, so with the caret at 3 the range
    // becomes {1, 2} and no half of a surrogate pair is left.
    size_t last = base::utf16_length(std::string_view(before).substr(i));
    r = {r.location - last, last};
  }
  replace(r, "");
}

}  // namespace ui
