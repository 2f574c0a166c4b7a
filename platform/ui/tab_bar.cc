// Tab bars: item buttons with state colours, selected images and badges.
#include "platform/ui/tab_bar.h"

#include <algorithm>

#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace ui {

// Keeps a row of buttons in step with a list of items. An item holds data and a weak link to its
// bar; its setters for title, images, badge and attributes store the value and have the bar run
// refreshItems(). That rebuilds the buttons if the list differs, restyles them in either case and
// asks for layout. The bar holds the selection but does not move it on a tap: it reports the index
// through onTap and leaves the choice to its owner.
TabBarItem::TabBarItem(std::optional<std::string> title, std::shared_ptr<Image> image,
                       std::shared_ptr<Image> selectedImage, int64_t tag)
    : title_(std::move(title)),
      image_(std::move(image)),
      selected_image_(std::move(selectedImage)),
      tag_(tag) {}

// An item on no bar, or whose bar is gone, simply keeps the new value until setItems() puts it on
// one.
void TabBarItem::changed() {
  if (auto bar = bar_.lock()) bar->refreshItems();
}
void TabBarItem::setTitle(std::optional<std::string> t) {
  title_ = std::move(t);
  changed();
}
void TabBarItem::setImage(std::shared_ptr<Image> i) {
  image_ = std::move(i);
  changed();
}
void TabBarItem::setSelectedImage(std::shared_ptr<Image> i) {
  selected_image_ = std::move(i);
  changed();
}
void TabBarItem::setBadgeValue(std::optional<std::string> b) {
  badge_ = std::move(b);
  changed();
}
void TabBarItem::setTitleTextAttributes(const TitleAttributes& a, uint32_t state) {
  attributes_[state] = a;
  changed();
}
std::optional<TitleAttributes> TabBarItem::titleTextAttributes(uint32_t state) const {
  auto it = attributes_.find(state);
  if (it == attributes_.end()) return std::nullopt;
  return it->second;
}

TabBarButton::TabBarButton(std::shared_ptr<TabBarItem> item) : item_(std::move(item)) {}

void TabBarButton::didBecomeShared() {
  Control::didBecomeShared();
  image_view_ = make<ImageView>();
  image_view_->setContentMode(ContentMode::Center);
  image_view_->setUserInteractionEnabled(false);
  addSubview(image_view_);
  title_label_ = make<Label>();
  title_label_->setFont(Font::system(10, FontWeight::Medium));
  title_label_->setTextAlignment(TextAlignment::Center);
  title_label_->setUserInteractionEnabled(false);
  addSubview(title_label_);
  badge_label_ = make<Label>();
  badge_label_->setFont(Font::system(13));
  badge_label_->setTextColor(Color::white());
  badge_label_->setTextAlignment(TextAlignment::Center);
  badge_label_->setBackgroundColor(Color::rgb(0xFF3B30));
  badge_label_->layer().setCornerRadius(9);
  badge_label_->setClipsToBounds(true);
  badge_label_->setUserInteractionEnabled(false);
  addSubview(badge_label_);
}

void TabBarButton::layoutSubviews() {
  Rect b = bounds();
  // The title hangs from the 49-point row: it starts at 49 - 16 = 33, just below the image, which
  // ends at 4 + 28 = 32.
  double row = std::min(b.height(), TabBar::kHeight);
  image_view_->setFrame({0, 4, b.width(), 28});
  title_label_->setFrame({0, row - 16, b.width(), 13});
  Size s = badge_label_->sizeThatFits({1e6, 18});
  // The minimum equals the height, so with the corner radius of 9 a short badge is a circle; text
  // 20 wide gives a pill of 30.
  double w = std::max(18.0, s.width + 10);
  badge_label_->setFrame({b.width() / 2 + 6, 2, w, 18});
}

TabBar::TabBar(const Rect& frame) : View(frame) { showBackground(); }

void TabBar::setItems(std::vector<std::shared_ptr<TabBarItem>> items) {
  // Old links are cleared before new ones are set. In the other order, an item present in both
  // lists would lose its link and stop updating the bar.
  for (auto& i : items_) i->bar_.reset();
  items_ = std::move(items);
  for (auto& i : items_) i->bar_ = std::static_pointer_cast<TabBar>(self());
  // A selected item that is still in the list stays selected wherever it moved; otherwise the
  // first takes over, or none if the list is empty.
  if (std::find(items_.begin(), items_.end(), selected_) == items_.end()) {
    selected_ = items_.empty() ? nullptr : items_.front();
  }
  refreshItems();
}

void TabBar::setSelectedItem(std::shared_ptr<TabBarItem> item) {
  // Null is let through and clears the selection, while an item that is not on this bar is
  // ignored.
  if (item && std::find(items_.begin(), items_.end(), item) == items_.end()) return;
  selected_ = std::move(item);
  refreshItems();
}

void TabBar::setBarTintColor(std::optional<Color> c) {
  bar_tint_ = c;
  showBackground();
}
void TabBar::setTranslucent(bool t) {
  translucent_ = t;
  showBackground();
}
void TabBar::setUnselectedItemTintColor(std::optional<Color> c) {
  unselected_tint_ = c;
  refreshItems();
}

Color TabBar::selectedColor() const {
  return appearance().tabBarTitleColorSelected.value_or(tintColor());
}
Color TabBar::unselectedColor() const {
  // The bar's own colour wins over the shared appearance, and grey is the last resort.
  if (unselected_tint_) return *unselected_tint_;
  return appearance().tabBarTitleColorNormal.value_or(Color::rgb(0x999999));
}

void TabBar::showBackground() {
  Color base = bar_tint_.value_or(Color::white(0.97));
  setBackgroundColor(translucent_ ? base.withAlpha(0.9) : base);
}

void TabBar::refreshItems() {
  // Sizes are compared first because std::equal walks the whole of buttons_ and would run past a
  // shorter items_. With the same items in the same order the buttons are kept, so a new title or
  // badge does not replace views.
  if (buttons_.size() != items_.size() ||
      !std::equal(buttons_.begin(), buttons_.end(), items_.begin(),
                  [](const auto& b, const auto& i) { return b->item() == i; })) {
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    for (size_t i = 0; i < items_.size(); ++i) {
      auto b = make<TabBarButton>(items_[i]);
      // The bar owns the button and the button its action, so a strong pointer here would form a
      // cycle. The captured index stays right because a change of order rebuilds the buttons.
      std::weak_ptr<View> weak = weakSelf();
      b->addAction(
          [weak, i](Control&) {
            auto bar = std::static_pointer_cast<TabBar>(weak.lock());
            if (bar && bar->onTap) bar->onTap(i);
          },
          kTouchUpInside);
      addSubview(b);
      buttons_.push_back(b);
    }
  }
  for (auto& b : buttons_) {
    const auto& item = b->item();
    bool on = item == selected_;
    uint32_t state = on ? kStateSelected : kStateNormal;
    // The item's own colour for this state comes first, then the bar's.
    auto attrs = item->titleTextAttributes(state);
    Color color =
        attrs && attrs->color ? *attrs->color : (on ? selectedColor() : unselectedColor());
    b->setSelected(on);
    b->imageView()->setImage(on ? item->selectedImage() : item->image());
    b->imageView()->setTintColor(color);
    b->titleLabel()->setText(item->title().value_or(""));
    b->titleLabel()->setTextColor(color);
    if (attrs && attrs->font) b->titleLabel()->setFont(*attrs->font);
    b->badgeLabel()->setText(item->badgeValue().value_or(""));
    b->badgeLabel()->setHidden(!item->badgeValue());
  }
  setNeedsLayout();
}

void TabBar::layoutSubviews() {
  Rect b = bounds();
  if (buttons_.empty()) return;
  double w = b.width() / buttons_.size();
  for (size_t i = 0; i < buttons_.size(); ++i) {
    // Five items on a 375-point bar get 75 points each. The height is kHeight rather than the
    // bar's, which keeps the buttons above the bottom safe area.
    buttons_[i]->setFrame({w * i, 0, w, kHeight});
  }
}

Size TabBar::sizeThatFits(Size size) const {
  double bottom = 0;
  // Before the bar is in a window, the main screen's inset stands in.
  if (auto w = window())
    bottom = w->safeAreaInsets().bottom;
  else
    bottom = Screen::main().safeArea.bottom;
  return {size.width, kHeight + bottom};
}

}  // namespace ui
