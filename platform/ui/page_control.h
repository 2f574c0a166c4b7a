// Page controls: a row of dots, the current page's in its own colour. A tap right of the current
// dot moves one page on, left of it one page back, and sends value-changed.
#pragma once

#include <optional>
#include <vector>

#include "platform/ui/control.h"

namespace ui {

class PageControl : public Control {
 public:
  static constexpr double kDot = 7;
  static constexpr double kSpacing = 9;
  explicit PageControl(const Rect& frame = {});

  int64_t numberOfPages() const { return pages_; }
  void setNumberOfPages(int64_t n);
  int64_t currentPage() const { return current_; }
  void setCurrentPage(int64_t p);
  bool hidesForSinglePage() const { return hides_single_; }
  void setHidesForSinglePage(bool h);
  Color pageIndicatorTintColor() const { return tint_.value_or(Color::white(1, 0.3)); }
  void setPageIndicatorTintColor(std::optional<Color> c);
  Color currentPageIndicatorTintColor() const { return current_tint_.value_or(Color::white()); }
  void setCurrentPageIndicatorTintColor(std::optional<Color> c);
  const std::vector<std::shared_ptr<View>>& dots() const { return dots_; }

  Size sizeForNumberOfPages(int64_t n) const;
  Size sizeThatFits(Size) const override { return sizeForNumberOfPages(pages_); }
  void layoutSubviews() override;
  void touchesEnded(const Touches& touches) override;

 private:
  void rebuild();
  void paint();
  int64_t pages_ = 0, current_ = 0;
  bool hides_single_ = false;
  std::optional<Color> tint_, current_tint_;
  std::vector<std::shared_ptr<View>> dots_;
};

}  // namespace ui
