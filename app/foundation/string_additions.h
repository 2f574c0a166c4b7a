// Operations the app adds to texts, records and URLs: the image cache key of a link, MD5 and
// SHA-1 in hex, styled text from HTML, from an image or segment by segment, the number
// readings record filling asks of texts, the record parser and copy, and the tolerant
// URL-from-text that every link of the app goes through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"
#include "platform/base/record.h"
#include "platform/net/url.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

// The image cache key of a link: the letters and digits of its UTF-8 bytes from position 20 up
// to 10 before the end; when that holds none (30 bytes or fewer, or no letter or digit there),
// the SHA-1 of the text.
std::string md5(std::string_view text);

// A text that keeps its cache key once computed (or set).
class VLKeyedText {
 public:
  explicit VLKeyedText(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  const std::string& md5() const;
  void setMd5(std::string key) { key_ = std::move(key); }

 private:
  std::string text_;
  mutable std::optional<std::string> key_;
};

std::string toMD5(std::string_view text);   // 32 lower-case hex digits of the UTF-8 bytes
std::string toSHA1(std::string_view text);  // 40 lower-case hex digits

// The text read as an HTML document: paragraphs and line breaks, bold, italic, underline,
// strike-through and colours of <font color> or a style's "color"; nothing for bytes that
// are not UTF-8.
std::optional<ui::AttributedString> fromHtml(std::string_view html);
// A styled text holding only `image` as an attachment with `bounds`.
ui::AttributedString fromImage(std::shared_ptr<ui::Image> image, const ui::Rect& bounds);

// Font kinds of attribute(): 0 system, 1 italic system, 2 bold system.
// The text styled segment by segment: segment k is lengths[k] UTF-16 units long, with a font of
// kind types[k] and design size fonts[k] (scaled to the screen) and the colour colors[k].
// Segments past the end of the text are cut at the end.
ui::AttributedString attribute(std::string_view text, const std::vector<int64_t>& lengths,
                               const std::vector<int64_t>& types, const std::vector<double>& fonts,
                               const std::vector<ui::Color>& colors);
// The same with colours as 0xRRGGBB numbers.
ui::AttributedString attribute(std::string_view text, const std::vector<int64_t>& lengths,
                               const std::vector<int64_t>& types, const std::vector<double>& fonts,
                               const std::vector<uint32_t>& values);

// 1 when the text's integer value is not 0, else 0 (a single-byte field filled from text).
char charValue(std::string_view text);
// The text's signed 64-bit integer value, as an unsigned field takes it.
unsigned long long unsignedLongLongValue(std::string_view text);

// `parser:` — one record per dictionary of the array, filled by key; other elements skipped.
template <class R>
std::vector<R> parser(const base::Json& array) {
  return R::table().parse(array);
}

// `vl_copyModel:` — a new record with every field of `from` copied by key.
template <class R>
R vl_copyModel(const R& from) {
  R to{};
  R::table().copy(from, to);
  return to;
}

// `nowURLWithString:` — percent-encodes " # + < > [ \ ] ^ ` { | } (and bytes beyond ASCII),
// leaves everything else (spaces and "%" included) as it is, and parses the result. Never
// fails: an empty or unparsable text gives the empty URL.
net::Url nowURLWithString(std::string_view text);
// The same with nothing for nothing.
net::Url nowURLWithString(const std::optional<std::string>& text);
inline net::Url nowURLWithString(const std::string& text) {
  return nowURLWithString(std::string_view(text));
}
inline net::Url nowURLWithString(const char* text) {
  return text ? nowURLWithString(std::string_view(text)) : net::Url();
}
