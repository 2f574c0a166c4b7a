// Tab bars and their items: one button per item with its image (the selected image while
// selected), title in the colour of its state and an optional badge, across a bar 49 points high
// plus the screen's bottom safe area.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/appearance.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

namespace ui {

class TabBar;

class TabBarItem {
 public:
  TabBarItem() = default;
  TabBarItem(std::optional<std::string> title, std::shared_ptr<Image> image,
             std::shared_ptr<Image> selectedImage, int64_t tag = 0);

  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> t);
  const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> i);
  // The image of the selected state; the normal one when not set.
  std::shared_ptr<Image> selectedImage() const {
    return selected_image_ ? selected_image_ : image_;
  }
  void setSelectedImage(std::shared_ptr<Image> i);
  int64_t tag() const { return tag_; }
  void setTag(int64_t t) { tag_ = t; }
  const std::optional<std::string>& badgeValue() const { return badge_; }
  void setBadgeValue(std::optional<std::string> b);
  // Per state (kStateNormal, kStateSelected); unset states use the bar's appearance.
  void setTitleTextAttributes(const TitleAttributes& a, uint32_t state);
  std::optional<TitleAttributes> titleTextAttributes(uint32_t state) const;

 private:
  friend class TabBar;
  void changed();
  std::optional<std::string> title_;
  std::shared_ptr<Image> image_, selected_image_;
  int64_t tag_ = 0;
  std::optional<std::string> badge_;
  std::map<uint32_t, TitleAttributes> attributes_;
  std::weak_ptr<TabBar> bar_;
};

// One item's button on the bar.
class TabBarButton : public Control {
 public:
  explicit TabBarButton(std::shared_ptr<TabBarItem> item);
  const std::shared_ptr<TabBarItem>& item() const { return item_; }
  const std::shared_ptr<ImageView>& imageView() const { return image_view_; }
  const std::shared_ptr<Label>& titleLabel() const { return title_label_; }
  const std::shared_ptr<Label>& badgeLabel() const { return badge_label_; }
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;

 private:
  std::shared_ptr<TabBarItem> item_;
  std::shared_ptr<ImageView> image_view_;
  std::shared_ptr<Label> title_label_, badge_label_;
};

class TabBar : public View {
 public:
  static constexpr double kHeight = 49;
  explicit TabBar(const Rect& frame = {});

  const std::vector<std::shared_ptr<TabBarItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<TabBarItem>> items);
  std::shared_ptr<TabBarItem> selectedItem() const { return selected_; }
  void setSelectedItem(std::shared_ptr<TabBarItem> item);
  const std::vector<std::shared_ptr<TabBarButton>>& buttons() const { return buttons_; }
  // Called with the tapped item's index.
  std::function<void(size_t)> onTap;

  std::optional<Color> barTintColor() const { return bar_tint_; }
  void setBarTintColor(std::optional<Color> c);
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool t);
  // Title and image colour of the selected item, and of the others.
  Color selectedColor() const;
  Color unselectedColor() const;
  void setUnselectedItemTintColor(std::optional<Color> c);

  // Rebuilds the buttons from the items' current state.
  void refreshItems();
  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override;

 private:
  void showBackground();
  std::vector<std::shared_ptr<TabBarItem>> items_;
  std::vector<std::shared_ptr<TabBarButton>> buttons_;
  std::shared_ptr<TabBarItem> selected_;
  std::optional<Color> bar_tint_, unselected_tint_;
  bool translucent_ = true;
};

}  // namespace ui
