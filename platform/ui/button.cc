// Button content per state and the layout of its title, image and background.
#include "platform/ui/button.h"

#include <algorithm>
#include <cmath>

namespace ui {

Button::Button(const Rect& frame) : Control(frame) { build(); }
Button::Button(const Rect& frame, std::shared_ptr<Layer> backing)
    : Control(frame, std::move(backing)) {
  build();
}

void Button::build() {
  // The parts join the button once a shared_ptr owns it (didBecomeShared): a view can only
  // become a superview then.
  background_view_ = std::make_shared<ImageView>();
  image_view_ = std::make_shared<ImageView>();
  title_label_ = std::make_shared<Label>();
  title_label_->setTextColor(Color::white());
  title_label_->setFont(Font::system(15));
  image_view_->setContentMode(ContentMode::Center);
  background_view_->setContentMode(ContentMode::ScaleToFill);
  // The parts stay hidden until refreshContent finds something for them to show.
  background_view_->setHidden(true);
  image_view_->setHidden(true);
  title_label_->setHidden(true);
}

// The order sets the stacking: the background goes in first so that the image and title lie over
// it.
void Button::didBecomeShared() {
  addSubview(background_view_);
  addSubview(image_view_);
  addSubview(title_label_);
}

// Looks for the exact state mask first, then for the selected entry if that bit is set, then for
// the normal one. With entries for normal and selected, a button both selected and highlighted
// gets the selected entry, while one only highlighted gets the normal entry.
template <class T>
std::optional<T> Button::lookup(const std::map<uint32_t, T>& table, uint32_t state) {
  auto it = table.find(state);
  if (it != table.end()) return it->second;
  if (state & kStateSelected) {
    it = table.find(kStateSelected);
    if (it != table.end()) return it->second;
  }
  it = table.find(kStateNormal);
  if (it != table.end()) return it->second;
  return std::nullopt;
}

void Button::setTitle(const std::optional<std::string>& title, uint32_t state) {
  // No title removes the entry, so the state falls back through lookup. An empty string is
  // different: it is stored, wins over the normal title and leaves the label hidden in that state.
  if (title)
    titles_[state] = *title;
  else
    titles_.erase(state);
  refreshContent();
}

std::optional<std::string> Button::titleForState(uint32_t state) const {
  return lookup(titles_, state);
}

void Button::setTitleColor(const std::optional<Color>& color, uint32_t state) {
  if (color)
    title_colors_[state] = *color;
  else
    title_colors_.erase(state);
  refreshContent();
}

std::optional<Color> Button::titleColorForState(uint32_t state) const {
  return lookup(title_colors_, state);
}

void Button::setAttributedTitle(const std::optional<AttributedString>& title, uint32_t state) {
  if (title)
    attributed_titles_[state] = *title;
  else
    attributed_titles_.erase(state);
  refreshContent();
}

std::optional<AttributedString> Button::attributedTitleForState(uint32_t state) const {
  return lookup(attributed_titles_, state);
}

void Button::setImage(std::shared_ptr<Image> image, uint32_t state) {
  // A null image erases the entry, so the table holds no null pointers and a found entry always
  // has an image.
  if (image)
    images_[state] = std::move(image);
  else
    images_.erase(state);
  refreshContent();
}

std::shared_ptr<Image> Button::imageForState(uint32_t state) const {
  return lookup(images_, state).value_or(nullptr);
}

void Button::setBackgroundImage(std::shared_ptr<Image> image, uint32_t state) {
  if (image)
    background_images_[state] = std::move(image);
  else
    background_images_.erase(state);
  refreshContent();
}

std::shared_ptr<Image> Button::backgroundImageForState(uint32_t state) const {
  return lookup(background_images_, state).value_or(nullptr);
}

Color Button::currentTitleColor() const {
  return titleColorForState(state()).value_or(Color::white());
}

void Button::setContentEdgeInsets(const EdgeInsets& e) {
  content_insets_ = e;
  setNeedsLayout();
}
void Button::setTitleEdgeInsets(const EdgeInsets& e) {
  title_insets_ = e;
  setNeedsLayout();
}
void Button::setImageEdgeInsets(const EdgeInsets& e) {
  image_insets_ = e;
  setNeedsLayout();
}

// Content is chosen per state, so a change of state has to pick all of it again.
void Button::stateDidChange() { refreshContent(); }

void Button::refreshContent() {
  uint32_t s = state();
  // The attributed lookup, fallbacks included, comes before the plain one. An attributed title set
  // just for the normal state therefore also wins over a plain title set for the highlighted
  // state.
  if (auto attributed = attributedTitleForState(s)) {
    title_label_->setAttributedText(*attributed);
  } else {
    title_label_->setText(titleForState(s).value_or(""));
  }
  title_label_->setTextColor(currentTitleColor());
  title_label_->setHidden(title_label_->text().empty());
  auto image = currentImage();
  image_view_->setImage(image);
  image_view_->setHidden(!image);
  auto background = currentBackgroundImage();
  background_view_->setImage(background);
  background_view_->setHidden(!background);
  // New content can have another size, which moves both the image and the title.
  setNeedsLayout();
}

Size Button::titleSize() const {
  if (title_label_->text().empty()) return {0, 0};
  // The natural size is asked for without passing the button's width; titleRectForContentRect does
  // the fitting to the space available.
  return title_label_->sizeThatFits({0, 0});
}

Size Button::imageSize() const {
  auto image = currentImage();
  return image ? image->size() : Size{0, 0};
}

Rect Button::backgroundRectForBounds(const Rect& b) const { return b; }

Rect Button::contentRectForBounds(const Rect& b) const { return b.inset(content_insets_); }

namespace {

// Places a box of `size` in `content` by the alignments, then shifts it by `insets`.
Rect place(Size size, const Rect& content, ContentHorizontalAlignment h, ContentVerticalAlignment v,
           double x, const EdgeInsets& insets) {
  // The caller has already aligned x, since that depends on image and title together. Only the
  // vertical position is worked out here, and the insets then adjust both axes.
  Rect r{x, 0, size.width, size.height};
  switch (v) {
    case ContentVerticalAlignment::Top:
      r.origin.y = content.y() + insets.top;
      break;
    case ContentVerticalAlignment::Bottom:
      r.origin.y = content.maxY() - size.height - insets.bottom;
      break;
    case ContentVerticalAlignment::Fill:
      r.origin.y = content.y() + insets.top;
      // Of the alignments, only vertical Fill lets insets change the size; elsewhere they just
      // move the box.
      r.size.height = content.height() - insets.top - insets.bottom;
      break;
    case ContentVerticalAlignment::Center:
      // Centring splits the difference between opposite insets: top 10 and bottom 0 move the box
      // down by 5, and equal insets leave it where it was.
      r.origin.y = content.midY() - size.height / 2 + (insets.top - insets.bottom) / 2;
      break;
  }
  switch (h) {
    case ContentHorizontalAlignment::Left:
      r.origin.x += insets.left;
      break;
    case ContentHorizontalAlignment::Right:
      r.origin.x -= insets.right;
      break;
    case ContentHorizontalAlignment::Fill:
    case ContentHorizontalAlignment::Center:
      r.origin.x += (insets.left - insets.right) / 2;
      break;
  }
  return r;
}

}  // namespace

// Image and title are aligned as one strip with the image on the left. In content from 0 to 100
// with a 20 wide image and a 40 wide title, the strip is 60: centred, the image starts at 50 - 30
// = 20; aligned right, at 40. titleRectForContentRect must compute the same strip, or the two
// would overlap or drift apart.
Rect Button::imageRectForContentRect(const Rect& content) const {
  Size image = imageSize();
  Size title = titleSize();
  double total = std::min(image.width + title.width, content.width());
  image.width = std::min(image.width, content.width());
  double x = content.x();
  switch (contentHorizontalAlignment()) {
    case ContentHorizontalAlignment::Center:
      x = content.midX() - total / 2;
      break;
    case ContentHorizontalAlignment::Right:
      x = content.maxX() - total;
      break;
    case ContentHorizontalAlignment::Fill:
      // Without a title the image stretches over the full width; beside a title it keeps its own
      // width at the left edge.
      if (title.width == 0) image.width = content.width();
      break;
    case ContentHorizontalAlignment::Left:
      break;
  }
  return place(image, content, contentHorizontalAlignment(), contentVerticalAlignment(), x,
               image_insets_);
}

Rect Button::titleRectForContentRect(const Rect& content) const {
  Size image = imageSize();
  Size title = titleSize();
  double total = std::min(image.width + title.width, content.width());
  // The image has priority and the title gets what is left: in a width of 100, a 30 wide image
  // cuts a 90 wide title to 70. The floor of 0 covers an image wider than the content.
  title.width = std::max(0.0, std::min(title.width, content.width() - image.width));
  double x = content.x() + image.width;
  switch (contentHorizontalAlignment()) {
    case ContentHorizontalAlignment::Center:
      // Steps over the image within the centred strip: with widths 20 and 40 in 100, x is 50 - 30
      // + 20 = 40, right where the image ends.
      x = content.midX() - total / 2 + image.width;
      break;
    case ContentHorizontalAlignment::Right:
      x = content.maxX() - title.width;
      break;
    case ContentHorizontalAlignment::Fill:
      title.width = std::max(0.0, content.width() - image.width);
      break;
    case ContentHorizontalAlignment::Left:
      break;
  }
  // Capping the height keeps a tall title from spilling out of the content when it is placed,
  // before its insets shift it.
  title.height = std::min(title.height, content.height());
  return place(title, content, contentHorizontalAlignment(), contentVerticalAlignment(), x,
               title_insets_);
}

void Button::layoutSubviews() {
  Rect b = bounds();
  // The background takes the full bounds; content insets affect just the image and title.
  background_view_->setFrame(backgroundRectForBounds(b));
  Rect content = contentRectForBounds(b);
  // Image first: subclasses that place the title by the image read the image's frame.
  image_view_->setFrame(imageRectForContentRect(content));
  title_label_->setFrame(titleRectForContentRect(content));
}

// The proposed size is ignored. Image and title sit side by side, so widths add up and the taller
// one sets the height: 20 by 20 and 40 by 18 give 60 by 20, and content insets of 5 on each side
// make that 70 by 30. Title and image insets are not counted.
Size Button::sizeThatFits(Size) const {
  Size image = imageSize(), title = titleSize();
  Size s{image.width + title.width, std::max(image.height, title.height)};
  // The background sets a minimum before the insets are added, so with insets of 5 on each side an
  // 80 wide background gives at least 90.
  if (auto bg = currentBackgroundImage()) {
    s.width = std::max(s.width, bg->size().width);
    s.height = std::max(s.height, bg->size().height);
  }
  return {s.width + content_insets_.left + content_insets_.right,
          s.height + content_insets_.top + content_insets_.bottom};
}

}  // namespace ui
