// Three small views: a switch that only its owner flips (after the server accepted the value),
// the form row of a title followed by a drop-down value with an underline, and the gender-and-
// age badge shown next to member names.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/switch.h"
#include "platform/ui/view.h"

class VLLable;
class VLTextImageButton;

class VLSwitch : public ui::View {
 public:
  explicit VLSwitch(const ui::Rect& frame);
  // Right-aligned and vertically centred; its own touches are off, so a tap never flips it.
  std::shared_ptr<ui::Switch> Switch;
  // A tap anywhere on the view runs the owner's action, which decides the switch's state.
  template <class T>
  void addTap(const std::shared_ptr<T>& target, void (T::*action)()) {
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addTarget(target, action);
    addGestureRecognizer(tap);
  }

 protected:
  void didBecomeShared() override;
};

class VLSelectSexView : public ui::View {
 public:
  explicit VLSelectSexView(const ui::Rect& frame);
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLTextImageButton> ti_butn;
  std::shared_ptr<ui::View> line;
  // The value right after the title (1 point apart), underlined over 80 design points.
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

// A pill of 26 × 12 design points whatever frame it is given; its backing layer is a gradient
// layer (no colours set, so the background colour shows).
class VLSexView : public ui::View {
 public:
  explicit VLSexView(const ui::Rect& frame = {});
  std::shared_ptr<VLLable> age_wrte;
  std::shared_ptr<ui::ImageView> icons_vieu;
  // Gender 1 is male; any other value shows as female.
  void config(int64_t gender, int64_t age);

 protected:
  void didBecomeShared() override;
};
