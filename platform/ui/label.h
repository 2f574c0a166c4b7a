// A label: plain or attributed text in a font and colour, aligned, on a number of lines, cut by
// the line break mode, optionally shrinking its font to fit its width.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/attributed_string.h"
#include "platform/ui/text_measure.h"
#include "platform/ui/view.h"

namespace ui {

class Label : public View {
 public:
  explicit Label(const Rect& frame = {});
  Label(const Rect& frame, std::shared_ptr<Layer> backing);

  const std::string& text() const { return text_; }
  virtual void setText(const std::string& text);
  // The attributed text when one was set, else the text in the label's own attributes.
  AttributedString attributedText() const;
  void setAttributedText(const AttributedString& text);
  bool hasAttributedText() const { return attributed_.has_value(); }

  const Font& font() const { return font_; }
  void setFont(const Font& f);
  const Color& textColor() const { return text_color_; }
  void setTextColor(const Color& c);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a);
  // 0: as many as the text needs.
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n);
  LineBreakMode lineBreakMode() const { return line_break_; }
  void setLineBreakMode(LineBreakMode m);
  bool adjustsFontSizeToFitWidth() const { return adjusts_; }
  void setAdjustsFontSizeToFitWidth(bool a);
  double minimumScaleFactor() const { return minimum_scale_; }
  void setMinimumScaleFactor(double s);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e);

  Size sizeThatFits(Size size) const override;
  // The font the text is drawn in: shrunk to fit the width when allowed (never below the
  // minimum scale factor), else the label's font.
  Font displayFont() const;
  // Where the text is drawn: its measured height centred vertically in the bounds.
  virtual Rect textRectForBounds(const Rect& bounds, int numberOfLines) const;
  Rect textRect() const { return textRectForBounds(bounds(), lines_); }

 private:
  TextLayoutOptions optionsFor(double width, int lines) const;

  std::string text_;
  std::optional<AttributedString> attributed_;
  Font font_ = Font::system(17);
  Color text_color_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Natural;
  int lines_ = 1;
  LineBreakMode line_break_ = LineBreakMode::TruncateTail;
  bool adjusts_ = false;
  double minimum_scale_ = 0;
  bool enabled_ = true;
};

}  // namespace ui
