// Views: rectangles in a tree that own their subviews and draw through their backing layer.
// Geometry lives in the layer (frame = f(position, bounds, anchor point, transform)); the view
// adds the hierarchy, layout, hit-testing, gestures, the responder chain and typed slots for
// state the app hangs on a view. Views are shared_ptr, made with ui::make<T>(…).
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"
#include "platform/ui/responder.h"

namespace ui {

class Window;
class GestureRecognizer;

enum class ContentMode {
  ScaleToFill,
  ScaleAspectFit,
  ScaleAspectFill,
  Redraw,
  Center,
  Top,
  Bottom,
  Left,
  Right,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight,
};

class View : public Responder {
 public:
  explicit View(const Rect& frame = {});
  // For views whose backing layer is of another kind (a gradient, a shape).
  View(const Rect& frame, std::shared_ptr<Layer> backing);
  ~View() override;

  std::shared_ptr<View> self() { return std::static_pointer_cast<View>(shared_from_this()); }
  // Links the backing layer back to this view; ui::make and addSubview do it.
  void bindLayer();
  std::weak_ptr<View> weakSelf() { return self(); }

  Layer& layer() const { return *layer_; }
  const std::shared_ptr<Layer>& layerPtr() const { return layer_; }

  // Geometry.
  Rect frame() const { return layer_->frame(); }
  virtual void setFrame(const Rect& r);
  Rect bounds() const { return layer_->bounds(); }
  virtual void setBounds(const Rect& r);
  Point center() const { return layer_->position(); }
  void setCenter(Point p);
  AffineTransform transform() const { return layer_->transform(); }
  void setTransform(const AffineTransform& t);
  Point anchorPoint() const { return layer_->anchorPoint(); }
  void setAnchorPoint(Point p) { layer_->setAnchorPoint(p); }

  // Appearance.
  double alpha() const { return layer_->opacity(); }
  void setAlpha(double a);
  bool isHidden() const { return layer_->isHidden(); }
  virtual void setHidden(bool h);
  Color backgroundColor() const { return layer_->backgroundColor(); }
  virtual void setBackgroundColor(const Color& c);
  bool clipsToBounds() const { return layer_->masksToBounds(); }
  void setClipsToBounds(bool c) { layer_->setMasksToBounds(c); }
  ContentMode contentMode() const { return content_mode_; }
  void setContentMode(ContentMode m);
  // Inherited from the superview when not set; the colour template images are drawn in.
  Color tintColor() const;
  void setTintColor(std::optional<Color> c);

  bool isUserInteractionEnabled() const { return user_interaction_; }
  void setUserInteractionEnabled(bool e) { user_interaction_ = e; }
  int64_t tag() const { return tag_; }
  void setTag(int64_t t) { tag_ = t; }
  const std::string& accessibilityIdentifier() const { return accessibility_id_; }
  void setAccessibilityIdentifier(std::string id) { accessibility_id_ = std::move(id); }

  // Hierarchy. Adding a view that has another superview moves it.
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<Window> window() const;
  void addSubview(std::shared_ptr<View> view);
  void insertSubview(std::shared_ptr<View> view, size_t index);
  void insertSubviewAbove(std::shared_ptr<View> view, const View* sibling);
  void insertSubviewBelow(std::shared_ptr<View> view, const View* sibling);
  void bringSubviewToFront(const View* view);
  void sendSubviewToBack(const View* view);
  void removeFromSuperview();
  bool isDescendantOf(const View* ancestor) const;
  // This view or the first descendant (depth first) with the tag.
  std::shared_ptr<View> viewWithTag(int64_t tag);

  // Layout.
  virtual void layoutSubviews() {}
  void setNeedsLayout();
  bool needsLayout() const { return needs_layout_; }
  // Lays out this view and its subtree where marked.
  void layoutIfNeeded();
  virtual Size sizeThatFits(Size size) const;
  void sizeToFit();
  void setNeedsDisplay() { markNeedsDisplay(); }

  // Conversion between the bounds spaces of views of one tree; nullptr means the window (the
  // root of the tree when the view is in no window).
  Point convertPointTo(Point p, const View* to) const;
  Point convertPointFrom(Point p, const View* from) const;
  Rect convertRectTo(const Rect& r, const View* to) const;
  Rect convertRectFrom(const Rect& r, const View* from) const;

  // Hit-testing, in this view's bounds space. Hidden, non-interactive and nearly transparent
  // (alpha < 0.01) views and their subtrees are never hit.
  virtual std::shared_ptr<View> hitTest(Point p);
  virtual bool pointInside(Point p) const;
  // Whether touches may reach this view at all (a disabled control says no).
  virtual bool acceptsTouches() const { return true; }
  // Asked for the view a touch landed on before a recogniser on it or an ancestor begins.
  virtual bool gestureRecognizerShouldBegin(const GestureRecognizer& /*recognizer*/) const {
    return true;
  }

  // Resigns the first responder if it is this view or one of its descendants.
  bool endEditing(bool force);

  // Gesture recognisers attached to this view.
  void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
  void removeGestureRecognizer(const GestureRecognizer* recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const {
    return recognizers_;
  }

  // Responder chain: the controller whose root view this is, else the superview.
  std::shared_ptr<Responder> nextResponder() const override;
  void setViewController(std::weak_ptr<Responder> controller) {
    controller_ = std::move(controller);
  }
  std::shared_ptr<Responder> viewController() const { return controller_.lock(); }

  // Typed slots: state the app keeps on a view, owned by and released with the view.
  template <class T>
  T& slot(const std::string& key) {
    std::any& a = slots_[key];
    if (T* v = std::any_cast<T>(&a)) return *v;
    a = T{};
    return *std::any_cast<T>(&a);
  }
  template <class T>
  T* findSlot(const std::string& key) {
    auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  bool hasSlot(const std::string& key) const { return slots_.count(key) != 0; }
  void clearSlot(const std::string& key) { slots_.erase(key); }

 protected:
  // Runs once, when a shared_ptr first owns the view (ui::make or being added somewhere):
  // the place to add subviews a constructor could not.
  virtual void didBecomeShared() {}
  // Hierarchy hooks.
  virtual void willMoveToSuperview(View* /*newSuperview*/) {}
  virtual void didMoveToSuperview() {}
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(View& /*subview*/) {}
  virtual void willRemoveSubview(View& /*subview*/) {}

 private:
  void attach(std::shared_ptr<View> view, size_t index);
  void notifyMovedToWindow();
  void placeLayer(View& child, size_t index);
  Point toRoot(Point p, const View** root) const;
  Point fromRoot(Point p) const;

  std::shared_ptr<Layer> layer_;
  std::weak_ptr<View> superview_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
  std::weak_ptr<Responder> controller_;
  std::map<std::string, std::any> slots_;
  ContentMode content_mode_ = ContentMode::ScaleToFill;
  std::optional<Color> tint_;
  bool user_interaction_ = true;
  bool needs_layout_ = true;
  bool bound_ = false;
  int64_t tag_ = 0;
  std::string accessibility_id_;
};

// Makes a view (or any object) owned by a shared_ptr; views get their layer linked back.
template <class T, class... Args>
std::shared_ptr<T> make(Args&&... args) {
  auto object = std::make_shared<T>(std::forward<Args>(args)...);
  if constexpr (std::is_base_of_v<View, T>) object->bindLayer();
  return object;
}

}  // namespace ui
