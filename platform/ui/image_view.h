// A view showing an image in its content mode (scale to fill, aspect fit or fill, centred, …).
#pragma once

#include <memory>

#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace ui {

class ImageView : public View {
 public:
  explicit ImageView(const Rect& frame = {});
  explicit ImageView(std::shared_ptr<Image> image);

  const std::shared_ptr<Image>& image() const { return image_; }
  virtual void setImage(std::shared_ptr<Image> image);
  const std::shared_ptr<Image>& highlightedImage() const { return highlighted_image_; }
  void setHighlightedImage(std::shared_ptr<Image> image);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h);
  // The image drawn now.
  std::shared_ptr<Image> displayedImage() const;

  Size sizeThatFits(Size size) const override;
  // Where the displayed image lands in the bounds under the content mode (may exceed them).
  Rect imageRect() const;

 private:
  std::shared_ptr<Image> image_;
  std::shared_ptr<Image> highlighted_image_;
  bool highlighted_ = false;
};

// The rectangle an image of `image` points takes in `bounds` under `mode`.
Rect contentRect(ContentMode mode, Size image, const Rect& bounds);

}  // namespace ui
