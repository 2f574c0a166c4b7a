/*
 * Derives keys and digests from text, reads a small part of HTML into attributed text, styles text
 * by segments, and reads numbers and URLs. For HTML, `fromHtml` first checks the encoding, then a
 * reader walks the input once and gathers characters until a tag changes the style; the gathered
 * run is then written with the style that applied up to that point. Markup the reader can't make
 * sense of is mostly kept as text or ignored. A text that gives no URL yields an empty one.
 */
#include "app/foundation/string_additions.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "platform/base/digest.h"
#include "platform/base/utf16.h"
#include "platform/ui/font.h"

namespace {

// Spelled out as ranges so that the result does not depend on the locale and bytes from 0x80 up
// never count.
bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The 13 characters the URL reading encodes; everything else passes as written.
bool url_encoded(unsigned char c) {
  static constexpr char kSet[] = "\"#+<>[\\]^`{|}";
  // Bytes from 0x80 up are encoded too, so é, stored as C3 A9, becomes %C3%A9. The zero test is
  // needed because strchr also finds the terminating zero of the set.
  return c >= 0x80 || (c != 0 && std::strchr(kSet, c) != nullptr);
}

// The result has the same length as the input, so a position found in the lowered copy is valid in
// the original; `tag_attribute` depends on that. The cast is needed because tolower is undefined
// for negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ---- HTML ----

constexpr double kHtmlFontSize = 12;

// Counters instead of flags let tags nest: after two opening b tags, one closing tag leaves the
// text bold. `colors` is a stack whose last entry is the current colour.
struct HtmlStyle {
  int bold = 0, italic = 0, underline = 0, strike = 0;
  std::vector<ui::Color> colors;
};

std::optional<ui::Color> parse_css_color(std::string_view value) {
  std::string v = lower(base::trim(value));
  static const std::pair<const char*, uint32_t> kNamed[] = {
      {"black", 0x000000},  {"white", 0xFFFFFF},  {"red", 0xFF0000},  {"green", 0x008000},
      {"blue", 0x0000FF},   {"gray", 0x808080},   {"grey", 0x808080}, {"yellow", 0xFFFF00},
      {"orange", 0xFFA500}, {"purple", 0x800080}, {"pink", 0xFFC0CB}, {"silver", 0xC0C0C0}};
  for (const auto& [name, rgb] : kNamed) {
    if (v == name) return VLColorRGB(rgb);
  }
  // Length and digits are checked first, so the conversion can neither throw nor accept a sign.
  if (v.size() == 7 && v[0] == '#' &&
      v.find_first_not_of("0123456789abcdef", 1) == std::string::npos) {
    return VLColorRGB(static_cast<uint32_t>(std::stoul(v.substr(1), nullptr, 16)));
  }
  if (v.size() == 4 && v[0] == '#' &&
      v.find_first_not_of("0123456789abcdef", 1) == std::string::npos) {
    uint32_t rgb = 0;
    for (int i = 1; i <= 3; ++i) {
      uint32_t d = static_cast<uint32_t>(std::stoul(v.substr(i, 1), nullptr, 16));
      // Multiplying by 17 doubles a hex digit: #f80 gives 0xFF, 0x88 and 0x00, which is 0xFF8800.
      rgb = (rgb << 8) | (d * 17);
    }
    return VLColorRGB(rgb);
  }
  return std::nullopt;
}

// The value of attribute `name` inside a start tag's text.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name) {
  std::string low = lower(tag);
  size_t pos = 0;
  while ((pos = low.find(name, pos)) != std::string::npos) {
    // The name must follow white space, so the "color" inside "bgcolor" or "data-color" is passed
    // over.
    bool starts = pos > 0 && std::isspace(static_cast<unsigned char>(low[pos - 1]));
    size_t eq = low.find_first_not_of(" \t\n", pos + name.size());
    if (!starts || eq == std::string::npos || low[eq] != '=') {
      pos += name.size();
      continue;
    }
    size_t start = low.find_first_not_of(" \t\n", eq + 1);
    if (start == std::string::npos) return std::nullopt;
    // From here on the value is cut from the original tag and not the lowered copy, so its letter
    // case survives.
    char quote = tag[start];
    if (quote == '"' || quote == '\'') {
      size_t end = tag.find(quote, start + 1);
      // A quote that is never closed takes the rest of the tag as the value.
      if (end == std::string::npos) end = tag.size();
      return std::string(tag.substr(start + 1, end - start - 1));
    }
    size_t end = tag.find_first_of(" \t\n>", start);
    if (end == std::string::npos) end = tag.size();
    return std::string(tag.substr(start, end - start));
  }
  return std::nullopt;
}

std::optional<ui::Color> tag_color(std::string_view tag) {
  // A color attribute settles the matter even when its value can't be read; the style attribute is
  // then not consulted.
  if (auto c = tag_attribute(tag, "color")) return parse_css_color(*c);
  if (auto style = tag_attribute(tag, "style")) {
    std::string low = lower(*style);
    size_t pos = 0;
    while ((pos = low.find("color", pos)) != std::string::npos) {
      // The property has to start the style, or follow a semicolon or white space, which rules out
      // "background-color".
      bool own =
          pos == 0 || low[pos - 1] == ';' || std::isspace(static_cast<unsigned char>(low[pos - 1]));
      size_t colon = low.find_first_not_of(" ", pos + 5);
      if (own && colon != std::string::npos && low[colon] == ':') {
        size_t end = low.find(';', colon);
        // The first declaration that qualifies decides, and its value runs to the next semicolon
        // or to the end of the style.
        return parse_css_color(std::string_view(low).substr(
            colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1));
      }
      pos += 5;
    }
  }
  return std::nullopt;
}

void append_utf8(std::string& out, uint32_t cp) {
  // Zero, surrogate halves and values past the Unicode range become the replacement character, so
  // a numeric entity can't put an invalid sequence into the output.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  base::append_utf8(out, static_cast<char32_t>(cp));
}

// An entity at `html[i]` ('&'); appends what it stands for and answers the bytes it took, or 0
// when it is not one (the "&" is then text).
size_t decode_entity(std::string_view html, size_t i, std::string& out) {
  size_t semi = html.find(';', i);
  // The semicolon must be within 10 bytes, so a lone "&" does not pair up with one much further on
  // in the text.
  if (semi == std::string::npos || semi - i > 10) return 0;
  std::string_view name = html.substr(i + 1, semi - i - 1);
  // Names are matched with their case. The non-breaking space is written as U+00A0, which the
  // white-space collapsing does not touch, so it survives in runs.
  static const std::pair<const char*, uint32_t> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  for (const auto& [n, cp] : kNamed) {
    if (name == n) {
      append_utf8(out, cp);
      return semi - i + 1;
    }
  }
  if (name.size() >= 2 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string digits(name.substr(hex ? 2 : 1));
    // Seven digits at most keep the value within 32 bits. For "&#x41;" the digits are "41", the
    // character is "A" and the answer is 6 bytes.
    if (digits.empty() || digits.size() > 7 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string::npos) {
      return 0;
    }
    append_utf8(out, static_cast<uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10)));
    return semi - i + 1;
  }
  return 0;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes are expected. A
    // continuation byte in first place gives 0 and fails, as does a sequence cut off by the end.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

// Holds only a view of the input, which must outlive the reader. One object serves one read, since
// the position-dependent state is not cleared afterwards.
class HtmlReader {
 public:
  explicit HtmlReader(std::string_view html) : html_(html) {}

  ui::AttributedString read() {
    size_t i = 0;
    while (i < html_.size()) {
      char c = html_[i];
      if (c == '<') {
        i = tag(i);
      } else if (c == '&') {
        std::string decoded;
        size_t used = decode_entity(html_, i, decoded);
        if (used == 0) {
          // The ampersand is written alone and the walk moves on by one byte, so what follows it
          // is read as ordinary input.
          text("&");
          i += 1;
        } else {
          // Decoded characters go straight to the text, so "&lt;b&gt;" shows as "<b>" and is never
          // taken for a tag.
          text(decoded);
          i += used;
        }
      } else {
        size_t end = html_.find_first_of("<&", i);
        if (end == std::string::npos) end = html_.size();
        text(html_.substr(i, end - i));
        i = end;
      }
    }
    // The last run has no style change after it, so it must be written out here.
    flush();
    return out_;
  }

 private:
  // White space collapses to one space, as a browser lays text out.
  void text(std::string_view s) {
    if (skip_depth_ > 0) return;
    for (char c : s) {
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        // White space is dropped at the very start, after a space and after a line break. `last_`
        // outlives a flush, so a space that ends one style run also swallows one that begins the
        // next.
        if (last_ == 0 || last_ == ' ' || last_ == '\n') continue;
        c = ' ';
      }
      pending_.push_back(c);
      last_ = c;
    }
  }

  void line_break() {
    if (skip_depth_ > 0) return;
    // Removes the space left before the break; setting `last_` below takes care of the white space
    // after it.
    if (!pending_.empty() && pending_.back() == ' ') pending_.pop_back();
    pending_.push_back('\n');
    last_ = '\n';
  }

  // A block starts on a line of its own.
  void paragraph_break() {
    // Nothing happens at the start of the text or of a line, so a closing p followed by an opening
    // p gives one line feed and not two.
    if (last_ != 0 && last_ != '\n') line_break();
  }

  void flush() {
    if (pending_.empty()) return;
    ui::TextAttributes a;
    ui::FontWeight weight = style_.bold > 0 ? ui::FontWeight::Bold : ui::FontWeight::Regular;
    a.font = style_.italic > 0 ? ui::Font::italic(kHtmlFontSize, weight)
                               : ui::Font::system(kHtmlFontSize, weight);
    a.color = style_.colors.empty() ? ui::Color::black() : style_.colors.back();
    if (style_.underline > 0) a.underline = ui::LineStyle::Single;
    if (style_.strike > 0) a.strikethrough = ui::LineStyle::Single;
    out_.append(std::move(pending_), a);
    // A moved-from string has no guaranteed content, so it is emptied explicitly before the next
    // run is gathered.
    pending_.clear();
  }

  size_t tag(size_t i) {
    // Comments are recognised before the search for ">", because a comment may contain that
    // character. One that is never closed swallows the rest of the input.
    if (html_.compare(i, 4, "<!--") == 0) {
      size_t end = html_.find("-->", i + 4);
      return end == std::string::npos ? html_.size() : end + 3;
    }
    size_t end = html_.find('>', i);
    if (end == std::string::npos) {
      // With no ">" left, the "<" was only text, so "a < b" comes out whole.
      text(html_.substr(i));
      return html_.size();
    }
    std::string_view body = html_.substr(i + 1, end - i - 1);
    bool closing = !body.empty() && body[0] == '/';
    if (closing) body.remove_prefix(1);
    // A slash also ends the name, so "br/" is read as "br".
    size_t name_end = body.find_first_of(" \t\n/");
    std::string name = lower(body.substr(0, name_end));
    handle(name, body, closing);
    return end + 1;
  }

  void handle(const std::string& name, std::string_view body, bool closing) {
    if (name == "script" || name == "style" || name == "head" || name == "title") {
      // The depth counts nested skipped elements: a title inside a head raises it to 2, and text
      // returns once both are closed. A stray closing tag can't take it below zero.
      skip_depth_ += closing ? (skip_depth_ > 0 ? -1 : 0) : 1;
      return;
    }
    if (skip_depth_ > 0) return;
    if (name == "br") {
      line_break();
      return;
    }
    // Opening and closing tags both come through here, so a block is separated on both sides.
    // Headings then go on to the bold branch below.
    if (name == "p" || name == "div" || name == "li" || name == "tr" ||
        (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
      paragraph_break();
    }
    int delta = closing ? -1 : 1;
    auto adjust = [&](int& counter) {
      // The gathered text must be written before the counter changes, or it would take on the
      // style of what follows it.
      flush();
      counter = std::max(0, counter + delta);
    };
    if (name == "b" || name == "strong" ||
        (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
      adjust(style_.bold);
    } else if (name == "i" || name == "em") {
      adjust(style_.italic);
    } else if (name == "u") {
      adjust(style_.underline);
    } else if (name == "s" || name == "strike" || name == "del") {
      adjust(style_.strike);
    } else if (name == "font" || name == "span") {
      flush();
      if (closing) {
        if (!colour_stack_.empty()) {
          // The stack records for each open font or span whether it added a colour, so closing a
          // plain span inside a red font leaves the red in force.
          if (colour_stack_.back()) style_.colors.pop_back();
          colour_stack_.pop_back();
        }
      } else {
        auto c = tag_color(body);
        if (c) style_.colors.push_back(*c);
        // Recorded even when no colour was found, so that the matching closing tag removes exactly
        // its own entry.
        colour_stack_.push_back(c.has_value());
      }
    }
  }

  std::string_view html_;
  ui::AttributedString out_;
  std::string pending_;
  HtmlStyle style_;
  std::vector<bool> colour_stack_;
  int skip_depth_ = 0;
  char last_ = 0;  // the last character written, 0 before any
};

ui::Font segment_font(int64_t kind, double size) {
  switch (kind) {
    case 1:
      return ui::Font::italic(size);
    case 2:
      return ui::Font::bold(size);
    default:
      return ui::Font::system(size);
  }
}

}  // namespace

// Computes no MD5 digest. The key is made of the ASCII letters and digits found between the first
// 20 and the last 10 bytes, so those outer bytes play no part; 31 bytes leave just the one at
// index 20. Shorter texts, and those with no letter or digit in that range, use the SHA-1 digest.
std::string md5(std::string_view text) {
  const size_t n = text.size();
  std::string key;
  // This test also keeps the unsigned `n - 10` from wrapping around on short texts.
  if (n > 30) {
    for (size_t i = 20; i < n - 10; ++i) {
      if (is_ascii_alnum(static_cast<unsigned char>(text[i]))) key.push_back(text[i]);
    }
  }
  return key.empty() ? toSHA1(text) : key;
}

const std::string& VLKeyedText::md5() const {
  // The global qualifier is needed because the method hides the free function of the same name.
  // The key is worked out at the first call and reused.
  if (!key_) key_ = ::md5(text_);
  return *key_;
}

std::string toMD5(std::string_view text) { return base::md5_hex(text); }

std::string toSHA1(std::string_view text) { return base::sha1_hex(text); }

std::optional<ui::AttributedString> fromHtml(std::string_view html) {
  // Invalid UTF-8 gives no result at all, whereas an empty text gives an empty attributed string.
  if (!valid_utf8(html)) return std::nullopt;
  return HtmlReader(html).read();
}

ui::AttributedString fromImage(std::shared_ptr<ui::Image> image, const ui::Rect& bounds) {
  return ui::AttributedString::withAttachment(ui::TextAttachment{std::move(image), bounds});
}

// Applies segment k's style to the next `lengths[k]` units of the text. The style lists may be
// shorter than the lengths, and text beyond the last segment keeps its default attributes.
ui::AttributedString attribute(std::string_view text, const std::vector<int64_t>& lengths,
                               const std::vector<int64_t>& types, const std::vector<double>& fonts,
                               const std::vector<ui::Color>& colors) {
  ui::AttributedString out{std::string(text)};
  const size_t total = out.length();
  size_t position = 0;
  for (size_t k = 0; k < lengths.size() && position < total; ++k) {
    // Negative lengths count as 0 and long ones are cut to what is left, so `position` never
    // passes the end: a text of length 10 with lengths 4 and 20 gets segments of 4 and 6.
    const size_t length =
        std::min(static_cast<size_t>(std::max<int64_t>(lengths[k], 0)), total - position);
    ui::TextAttributes a;
    if (k < fonts.size())
      a.font = segment_font(k < types.size() ? types[k] : 0, VLScaled(fonts[k]));
    if (k < colors.size()) a.color = colors[k];
    if (length > 0) out.addAttributes(a, position, length);
    position += length;
  }
  return out;
}

ui::AttributedString attribute(std::string_view text, const std::vector<int64_t>& lengths,
                               const std::vector<int64_t>& types, const std::vector<double>& fonts,
                               const std::vector<uint32_t>& values) {
  std::vector<ui::Color> colors;
  colors.reserve(values.size());
  for (uint32_t v : values) colors.push_back(VLColorRGB(v));
  return attribute(text, lengths, types, fonts, colors);
}

// Gives the number 1 or 0, not the character "1" or "0".
char charValue(std::string_view text) { return base::integer_value(text) != 0 ? 1 : 0; }

unsigned long long unsignedLongLongValue(std::string_view text) {
  // A negative reading wraps around: -1 becomes 18446744073709551615.
  return static_cast<unsigned long long>(base::integer_value(text));
}

net::Url nowURLWithString(std::string_view text) {
  if (text.empty()) return net::Url();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The percent sign is not in the set, so text that is already encoded, such as "a%20b", is not
    // encoded a second time.
    if (url_encoded(c)) {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0xF]);
    } else {
      encoded.push_back(ch);
    }
  }
  // A text that doesn't parse gives the same empty URL as an empty text, so the caller can't tell
  // the two apart.
  return net::Url::parse(encoded).value_or(net::Url());
}

net::Url nowURLWithString(const std::optional<std::string>& text) {
  return text ? nowURLWithString(std::string_view(*text)) : net::Url();
}
