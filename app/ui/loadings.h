// The 90 frames of the kit's fish animation, shared by the pull-to-refresh header and the
// request and loading overlays, and the light blur those overlays sit on.
#pragma once
#include <memory>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/view.h"

class VLLoadings {
 public:
  static constexpr size_t kFrameCount = 90;
  // Frame i is the bundle file "loading_000NN" (NN = i + 1, two digits) of type "png", read
  // from its file once, at the first call. A frame whose file is missing or unreadable is left
  // out (and logged), so the animation runs on the frames there are; none at all gives an empty
  // list, on which the animations show nothing.
  static const std::vector<std::shared_ptr<ui::Image>>& loadings();
  // The same frames read again from the bundle (tests that switch bundles).
  static void reload();
};

// The light blur behind the overlays' spinners. The renderer has no backdrop filter, so the
// frosted look is a bright, slightly cool translucent fill with a soft highlight along the top.
class VLBlurView : public ui::View {
 public:
  using ui::View::View;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;

 private:
  std::shared_ptr<ui::GradientLayer> sheen_;
};
