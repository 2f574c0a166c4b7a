// The kit's label and button factories: a control in one line with a design font size, a weight,
// colours and a localised text; a badge on buttons and a button that ignores repeated taps.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/layer.h"

class VLLable : public ui::Label {
 public:
  using ui::Label::Label;
  // Font of VLScaled(size) with `weight`, text through the localisation table; empty frame.
  static std::shared_ptr<VLLable> font(double size, ui::FontWeight weight, const ui::Color& color,
                                       const std::string& text);
};

// A label whose backing layer is a gradient layer (coloured with h_from / v_from).
class VLGradientLabel : public VLLable {
 public:
  explicit VLGradientLabel(const ui::Rect& frame = {});
  ui::GradientLayer& gradient() const { return static_cast<ui::GradientLayer&>(layer()); }
};

class VLButton : public ui::Button {
 public:
  explicit VLButton(const ui::Rect& frame = {}) : ui::Button(frame) {}
  VLButton(const ui::Rect& frame, std::shared_ptr<ui::Layer> backing)
      : ui::Button(frame, std::move(backing)) {}

  // `bgcolor` is applied only when given.
  template <class T = VLButton>
  static std::shared_ptr<T> font(double size, ui::FontWeight weight, const std::string& title,
                                 const ui::Color& color,
                                 const std::optional<ui::Color>& bgcolor = std::nullopt) {
    auto b = ui::make<T>();
    b->configure(size, weight, title, color, bgcolor);
    return b;
  }

  // Every title is localised, whenever it is set.
  void setTitle(const std::optional<std::string>& title, uint32_t state) override;
  // Bundle images by name for the normal and the selected state.
  void normal(const std::string& normal_name, const std::string& select_name);
  // Shows the badge with the count's text; 0 hides it (the text still reads "0").
  void badge(int64_t count);
  void badgeView(bool show);
  const std::shared_ptr<VLLable>& badge_wrte() const { return badge_wrte_; }

 protected:
  void configure(double size, ui::FontWeight weight, const std::string& title,
                 const ui::Color& color, const std::optional<ui::Color>& bgcolor);

 private:
  std::shared_ptr<VLLable> badge_wrte_;
};

// Sends at most one action message per 0.25 s: the first of an event's actions goes out, the
// rest of that event and every tap until the marker clears are dropped.
class VLThrottleButton : public VLButton {
 public:
  static constexpr double kQuietSeconds = 0.25;
  static constexpr char kMarkerKey[] = "vl_key";

 protected:
  void sendAction(const ui::ControlAction& action, uint32_t event) override;
};

// Title on the left, image on the right, centred together with 2 × distance between them.
class VLTextImageButton : public VLButton {
 public:
  explicit VLTextImageButton(const ui::Rect& frame = {});
  double titleW = 0;
  double imageW = 0;
  double distance = 0;
  ui::Rect imageRectForContentRect(const ui::Rect& content) const override;
  ui::Rect titleRectForContentRect(const ui::Rect& content) const override;
};

// Title 5 points from the left edge, its bottom on the image's bottom.
class VLImageTextButton : public VLButton {
 public:
  using VLButton::VLButton;
  ui::Rect titleRectForContentRect(const ui::Rect& content) const override;
};

class VLGradientButton : public VLButton {
 public:
  explicit VLGradientButton(const ui::Rect& frame = {});
  ui::GradientLayer& gradient() const { return static_cast<ui::GradientLayer&>(layer()); }
};

// Paints the corners outside a rounded rectangle of radius R in the cover colour, so content
// beneath looks rounded without clipping; touches pass through.
class VLMaskView : public ui::View {
 public:
  VLMaskView(const ui::Rect& frame, double radius, const ui::Color& color);
  double R = 0;
  std::shared_ptr<ui::ShapeLayer> shape;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;

 private:
  ui::Color color_;
};

// The bundle image "mask" over the whole view, half a point past each edge.
class VLGradientMask : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<ui::ImageView> covr_vieu;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};
