// The kit's label and button factories: a control in one line with a design font size, a weight,
// colours and a localised text; a badge on buttons and a button that ignores repeated taps.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/label.h"

class VLLable : public ui::Label {
 public:
  // Font of VLScaled(size) with `weight`, text through the localisation table; empty frame.
  static std::shared_ptr<VLLable> font(double size, ui::FontWeight weight, const ui::Color& color,
                                       const std::string& text);
};

class VLButton : public ui::Button {
 public:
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
