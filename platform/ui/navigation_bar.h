// Navigation bars and their items. An item carries a title (or title view) and left and right bar
// button items; a bar shows its top item in a content row 44 points high at its bottom edge,
// over a background of colour or image, so a bar taller than 44 points (one that also covers the
// status area) keeps its buttons and title in the lower row.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/appearance.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace ui {

class NavigationBar;

class NavigationItem {
 public:
  explicit NavigationItem(std::optional<std::string> title = std::nullopt)
      : title_(std::move(title)) {}

  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> t);
  const std::shared_ptr<View>& titleView() const { return title_view_; }
  void setTitleView(std::shared_ptr<View> v);
  std::shared_ptr<BarButtonItem> leftBarButtonItem() const {
    return left_.empty() ? nullptr : left_.front();
  }
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
  const std::vector<std::shared_ptr<BarButtonItem>>& leftBarButtonItems() const { return left_; }
  void setLeftBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items);
  std::shared_ptr<BarButtonItem> rightBarButtonItem() const {
    return right_.empty() ? nullptr : right_.front();
  }
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
  // The first sits at the far right.
  const std::vector<std::shared_ptr<BarButtonItem>>& rightBarButtonItems() const { return right_; }
  void setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items);
  bool hidesBackButton() const { return hides_back_; }
  void setHidesBackButton(bool h);

 private:
  friend class NavigationBar;
  void changed();
  std::optional<std::string> title_;
  std::shared_ptr<View> title_view_;
  std::vector<std::shared_ptr<BarButtonItem>> left_, right_;
  bool hides_back_ = false;
  std::weak_ptr<NavigationBar> bar_;
};

class NavigationBar : public View {
 public:
  static constexpr double kContentHeight = 44;
  explicit NavigationBar(const Rect& frame = {});

  const std::vector<std::shared_ptr<NavigationItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<NavigationItem>> items);
  void pushNavigationItem(std::shared_ptr<NavigationItem> item);
  std::shared_ptr<NavigationItem> popNavigationItem();
  std::shared_ptr<NavigationItem> topItem() const {
    return items_.empty() ? nullptr : items_.back();
  }

  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool t);
  std::optional<Color> barTintColor() const { return bar_tint_; }
  void setBarTintColor(std::optional<Color> c);
  std::shared_ptr<Image> backgroundImage() const { return background_->image(); }
  void setBackgroundImage(std::shared_ptr<Image> image);
  // A hairline under the bar; an empty image removes it.
  std::shared_ptr<Image> shadowImage() const { return shadow_image_; }
  void setShadowImage(std::shared_ptr<Image> image);
  // Starts from the application-wide appearance.
  const TitleAttributes& titleTextAttributes() const { return title_attributes_; }
  void setTitleTextAttributes(const TitleAttributes& a);

  const std::shared_ptr<ImageView>& backgroundView() const { return background_; }
  const std::shared_ptr<View>& contentView() const { return content_; }
  const std::shared_ptr<Label>& titleLabel() const { return title_label_; }
  const std::shared_ptr<View>& shadowView() const { return shadow_; }

  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override;
  void refresh();

 protected:
  void didBecomeShared() override;

 private:
  void showBackground();
  std::vector<std::shared_ptr<NavigationItem>> items_;
  bool translucent_ = true;
  std::optional<Color> bar_tint_;
  std::shared_ptr<Image> shadow_image_;
  TitleAttributes title_attributes_;
  std::shared_ptr<ImageView> background_;
  std::shared_ptr<View> shadow_;
  std::shared_ptr<View> content_;
  std::shared_ptr<Label> title_label_;
  std::vector<std::shared_ptr<View>> shown_;
};

}  // namespace ui
