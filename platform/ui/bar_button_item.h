// Bar button items: an image (drawn in its own colours when made original), a title, or a view of
// the owner's, shown by navigation bars. The action runs on a tap; targets are held weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/image.h"

namespace ui {

enum class BarButtonItemStyle { Plain, Done };

class BarButtonItem : public std::enable_shared_from_this<BarButtonItem> {
 public:
  using Action = std::function<void()>;
  static std::shared_ptr<BarButtonItem> withImage(
      std::shared_ptr<Image> image, Action action,
      BarButtonItemStyle style = BarButtonItemStyle::Plain);
  static std::shared_ptr<BarButtonItem> withTitle(
      std::string title, Action action, BarButtonItemStyle style = BarButtonItemStyle::Plain);
  static std::shared_ptr<BarButtonItem> withCustomView(std::shared_ptr<View> view);
  // `method` runs on `target` while it lives.
  template <class T>
  static std::shared_ptr<BarButtonItem> withImage(
      std::shared_ptr<Image> image, const std::shared_ptr<T>& target, void (T::*method)(),
      BarButtonItemStyle style = BarButtonItemStyle::Plain) {
    std::weak_ptr<T> weak = target;
    return withImage(
        std::move(image),
        [weak, method] {
          if (auto t = weak.lock()) ((*t).*method)();
        },
        style);
  }

  const std::shared_ptr<Image>& image() const { return image_; }
  const std::optional<std::string>& title() const { return title_; }
  BarButtonItemStyle style() const { return style_; }
  const std::shared_ptr<View>& customView() const { return custom_view_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e);
  std::optional<Color> tintColor() const { return tint_; }
  void setTintColor(std::optional<Color> c);
  void setAction(Action a) { action_ = std::move(a); }

  // The view a bar shows for the item: the custom view, or a button made on first use.
  std::shared_ptr<View> view();
  // What a tap does.
  void trigger();

 private:
  std::shared_ptr<Image> image_;
  std::optional<std::string> title_;
  BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
  std::shared_ptr<View> custom_view_;
  std::shared_ptr<Button> button_;
  bool enabled_ = true;
  std::optional<Color> tint_;
  Action action_;
};

}  // namespace ui
