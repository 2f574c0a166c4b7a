// View hierarchy, geometry forwarding, conversion and hit-testing.
#include "platform/ui/view.h"

#include <algorithm>

#include "platform/ui/gesture.h"
#include "platform/ui/window.h"

namespace ui {

// Keeps a tree of views and a matching tree of layers in step, with each view's geometry, opacity
// and background held by its layer. A view owns its subviews and points back to its superview
// weakly. Insertions go through attach, which refuses cycles, moves the view out of its old
// superview, orders the layers with placeLayer and sends the move callbacks; removeFromSuperview
// undoes this. Size and tree changes only flag layout, which layoutIfNeeded carries out later.
// Point conversion passes through the root's space, and hit-testing goes down from front to back.
View::View(const Rect& frame) : View(frame, std::make_shared<Layer>()) {}

// A null backing is replaced by a plain layer, so layer_ is never null afterwards. The layer
// cannot point back to the view yet, as no shared pointer owns the view during construction;
// bindLayer does that later.
View::View(const Rect& frame, std::shared_ptr<Layer> backing)
    : layer_(backing ? std::move(backing) : std::make_shared<Layer>()) {
  layer_->setFrame(frame);
}

View::~View() {
  for (auto& child : subviews_) child->superview_.reset();
}

// May be called repeatedly, as attach does on each insertion: the link is renewed every time, but
// didBecomeShared runs once, when subclasses can first rely on shared ownership.
void View::bindLayer() {
  layer_->view_ = weakSelf();
  if (!bound_) {
    bound_ = true;
    didBecomeShared();
  }
}

void View::setFrame(const Rect& r) {
  Size before = bounds().size;
  layer_->setFrame(r);
  // Subviews are placed relative to the bounds, so a move without a change of size needs no
  // layout.
  if (bounds().size != before) setNeedsLayout();
}

void View::setBounds(const Rect& r) {
  Size before = bounds().size;
  layer_->setBounds(r);
  if (bounds().size != before) setNeedsLayout();
}

void View::setCenter(Point p) { layer_->setPosition(p); }
void View::setTransform(const AffineTransform& t) { layer_->setTransform(t); }
void View::setAlpha(double a) { layer_->setOpacity(a); }
void View::setHidden(bool h) { layer_->setHidden(h); }
void View::setBackgroundColor(const Color& c) { layer_->setBackgroundColor(c); }

void View::setContentMode(ContentMode m) {
  content_mode_ = m;
  markNeedsDisplay();
}

// The nearest view up the tree with its own tint decides; the fixed colour applies when none has
// one.
Color View::tintColor() const {
  if (tint_) return *tint_;
  if (auto s = superview()) return s->tintColor();
  return Color::rgb(0x007AFF);
}

void View::setTintColor(std::optional<Color> c) {
  tint_ = c;
  markNeedsDisplay();
}

std::shared_ptr<Window> View::window() const {
  const View* v = this;
  while (auto s = v->superview()) v = s.get();
  // Only the root of the tree can count as the window; a detached branch gives null.
  if (auto* w = dynamic_cast<const Window*>(v)) {
    return std::static_pointer_cast<Window>(const_cast<Window*>(w)->shared_from_this());
  }
  return nullptr;
}

void View::addSubview(std::shared_ptr<View> view) { attach(std::move(view), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> view, size_t index) {
  attach(std::move(view), index);
}

void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
  if (view.get() == sibling) return;
  // Taking the view out first keeps the sibling's index right. With A, B, C and A going above B, B
  // is then at 0 and A goes in at 1, giving B, A, C; counted beforehand, the index would be 2 and
  // A would end up above C.
  if (view && view->superview().get() == this) view->removeFromSuperview();
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [sibling](const auto& v) { return v.get() == sibling; });
  // An unknown sibling puts the view at the front here, and at the back in insertSubviewBelow.
  attach(std::move(view), it == subviews_.end() ? subviews_.size() : (it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
  if (view.get() == sibling) return;
  if (view && view->superview().get() == this) view->removeFromSuperview();
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [sibling](const auto& v) { return v.get() == sibling; });
  attach(std::move(view), it == subviews_.end() ? 0 : it - subviews_.begin());
}

void View::attach(std::shared_ptr<View> view, size_t index) {
  // Adding an ancestor would close a loop that the walks up and down the tree could not leave.
  if (!view || view.get() == this || isDescendantOf(view.get())) return;
  view->bindLayer();
  if (view->superview().get() == this) {
    // Re-adding moves it within this view (to the end for addSubview).
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    // A reorder sends no callbacks and asks for no layout. The index applies to the list after
    // this erase, hence the clamp below.
    subviews_.erase(it);
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    placeLayer(*view, index);
    return;
  }
  // Read before the removal, which cuts the path to the window.
  std::shared_ptr<Window> old_window = view->window();
  if (view->superview()) view->removeFromSuperview();
  view->willMoveToSuperview(this);
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  view->superview_ = weakSelf();
  placeLayer(*view, index);
  setNeedsLayout();
  didAddSubview(*view);
  view->didMoveToSuperview();
  if (view->window() != old_window) view->notifyMovedToWindow();
}

// Call it once subviews_ holds the child at this index: the layer is placed just below that of the
// next view, or on top for the last one. Going by the neighbour's layer keeps the order right even
// if the layer has other sublayers.
void View::placeLayer(View& child, size_t index) {
  child.layer_->removeFromSuperlayer();
  if (index + 1 < subviews_.size()) {
    layer_->insertSublayerBelow(child.layer_, subviews_[index + 1]->layer_.get());
  } else {
    layer_->addSublayer(child.layer_);
  }
}

void View::notifyMovedToWindow() {
  didMoveToWindow();
  // A callback may change the subviews, so the loops here, in layoutIfNeeded and in hitTest run
  // over a copy.
  auto children = subviews_;
  for (auto& c : children) c->notifyMovedToWindow();
}

void View::bringSubviewToFront(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [view](const auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  // Holds the view while it is out of the list, which may be its only owner.
  std::shared_ptr<View> keep = *it;
  subviews_.erase(it);
  subviews_.push_back(keep);
  placeLayer(*keep, subviews_.size() - 1);
}

void View::sendSubviewToBack(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [view](const auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  std::shared_ptr<View> keep = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), keep);
  placeLayer(*keep, 0);
}

void View::removeFromSuperview() {
  std::shared_ptr<View> parent = superview();
  if (!parent) return;
  // The superview's list may hold the last reference, and this method still uses the view after
  // the erase.
  std::shared_ptr<View> keep = self();
  bool had_window = window() != nullptr;
  // A text input leaving the screen stops being typed into.
  if (auto fr = std::dynamic_pointer_cast<View>(Responder::firstResponder())) {
    if (fr.get() == this || fr->isDescendantOf(this)) {
      // A refusal to resign cannot keep input in a view that is leaving, so the first responder is
      // then cleared outright.
      if (!fr->resignFirstResponder()) Responder::clearFirstResponder();
    }
  }
  // These two run while the view is still in the tree; didMoveToSuperview runs after the links are
  // cut.
  parent->willRemoveSubview(*this);
  willMoveToSuperview(nullptr);
  auto& list = parent->subviews_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  layer_->removeFromSuperlayer();
  superview_.reset();
  parent->setNeedsLayout();
  didMoveToSuperview();
  if (had_window) notifyMovedToWindow();
}

// A view counts as its own descendant, which attach relies on to refuse loops.
bool View::isDescendantOf(const View* ancestor) const {
  if (!ancestor) return false;
  for (const View* v = this; v; v = v->superview_.lock().get()) {
    if (v == ancestor) return true;
  }
  return false;
}

std::shared_ptr<View> View::viewWithTag(int64_t tag) {
  if (tag_ == tag) return self();
  for (auto& c : subviews_) {
    if (auto found = c->viewWithTag(tag)) return found;
  }
  return nullptr;
}

void View::setNeedsLayout() {
  needs_layout_ = true;
  markNeedsDisplay();
}

void View::layoutIfNeeded() {
  if (needs_layout_) {
    // Cleared before the call, so that a setNeedsLayout made during layoutSubviews survives for
    // the next pass.
    needs_layout_ = false;
    layoutSubviews();
  }
  auto children = subviews_;
  // Subviews are visited even when this view was up to date, since a flag set deeper down is not
  // passed up.
  for (auto& c : children) c->layoutIfNeeded();
}

// The default is the current size, so sizeToFit changes nothing until a subclass overrides this.
Size View::sizeThatFits(Size) const { return bounds().size; }

void View::sizeToFit() {
  Size s = sizeThatFits(bounds().size);
  Rect f = frame();
  setFrame({f.origin, s});
}

// Applies each layer's mapping on the way up but not the root's own, so the result is in the
// root's bounds space.
Point View::toRoot(Point p, const View** root) const {
  const View* v = this;
  while (auto s = v->superview_.lock()) {
    p = v->layer_->toSuperlayer(p);
    v = s.get();
  }
  if (root) *root = v;
  return p;
}

// The reverse of toRoot: the chain is gathered from the view upwards and applied from the top
// down. With A at {10, 0} in the root and B at {0, 5} in A, both unscrolled and untransformed,
// {12, 9} becomes {2, 9} in A and {2, 4} in B.
Point View::fromRoot(Point p) const {
  std::vector<const View*> chain;
  for (const View* v = this; v->superview_.lock(); v = v->superview_.lock().get()) {
    chain.push_back(v);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->layer_->fromSuperlayer(p);
  return p;
}

// A null target means the root's space. Both views must be in the same tree for the result to mean
// anything.
Point View::convertPointTo(Point p, const View* to) const {
  Point r = toRoot(p, nullptr);
  return to ? to->fromRoot(r) : r;
}

Point View::convertPointFrom(Point p, const View* from) const {
  Point r = from ? from->toRoot(p, nullptr) : p;
  return fromRoot(r);
}

Rect View::convertRectTo(const Rect& r, const View* to) const {
  Rect s = r.standardized();
  // Under a rotation two corners are not enough, so all four are converted and the box around them
  // is returned; a square of 10 turned by 45 degrees gives one about 14.1 wide.
  Point c[4] = {convertPointTo({s.minX(), s.minY()}, to), convertPointTo({s.maxX(), s.minY()}, to),
                convertPointTo({s.minX(), s.maxY()}, to), convertPointTo({s.maxX(), s.maxY()}, to)};
  // Starting from a zero rectangle instead would pull the origin into the result.
  Rect out = Rect::null();
  for (Point q : c) out = out.unionWith(Rect{q, {}});
  return out;
}

Rect View::convertRectFrom(const Rect& r, const View* from) const {
  Rect s = r.standardized();
  Point c[4] = {
      convertPointFrom({s.minX(), s.minY()}, from), convertPointFrom({s.maxX(), s.minY()}, from),
      convertPointFrom({s.minX(), s.maxY()}, from), convertPointFrom({s.maxX(), s.maxY()}, from)};
  Rect out = Rect::null();
  for (Point q : c) out = out.unionWith(Rect{q, {}});
  return out;
}

std::shared_ptr<View> View::hitTest(Point p) {
  // A view that fails here takes its whole branch out of hit-testing.
  if (isHidden() || !user_interaction_ || alpha() < 0.01 || !acceptsTouches()) return nullptr;
  // Subviews are tried only for points inside this view, so a part of one that sticks out gets no
  // touches unless pointInside is overridden.
  if (!pointInside(p)) return nullptr;
  auto children = subviews_;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (auto hit = (*it)->hitTest((*it)->layer_->fromSuperlayer(p))) return hit;
  }
  return self();
}

bool View::pointInside(Point p) const { return bounds().contains(p); }

// True means editing has ended in this branch. If the responder refuses, force clears it anyway;
// without force the result is false and editing goes on.
bool View::endEditing(bool force) {
  auto fr = std::dynamic_pointer_cast<View>(Responder::firstResponder());
  if (!fr || !(fr.get() == this || fr->isDescendantOf(this))) return false;
  if (fr->resignFirstResponder()) return true;
  if (force) Responder::clearFirstResponder();
  return force;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
  if (!recognizer) return;
  if (auto old = recognizer->view(); old && old.get() != this) {
    // A recogniser serves one view at a time, so it leaves the old one first. Adding it again to
    // the same view does nothing.
    old->removeGestureRecognizer(recognizer.get());
  }
  if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) != recognizers_.end()) {
    return;
  }
  recognizer->view_ = weakSelf();
  recognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                         [recognizer](const auto& g) { return g.get() == recognizer; });
  if (it == recognizers_.end()) return;
  (*it)->view_.reset();
  recognizers_.erase(it);
}

std::shared_ptr<Responder> View::nextResponder() const {
  // A view with a live controller passes events to it before the superview.
  if (auto c = controller_.lock()) return c;
  return superview();
}

}  // namespace ui
