// Navigation bars: background, hairline, and the top item's title and buttons in the content row.
#include "platform/ui/navigation_bar.h"

#include <algorithm>

#include "platform/ui/navigation_bar_appearance.h"

namespace ui {
namespace {
// Bar items sit inside the screen's layout margin, so badges that stand past a
// button's corner still show.
constexpr double kEdge = 16;
// Also ends up between the innermost button and the title, since layoutSubviews adds it after the
// last button too.
constexpr double kGap = 6;
}  // namespace

void NavigationItem::changed() {
  // The link is weak and empty while the item is in no bar; edits are then just stored and show up
  // when a bar takes the item.
  if (auto bar = bar_.lock()) bar->refresh();
}
void NavigationItem::setTitle(std::optional<std::string> t) {
  title_ = std::move(t);
  changed();
}
void NavigationItem::setTitleView(std::shared_ptr<View> v) {
  title_view_ = std::move(v);
  changed();
}
void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  left_.clear();
  // Passing null leaves the side without buttons.
  if (item) left_.push_back(std::move(item));
  changed();
}
void NavigationItem::setLeftBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
  left_ = std::move(items);
  changed();
}
void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  right_.clear();
  if (item) right_.push_back(std::move(item));
  changed();
}
void NavigationItem::setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
  right_ = std::move(items);
  changed();
}
void NavigationItem::setHidesBackButton(bool h) {
  hides_back_ = h;
  changed();
}

NavigationBar::NavigationBar(const Rect& frame) : View(frame) {
  // Read once, at construction: a later change of the application-wide look does not restyle this
  // bar. An unset translucency leaves the default, true.
  title_attributes_ = appearance().navigationBarTitle;
  if (navigationBarAppearance().translucent) translucent_ = *navigationBarAppearance().translucent;
}

// Builds the subviews that the setters, refresh and layoutSubviews work on. The order of adding is
// the stacking order: background, hairline, then the content row on top. showBackground and
// refresh come last because they need these views.
void NavigationBar::didBecomeShared() {
  View::didBecomeShared();
  background_ = make<ImageView>();
  background_->setContentMode(ContentMode::ScaleToFill);
  background_->setUserInteractionEnabled(false);
  background_->setImage(navigationBarAppearance().backgroundImage);
  addSubview(background_);
  shadow_ = make<View>();
  shadow_->setBackgroundColor(Color::black().withAlpha(0.3));
  addSubview(shadow_);
  content_ = make<View>();
  addSubview(content_);
  title_label_ = make<Label>();
  title_label_->setTextAlignment(TextAlignment::Center);
  content_->addSubview(title_label_);
  showBackground();
  refresh();
}

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items) {
  // Old links are cleared before new ones are set; the other way round, an item present in both
  // lists would lose its link to the bar.
  for (auto& i : items_) i->bar_.reset();
  items_ = std::move(items);
  for (auto& i : items_) i->bar_ = std::static_pointer_cast<NavigationBar>(self());
  refresh();
}

void NavigationBar::pushNavigationItem(std::shared_ptr<NavigationItem> item) {
  if (!item) return;
  item->bar_ = std::static_pointer_cast<NavigationBar>(self());
  items_.push_back(std::move(item));
  refresh();
}

std::shared_ptr<NavigationItem> NavigationBar::popNavigationItem() {
  if (items_.empty()) return nullptr;
  auto top = items_.back();
  items_.pop_back();
  // From here on, edits to the popped item no longer refresh this bar.
  top->bar_.reset();
  refresh();
  return top;
}

void NavigationBar::setTranslucent(bool t) {
  translucent_ = t;
  showBackground();
}
void NavigationBar::setBarTintColor(std::optional<Color> c) {
  bar_tint_ = c;
  showBackground();
}
void NavigationBar::setBackgroundImage(std::shared_ptr<Image> image) {
  background_->setImage(std::move(image));
  showBackground();
}
void NavigationBar::setShadowImage(std::shared_ptr<Image> image) {
  shadow_image_ = std::move(image);
  // An image without pixels means no hairline at all.
  bool none = shadow_image_ && shadow_image_->size().empty();
  shadow_->setHidden(none);
}
void NavigationBar::setTitleTextAttributes(const TitleAttributes& a) {
  title_attributes_ = a;
  refresh();
}

void NavigationBar::showBackground() {
  // An image wins over the tint, and the tint over the default near-white. Translucency changes
  // the colour's alpha and has no effect on an image.
  if (background_->image()) {
    background_->setBackgroundColor(Color::clear());
  } else if (bar_tint_) {
    background_->setBackgroundColor(translucent_ ? bar_tint_->withAlpha(0.85) : *bar_tint_);
  } else {
    background_->setBackgroundColor(translucent_ ? Color::white(0.97, 0.8) : Color::white(0.97));
  }
}

void NavigationBar::refresh() {
  // Before didBecomeShared has built the content row there is nothing to fill; it calls refresh
  // itself when done.
  if (!content_) return;
  // shown_ remembers the views added last time, since the former top item may be gone or have
  // changed its buttons by now.
  for (auto& v : shown_) {
    if (v != title_label_) v->removeFromSuperview();
  }
  shown_.clear();
  auto top = topItem();
  title_label_->setFont(title_attributes_.font.value_or(Font::system(17, FontWeight::Semibold)));
  title_label_->setTextColor(title_attributes_.color.value_or(Color::black()));
  title_label_->setText(top && top->title() ? *top->title() : "");
  title_label_->setHidden(!top || top->titleView());
  if (top) {
    for (auto& item : top->left_) shown_.push_back(item->view());
    for (auto& item : top->right_) shown_.push_back(item->view());
    if (top->title_view_) shown_.push_back(top->title_view_);
    for (auto& v : shown_) content_->addSubview(v);
  }
  setNeedsLayout();
}

void NavigationBar::layoutSubviews() {
  Rect b = bounds();
  background_->setFrame(b);
  // Sits just below the bottom edge, outside the bar's own bounds.
  shadow_->setFrame({0, b.height(), b.width(), 0.5});
  // A bar 64 high puts the row at 20; one lower than 44 starts it at 0 and shrinks it to the bar's
  // height.
  double row_y = std::max(0.0, b.height() - kContentHeight);
  content_->setFrame({0, row_y, b.width(), std::min(kContentHeight, b.height())});
  auto top = topItem();
  double left = kEdge, right = b.width() - kEdge;
  if (top) {
    for (auto& item : top->left_) {
      auto v = item->view();
      Size s = v->frame().size;
      v->setFrame({left, (kContentHeight - s.height) / 2, s.width, s.height});
      left += s.width + kGap;
    }
    for (auto& item : top->right_) {
      auto v = item->view();
      Size s = v->frame().size;
      // Walks inwards from the right edge: in a bar 320 wide, two buttons 40 wide land at x 264
      // and then 218.
      right -= s.width;
      v->setFrame({right, (kContentHeight - s.height) / 2, s.width, s.height});
      right -= kGap;
    }
  }
  // The title is centred on the bar, within the room the buttons leave.
  double room = std::max(0.0, std::min(b.width() / 2 - left, right - b.width() / 2)) * 2;
  if (top && top->title_view_) {
    Size s = top->title_view_->frame().size;
    double w = std::min(s.width, room);
    // A title view keeps its height and is narrowed if the room is too small.
    top->title_view_->setFrame({(b.width() - w) / 2, (kContentHeight - s.height) / 2, w, s.height});
  }
  // The room is twice the smaller half beside the centre, so the title stays centred. At width 320
  // with one left button 50 wide, left is 72 and right 304; the halves are 88 and 144, so the
  // title is 176 wide, from 72 to 248.
  title_label_->setFrame({(b.width() - room) / 2, 0, room, kContentHeight});
}

Size NavigationBar::sizeThatFits(Size size) const { return {size.width, kContentHeight}; }

}  // namespace ui
