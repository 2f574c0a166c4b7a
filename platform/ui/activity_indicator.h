// Activity indicators: a ring of twelve spokes in the indicator's colour that turns while
// animating (a repeating rotation of the spoke layer), hidden when stopped unless told otherwise.
#pragma once

#include <optional>

#include "platform/ui/view.h"

namespace ui {

enum class ActivityIndicatorStyle { Medium, Large, Gray, White, WhiteLarge };

class ActivityIndicatorView : public View {
 public:
  explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::Medium);

  ActivityIndicatorStyle style() const { return style_; }
  void setStyle(ActivityIndicatorStyle s);
  Color color() const;
  void setColor(std::optional<Color> c);
  bool hidesWhenStopped() const { return hides_when_stopped_; }
  void setHidesWhenStopped(bool h);

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }

  Size sizeThatFits(Size) const override;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;

 private:
  void build();
  ActivityIndicatorStyle style_;
  std::optional<Color> color_;
  bool hides_when_stopped_ = true;
  bool animating_ = false;
  std::shared_ptr<Layer> spokes_;
};

}  // namespace ui
