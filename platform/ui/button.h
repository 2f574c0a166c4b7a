// A button: per-state title, title colour, attributed title, image and background image, shown
// by a title label, an image view and a background image view that layout places from the
// content rectangle, the alignments and the edge insets. Subclasses reshape the layout through
// the rectangle hooks.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/attributed_string.h"
#include "platform/ui/control.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

namespace ui {

class Button : public Control {
 public:
  explicit Button(const Rect& frame = {});
  Button(const Rect& frame, std::shared_ptr<Layer> backing);

  // Per-state content. A state without its own value shows the selected state's (for selected
  // combinations), else the normal state's.
  virtual void setTitle(const std::optional<std::string>& title, uint32_t state);
  std::optional<std::string> titleForState(uint32_t state) const;
  void setTitleColor(const std::optional<Color>& color, uint32_t state);
  std::optional<Color> titleColorForState(uint32_t state) const;
  void setAttributedTitle(const std::optional<AttributedString>& title, uint32_t state);
  std::optional<AttributedString> attributedTitleForState(uint32_t state) const;
  void setImage(std::shared_ptr<Image> image, uint32_t state);
  std::shared_ptr<Image> imageForState(uint32_t state) const;
  void setBackgroundImage(std::shared_ptr<Image> image, uint32_t state);
  std::shared_ptr<Image> backgroundImageForState(uint32_t state) const;

  std::optional<std::string> currentTitle() const { return titleForState(state()); }
  Color currentTitleColor() const;
  std::shared_ptr<Image> currentImage() const { return imageForState(state()); }
  std::shared_ptr<Image> currentBackgroundImage() const { return backgroundImageForState(state()); }

  const std::shared_ptr<Label>& titleLabel() const { return title_label_; }
  const std::shared_ptr<ImageView>& imageView() const { return image_view_; }
  const std::shared_ptr<ImageView>& backgroundImageView() const { return background_view_; }

  EdgeInsets contentEdgeInsets() const { return content_insets_; }
  void setContentEdgeInsets(const EdgeInsets& e);
  EdgeInsets titleEdgeInsets() const { return title_insets_; }
  void setTitleEdgeInsets(const EdgeInsets& e);
  EdgeInsets imageEdgeInsets() const { return image_insets_; }
  void setImageEdgeInsets(const EdgeInsets& e);

  // Layout hooks, each from the platform's own rule.
  virtual Rect backgroundRectForBounds(const Rect& bounds) const;
  virtual Rect contentRectForBounds(const Rect& bounds) const;
  virtual Rect titleRectForContentRect(const Rect& content) const;
  virtual Rect imageRectForContentRect(const Rect& content) const;

  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override;

 protected:
  void stateDidChange() override;
  void didBecomeShared() override;

 private:
  void build();
  void refreshContent();
  Size titleSize() const;
  Size imageSize() const;
  template <class T>
  static std::optional<T> lookup(const std::map<uint32_t, T>& table, uint32_t state);

  std::shared_ptr<ImageView> background_view_;
  std::shared_ptr<ImageView> image_view_;
  std::shared_ptr<Label> title_label_;
  std::map<uint32_t, std::string> titles_;
  std::map<uint32_t, Color> title_colors_;
  std::map<uint32_t, AttributedString> attributed_titles_;
  std::map<uint32_t, std::shared_ptr<Image>> images_;
  std::map<uint32_t, std::shared_ptr<Image>> background_images_;
  EdgeInsets content_insets_, title_insets_, image_insets_;
};

}  // namespace ui
