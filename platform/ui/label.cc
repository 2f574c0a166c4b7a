// Label text, sizing and font fitting.
#include "platform/ui/label.h"

#include <algorithm>
#include <cmath>

namespace ui {

// Keeps a label's text and style and answers how large the text is, in which font it is drawn and
// where. Text lives in two forms: setText drops the attributed one, and setAttributedText
// refreshes the plain one too, so the checks for empty text can rely on text_ alone. Measuring
// goes through the text measurer with options from optionsFor. textRectForBounds uses the possibly
// shrunk font from displayFont, while sizeThatFits measures with the label's full-size font.
Label::Label(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }
Label::Label(const Rect& frame, std::shared_ptr<Layer> backing) : View(frame, std::move(backing)) {
  setUserInteractionEnabled(false);
}

void Label::setText(const std::string& text) {
  text_ = text;
  attributed_.reset();
  setNeedsDisplay();
}

AttributedString Label::attributedText() const {
  if (attributed_) return *attributed_;
  // Built on each call from the current font and colour, so later style changes show up without
  // setting the text again.
  TextAttributes a;
  a.font = font_;
  a.color = text_color_;
  return AttributedString(text_, a);
}

void Label::setAttributedText(const AttributedString& text) {
  attributed_ = text;
  text_ = text.string();
  setNeedsDisplay();
}

void Label::setFont(const Font& f) {
  font_ = f;
  setNeedsDisplay();
}
void Label::setTextColor(const Color& c) {
  text_color_ = c;
  setNeedsDisplay();
}
void Label::setTextAlignment(TextAlignment a) {
  alignment_ = a;
  setNeedsDisplay();
}
void Label::setNumberOfLines(int n) {
  lines_ = std::max(0, n);
  setNeedsDisplay();
}
void Label::setLineBreakMode(LineBreakMode m) {
  line_break_ = m;
  setNeedsDisplay();
}
void Label::setAdjustsFontSizeToFitWidth(bool a) {
  adjusts_ = a;
  setNeedsDisplay();
}
void Label::setMinimumScaleFactor(double s) {
  minimum_scale_ = std::clamp(s, 0.0, 1.0);
  setNeedsDisplay();
}
void Label::setEnabled(bool e) {
  enabled_ = e;
  setNeedsDisplay();
}

TextLayoutOptions Label::optionsFor(double width, int lines) const {
  TextLayoutOptions o;
  o.maxLines = lines;
  // A single line never wraps; the mode only decides how it is cut.
  o.lineBreak = lines == 1 ? line_break_
                           : (line_break_ == LineBreakMode::CharWrap ? LineBreakMode::CharWrap
                                                                     : LineBreakMode::WordWrap);
  // A width of zero or less leaves maxWidth unset; sizeThatFits and displayFont pass 0 to get the
  // unwrapped width.
  if (width > 0) o.maxWidth = width;
  return o;
}

Size Label::sizeThatFits(Size size) const {
  if (text_.empty()) return {0, 0};
  // One line is as wide as its text; more lines wrap at the given width.
  double width = lines_ == 1 ? 0 : size.width;
  TextLayoutResult r = textMeasurer().measure(attributedText(), font_, optionsFor(width, lines_));
  // Rounded up so that a frame of this size is not a fraction too small: a height of 19.2 becomes
  // 20.
  return {std::ceil(r.size.width), std::ceil(r.size.height)};
}

Font Label::displayFont() const {
  if (!adjusts_ || lines_ != 1 || text_.empty() || bounds().width() <= 0) return font_;
  Size natural = textMeasurer().measure(attributedText(), font_, optionsFor(0, 1)).size;
  if (natural.width <= bounds().width()) return font_;
  double scale = bounds().width() / natural.width;
  // Text 200 wide in a label 100 wide scales by 0.5; a minimum of 0.8 raises that, so size 10
  // becomes 8 and the text is still too wide.
  if (minimum_scale_ > 0) scale = std::max(scale, minimum_scale_);
  return font_.withSize(font_.size() * scale);
}

Rect Label::textRectForBounds(const Rect& b, int numberOfLines) const {
  if (text_.empty()) return {b.x(), b.midY(), 0, 0};
  Font f = displayFont();
  AttributedString s = attributedText();
  // Plain text is rebuilt in the fitted font, because attributedText() carries the full-size one.
  // Attributed text keeps the fonts of its own runs.
  if (!attributed_) {
    TextAttributes a;
    a.font = f;
    s = AttributedString(text_, a);
  }
  TextLayoutResult r = textMeasurer().measure(s, f, optionsFor(b.width(), numberOfLines));
  // Capping the height at that of the bounds keeps the centring offset below from going negative.
  double h = std::min(r.size.height, b.height());
  return {b.x(), b.y() + (b.height() - h) / 2, b.width(), h};
}

}  // namespace ui
