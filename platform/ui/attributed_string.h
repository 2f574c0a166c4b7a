// Text with attributes over ranges: fonts, colours, underline, strikethrough, paragraph style and
// inline image attachments. Ranges count UTF-16 units, as the app's text limits do.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

namespace ui {

class Image;

enum class TextAlignment { Natural, Left, Center, Right, Justified };
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };
enum class LineStyle { None, Single, Thick, Double };

struct ParagraphStyle {
  double lineSpacing = 0;  // extra points between lines
  TextAlignment alignment = TextAlignment::Natural;
  LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
  double firstLineHeadIndent = 0;
  double headIndent = 0;
  bool operator==(const ParagraphStyle&) const = default;
};

struct TextAttributes {
  std::optional<Font> font;
  std::optional<Color> color;
  std::optional<Color> backgroundColor;
  LineStyle underline = LineStyle::None;
  LineStyle strikethrough = LineStyle::None;
  std::optional<ParagraphStyle> paragraph;
  double kern = 0;
  // Later attributes win where they are set.
  void merge(const TextAttributes& over);
  bool operator==(const TextAttributes&) const = default;
};

// An inline image; its bounds' origin y shifts it from the baseline.
struct TextAttachment {
  std::shared_ptr<Image> image;
  Rect bounds;
  bool operator==(const TextAttachment&) const = default;
};

class AttributedString {
 public:
  struct Run {
    std::string text;  // UTF-8; an attachment run holds U+FFFC
    TextAttributes attributes;
    std::optional<TextAttachment> attachment;
    bool operator==(const Run&) const = default;
  };

  AttributedString() = default;
  explicit AttributedString(std::string text, TextAttributes attributes = {});
  static AttributedString withAttachment(TextAttachment attachment, TextAttributes attributes = {});

  AttributedString& append(const AttributedString& other);
  AttributedString& append(std::string text, TextAttributes attributes = {});
  // Adds (merges) attributes over [start, start + length) in UTF-16 units, splitting runs.
  AttributedString& addAttributes(const TextAttributes& attributes, size_t start, size_t length);

  std::string string() const;
  size_t length() const;  // UTF-16 units
  bool empty() const { return runs_.empty(); }
  const std::vector<Run>& runs() const { return runs_; }
  // The paragraph style of the first run that has one.
  std::optional<ParagraphStyle> paragraphStyle() const;

  bool operator==(const AttributedString&) const = default;

 private:
  void splitAt(size_t unit);
  std::vector<Run> runs_;
};

}  // namespace ui
