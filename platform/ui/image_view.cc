// Image views and content-mode placement.
#include "platform/ui/image_view.h"

#include <algorithm>

namespace ui {

// Holds a normal and a highlighted picture and works out which one shows and where it lands. The
// setters store state and ask for a redraw; nothing is cached, so sizeThatFits and imageRect both
// go through displayedImage, which picks the picture afresh on each call. imageRect then hands the
// content mode, the picture's size and the bounds to contentRect, a free function that does the
// placement arithmetic and keeps no state.
ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(std::shared_ptr<Image> image) : View() {
  setUserInteractionEnabled(false);
  // The size must be read before the move below empties `image`; a null image leaves the default
  // frame.
  if (image) setFrame({{0, 0}, image->size()});
  image_ = std::move(image);
  setClipsToBounds(true);
}

void ImageView::setImage(std::shared_ptr<Image> image) {
  image_ = std::move(image);
  // An image view never draws past its bounds once it has been given a picture.
  setClipsToBounds(true);
  setNeedsDisplay();
}

void ImageView::setHighlightedImage(std::shared_ptr<Image> image) {
  highlighted_image_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::setHighlighted(bool h) {
  highlighted_ = h;
  setNeedsDisplay();
}

std::shared_ptr<Image> ImageView::displayedImage() const {
  // Highlighting without a highlighted picture falls back to the normal one.
  if (highlighted_ && highlighted_image_) return highlighted_image_;
  return image_;
}

Size ImageView::sizeThatFits(Size) const {
  auto img = displayedImage();
  return img ? img->size() : Size{0, 0};
}

Rect ImageView::imageRect() const {
  auto img = displayedImage();
  if (!img) return {};
  return contentRect(contentMode(), img->size(), bounds());
}

Rect contentRect(ContentMode mode, Size s, const Rect& b) {
  double bx = b.x(), by = b.y(), bw = b.width(), bh = b.height();
  switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
      return b;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
      // A zero side would divide by zero below, so a picture without area gets an empty rectangle
      // at the centre.
      if (s.width <= 0 || s.height <= 0) return {b.center(), {0, 0}};
      double fx = bw / s.width, fy = bh / s.height;
      // The smaller factor keeps both sides inside, the larger covers the bounds. A 100 by 50
      // picture in 200 by 200 has factors 2 and 4: fit gives 200 by 100 at y 50, fill gives 400 by
      // 200 at x -100.
      double f = mode == ContentMode::ScaleAspectFit ? std::min(fx, fy) : std::max(fx, fy);
      double w = s.width * f, h = s.height * f;
      return {bx + (bw - w) / 2, by + (bh - h) / 2, w, h};
    }
    case ContentMode::Center:
      // From here on the picture keeps its own size, so one larger than the bounds sticks out on
      // the sides it is not pinned to.
      return {bx + (bw - s.width) / 2, by + (bh - s.height) / 2, s.width, s.height};
    case ContentMode::Top:
      return {bx + (bw - s.width) / 2, by, s.width, s.height};
    case ContentMode::Bottom:
      return {bx + (bw - s.width) / 2, by + bh - s.height, s.width, s.height};
    case ContentMode::Left:
      return {bx, by + (bh - s.height) / 2, s.width, s.height};
    case ContentMode::Right:
      return {bx + bw - s.width, by + (bh - s.height) / 2, s.width, s.height};
    case ContentMode::TopLeft:
      return {bx, by, s.width, s.height};
    case ContentMode::TopRight:
      return {bx + bw - s.width, by, s.width, s.height};
    case ContentMode::BottomLeft:
      return {bx, by + bh - s.height, s.width, s.height};
    case ContentMode::BottomRight:
      return {bx + bw - s.width, by + bh - s.height, s.width, s.height};
  }
  return b;
}

}  // namespace ui
