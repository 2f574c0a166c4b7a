// Attributed text runs and range edits.
#include "platform/ui/attributed_string.h"

#include "platform/base/utf16.h"

namespace ui {

// An empty optional, LineStyle::None and a kern of 0 all count as "not set". Merging can therefore
// add or change an attribute but cannot clear one: kern 0 merged over kern 2 leaves 2.
void TextAttributes::merge(const TextAttributes& o) {
  if (o.font) font = o.font;
  if (o.color) color = o.color;
  if (o.backgroundColor) backgroundColor = o.backgroundColor;
  if (o.underline != LineStyle::None) underline = o.underline;
  if (o.strikethrough != LineStyle::None) strikethrough = o.strikethrough;
  if (o.paragraph) paragraph = o.paragraph;
  if (o.kern != 0) kern = o.kern;
}

AttributedString::AttributedString(std::string text, TextAttributes attributes) {
  append(std::move(text), std::move(attributes));
}

AttributedString AttributedString::withAttachment(TextAttachment attachment,
                                                  TextAttributes attributes) {
  AttributedString s;
  // The placeholder is three bytes in UTF-8 but one UTF-16 unit, so an attachment takes up exactly
  // one position in ranges and in length().
  s.runs_.push_back({"\xEF\xBF\xBC", std::move(attributes), std::move(attachment)});
  return s;
}

AttributedString& AttributedString::append(const AttributedString& other) {
  runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
  return *this;
}

AttributedString& AttributedString::append(std::string text, TextAttributes attributes) {
  // Empty text adds no run, which keeps empty() true for a string built from "".
  if (!text.empty()) runs_.push_back({std::move(text), std::move(attributes), std::nullopt});
  return *this;
}

// Cuts the run that has `unit` strictly inside it; a unit on a run boundary or past the end
// changes nothing. Both halves keep the attributes: "hello" cut at 2 becomes "he" and "llo".
void AttributedString::splitAt(size_t unit) {
  size_t pos = 0;
  for (size_t i = 0; i < runs_.size(); ++i) {
    size_t len = base::utf16_length(runs_[i].text);
    if (unit > pos && unit < pos + len && !runs_[i].attachment) {
      std::u16string u = base::to_utf16(runs_[i].text);
      Run tail = runs_[i];
      runs_[i].text = base::to_utf8(u.substr(0, unit - pos));
      tail.text = base::to_utf8(u.substr(unit - pos));
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
      return;
    }
    pos += len;
  }
}

AttributedString& AttributedString::addAttributes(const TextAttributes& attributes, size_t start,
                                                  size_t length) {
  size_t end = start + length;
  // Cutting at both ends first leaves each text run wholly inside or outside the range, so the
  // loop can test whole runs. For "hello" with start 1 and length 3 the runs are "h", "ell" and
  // "o", and only "ell" is merged. A range reaching past the end covers what text there is.
  splitAt(start);
  splitAt(end);
  size_t pos = 0;
  for (Run& r : runs_) {
    size_t len = base::utf16_length(r.text);
    if (pos >= start && pos + len <= end && len > 0) r.attributes.merge(attributes);
    pos += len;
  }
  return *this;
}

std::string AttributedString::string() const {
  std::string out;
  for (const Run& r : runs_) out += r.text;
  return out;
}

size_t AttributedString::length() const {
  size_t n = 0;
  for (const Run& r : runs_) n += base::utf16_length(r.text);
  return n;
}

std::optional<ParagraphStyle> AttributedString::paragraphStyle() const {
  for (const Run& r : runs_) {
    if (r.attributes.paragraph) return r.attributes.paragraph;
  }
  return std::nullopt;
}

}  // namespace ui
