// An on/off switch of the platform's natural size (51 × 31): a rounded track that takes the on
// colour when on and a white knob that moves to the right, both plain subviews so a renderer
// draws them. A tap flips it and sends value-changed.
#pragma once

#include <optional>

#include "platform/ui/control.h"

namespace ui {

class Switch : public Control {
 public:
  static constexpr Size kSize{51, 31};
  // The origin of `frame` is kept; the size is always the natural one.
  explicit Switch(const Rect& frame = {});

  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);
  Color onTintColor() const { return on_tint_.value_or(Color::rgb(0x34C759)); }
  void setOnTintColor(std::optional<Color> c);
  Color thumbTintColor() const { return thumb_tint_.value_or(Color::white()); }
  void setThumbTintColor(std::optional<Color> c);

  const std::shared_ptr<View>& trackView() const { return track_; }
  const std::shared_ptr<View>& knobView() const { return knob_; }

  void setFrame(const Rect& r) override;
  Size sizeThatFits(Size) const override { return kSize; }
  void layoutSubviews() override;
  void touchesEnded(const Touches& touches) override;

 protected:
  void didBecomeShared() override;

 private:
  void show();
  bool on_ = false;
  std::optional<Color> on_tint_, thumb_tint_;
  std::shared_ptr<View> track_, knob_;
};

}  // namespace ui
