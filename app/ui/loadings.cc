// The fish frames and the light blur.
#include "app/ui/loadings.h"

#include <cstdio>

#include "app/foundation/vl_color.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"

namespace {

// Loads the animation frames from the bundle into one shared list and draws the overlays' light
// blur. readFrames() tries each frame under images/ at double size, then plain, then by its bare
// name. frameStore() runs it at the first use and keeps the result for loadings(), while reload()
// refills that same list.
std::vector<std::shared_ptr<ui::Image>> readFrames() {
  std::vector<std::shared_ptr<ui::Image>> frames;
  const base::Bundle& bundle = base::Bundle::main();
  for (size_t i = 0; i < VLLoadings::kFrameCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "loading_000%02zu", i + 1);
    // The artwork is drawn at twice the point size; a plain file serves as well.
    auto path = bundle.path(std::string("images/") + name + "@2x", "png");
    if (!path) path = bundle.path(std::string("images/") + name, "png");
    if (!path) path = bundle.path(name, "png");
    std::string error;
    auto image = path ? ui::Image::fromFile(path->string(), 0, &error) : nullptr;
    if (!image) {
      base::log_error("ui", std::string("animation frame ") + name + " missing" +
                                (error.empty() ? "" : ": " + error));
      continue;
    }
    frames.push_back(std::move(image));
  }
  return frames;
}

std::vector<std::shared_ptr<ui::Image>>& frameStore() {
  static std::vector<std::shared_ptr<ui::Image>> frames = readFrames();
  return frames;
}

}  // namespace

const std::vector<std::shared_ptr<ui::Image>>& VLLoadings::loadings() { return frameStore(); }

// Assigns into the same vector, so references from loadings() stay valid, but iterators and
// indexes into it must be taken again.
void VLLoadings::reload() { frameStore() = readFrames(); }

void VLBlurView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(VLColorRGBA(0xF4F5FA, 0.86));
  setUserInteractionEnabled(false);
  sheen_ = std::make_shared<ui::GradientLayer>();
  sheen_->setColors({VLColorRGBA(0xFFFFFF, 0.55), VLColorRGBA(0xFFFFFF, 0)});
  layer().addSublayer(sheen_);
  // The highlight layer was made just now and has no frame yet, so it is sized here rather than
  // left to a later layout.
  layoutSubviews();
}

void VLBlurView::layoutSubviews() {
  if (sheen_) sheen_->setFrame({0, 0, bounds().width(), bounds().height() * 0.5});
}
