// Bar button items and the buttons that show them.
#include "platform/ui/bar_button_item.h"

#include "platform/ui/appearance.h"

namespace ui {

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(std::shared_ptr<Image> image, Action action,
                                                        BarButtonItemStyle style) {
  auto item = std::make_shared<BarButtonItem>();
  item->image_ = std::move(image);
  item->action_ = std::move(action);
  item->style_ = style;
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, Action action,
                                                        BarButtonItemStyle style) {
  auto item = std::make_shared<BarButtonItem>();
  item->title_ = std::move(title);
  item->action_ = std::move(action);
  item->style_ = style;
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
  auto item = std::make_shared<BarButtonItem>();
  item->custom_view_ = std::move(view);
  return item;
}

void BarButtonItem::setEnabled(bool e) {
  enabled_ = e;
  // Before view() has made the button there is nothing to update; the stored value is applied when
  // it is made.
  if (button_) button_->setEnabled(e);
}

void BarButtonItem::setTintColor(std::optional<Color> c) {
  tint_ = c;
  if (button_) button_->setTintColor(c);
}

// A custom view is returned as it is, without the item's enabled state, tint or action. Otherwise
// the button is built once and kept, so the appearance defaults are read at that moment and later
// changes to them do not reach it.
std::shared_ptr<View> BarButtonItem::view() {
  if (custom_view_) return custom_view_;
  if (!button_) {
    button_ = make<Button>();
    if (image_) button_->setImage(image_, kStateNormal);
    if (title_) {
      button_->setTitle(*title_, kStateNormal);
      const auto& normal = appearance().barButtonTitleNormal;
      const auto& high = appearance().barButtonTitleHighlighted;
      button_->setTitleColor(normal.color.value_or(Color::rgb(0x007AFF)), kStateNormal);
      if (high.color) button_->setTitleColor(*high.color, kStateHighlighted);
      Font f = normal.font.value_or(style_ == BarButtonItemStyle::Done ? Font::bold(17)
                                                                       : Font::system(17));
      button_->titleLabel()->setFont(f);
    }
    button_->setEnabled(enabled_);
    button_->setTintColor(tint_);
    // The item owns the button and the button owns this closure, so a strong capture would form a
    // cycle and neither would be freed.
    std::weak_ptr<BarButtonItem> weak = weak_from_this();
    button_->addAction(
        [weak](Control&) {
          if (auto self = weak.lock()) self->trigger();
        },
        kTouchUpInside);
    button_->sizeToFit();
    Rect f = button_->frame();
    // Adds 8 points to the fitted width with a floor of 44: a fitted 30 becomes 44, a fitted 60
    // becomes 68. The height is fixed at 44.
    button_->setFrame({0, 0, std::max(f.width() + 8, 44.0), 44});
  }
  return button_;
}

void BarButtonItem::trigger() {
  // Checked here too because trigger() is public and can be called without going through the
  // button.
  if (!enabled_ || !action_) return;
  // The action may release the last reference to this item or replace itself through setAction.
  // Holding the item and running a copy keeps both alive until the call returns.
  auto keep = shared_from_this();
  auto action = action_;
  action();
}

}  // namespace ui
