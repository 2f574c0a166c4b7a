// Layer geometry, tree and animation bookkeeping.
#include "platform/ui/layer.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/internal/animation_recorder.h"
#include "platform/ui/internal/scheduler.h"
#include "platform/ui/view.h"

namespace ui {
namespace {
// Keeps the state a renderer reads from a layer tree: geometry, look, parent and child links, and
// animations. The setters here store a value and raise one process-wide counter, so a redraw is
// noticed by comparing numbers. Those for bounds, position, transform, opacity and background
// colour go through willChange first, which also hands the old and new value to the animation
// recorder when the layer backs a view. Parents own their sublayers, while the link back is weak.
// An animation is copied in, timed by a delayed call and, while the layer lives, ended through
// endAnimation.
std::atomic<uint64_t> g_generation{1};
}  // namespace

uint64_t drawGeneration() { return g_generation.load(); }
void markNeedsDisplay() { g_generation.fetch_add(1); }

Layer::Layer() = default;

Layer::~Layer() {
  // Completions of animations still running are left to their scheduled end, which runs them as
  // finished; nothing here may call back into a half-destroyed layer.
  for (auto& child : sublayers_) child->superlayer_.reset();
}

// Must run before the field is assigned, because callers pass the stored value as the start of the
// change. Layers without a live view skip the recorder, so their change raises the counter and
// nothing more.
void Layer::willChange(const char* key, AnimationValue from, AnimationValue to) {
  markNeedsDisplay();
  if (!view_.expired()) internal::recordChange(*this, key, from, to);
}

void Layer::setBounds(const Rect& r) {
  if (r == bounds_) return;
  willChange("bounds", bounds_, r);
  bounds_ = r;
}

void Layer::setPosition(Point p) {
  if (p == position_) return;
  willChange("position", position_, p);
  position_ = p;
}

void Layer::setAnchorPoint(Point p) {
  anchor_ = p;
  markNeedsDisplay();
}

void Layer::setTransform(const AffineTransform& t) {
  if (t == transform_) return;
  willChange("transform", transform_, t);
  transform_ = t;
}

Rect Layer::frame() const {
  // Laid out with the anchor point at the origin, so the transform acts about the anchor; the
  // position is added last. With bounds 100 by 50, anchor (0.5, 0.5), position (60, 45) and no
  // transform, local is (-50, -25, 100, 50) and the frame (10, 20, 100, 50).
  Rect local{-anchor_.x * bounds_.width(), -anchor_.y * bounds_.height(), bounds_.width(),
             bounds_.height()};
  return transform_.apply(local).offsetBy(position_.x, position_.y);
}

void Layer::setFrame(const Rect& r) {
  Rect s = r.standardized();
  if (transform_.isIdentity()) {
    // The bounds origin is kept: it shifts the layer's content, not its place in the superlayer.
    setBounds({bounds_.origin, s.size});
    setPosition({s.x() + anchor_.x * s.width(), s.y() + anchor_.y * s.height()});
    return;
  }
  // Vector from the position to the centre of the bounds, taken through the transform. With anchor
  // (0, 0), bounds 100 by 50 and a scale of 2 it is (100, 50), so a frame centred on (200, 200)
  // puts the position at (100, 150).
  Size offset = transform_.apply(
      Size{(0.5 - anchor_.x) * bounds_.width(), (0.5 - anchor_.y) * bounds_.height()});
  setPosition({s.midX() - offset.width, s.midY() - offset.height});
}

Point Layer::toSuperlayer(Point p) const {
  // Subtracting the bounds origin makes scrolled content land right: with a bounds origin of (0,
  // 30), the point (0, 30) maps to the layer's top left corner.
  Point q{p.x - bounds_.x() - anchor_.x * bounds_.width(),
          p.y - bounds_.y() - anchor_.y * bounds_.height()};
  return transform_.apply(q) + position_;
}

Point Layer::fromSuperlayer(Point p) const {
  // Undoes toSuperlayer in reverse order: position first, then transform, then anchor and bounds
  // origin.
  Point q = transform_.inverted().apply(p - position_);
  return {q.x + bounds_.x() + anchor_.x * bounds_.width(),
          q.y + bounds_.y() + anchor_.y * bounds_.height()};
}

void Layer::setOpacity(double o) {
  o = std::clamp(o, 0.0, 1.0);
  if (o == opacity_) return;
  willChange("opacity", opacity_, o);
  opacity_ = o;
}

void Layer::setHidden(bool h) {
  hidden_ = h;
  markNeedsDisplay();
}

void Layer::setBackgroundColor(const Color& c) {
  if (c == background_) return;
  willChange("backgroundColor", background_, c);
  background_ = c;
}

void Layer::setMasksToBounds(bool m) {
  masks_to_bounds_ = m;
  markNeedsDisplay();
}

void Layer::setCornerRadius(double r) {
  corner_radius_ = std::max(0.0, r);
  markNeedsDisplay();
}

void Layer::setMaskedCorners(uint32_t corners) {
  masked_corners_ = corners & kAllCorners;
  markNeedsDisplay();
}

CornerRadii Layer::cornerRadii() const {
  // Limited when read, so the stored radius survives a resize: 30 on a 100 by 40 layer gives 20
  // now and 30 again once the shorter side reaches 60.
  double r = std::min(corner_radius_, std::min(bounds_.width(), bounds_.height()) / 2);
  auto pick = [&](uint32_t bit) { return (masked_corners_ & bit) ? r : 0.0; };
  return {pick(kCornerTopLeft), pick(kCornerTopRight), pick(kCornerBottomRight),
          pick(kCornerBottomLeft)};
}

void Layer::setBorderWidth(double w) {
  border_width_ = std::max(0.0, w);
  markNeedsDisplay();
}
void Layer::setBorderColor(const Color& c) {
  border_color_ = c;
  markNeedsDisplay();
}
void Layer::setShadowColor(const Color& c) {
  shadow_color_ = c;
  markNeedsDisplay();
}
void Layer::setShadowOpacity(double o) {
  shadow_opacity_ = std::clamp(o, 0.0, 1.0);
  markNeedsDisplay();
}
void Layer::setShadowOffset(Size s) {
  shadow_offset_ = s;
  markNeedsDisplay();
}
void Layer::setShadowRadius(double r) {
  shadow_radius_ = std::max(0.0, r);
  markNeedsDisplay();
}
void Layer::setShadowPath(std::optional<Path> p) {
  shadow_path_ = std::move(p);
  markNeedsDisplay();
}
void Layer::setMask(std::shared_ptr<Layer> mask) {
  mask_ = std::move(mask);
  markNeedsDisplay();
}

void Layer::detach(const Layer* child) {
  auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                         [child](const auto& l) { return l.get() == child; });
  if (it != sublayers_.end()) sublayers_.erase(it);
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
  insertSublayer(std::move(layer), SIZE_MAX);
}

void Layer::insertSublayer(std::shared_ptr<Layer> layer, size_t index) {
  if (!layer || layer.get() == this) return;
  // Removal comes before the index is limited, since the layer may already be a child here. With
  // A, B, C and A inserted at 3, removal leaves two entries, the index becomes 2 and the order is
  // B, C, A.
  layer->removeFromSuperlayer();
  index = std::min(index, sublayers_.size());
  layer->superlayer_ = weak_from_this();
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
  markNeedsDisplay();
}

void Layer::insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling) {
  if (!layer) return;
  layer->removeFromSuperlayer();
  auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                         [sibling](const auto& l) { return l.get() == sibling; });
  // The sibling is looked up after the layer has left its old place, so the index needs no
  // correction. An unknown sibling puts the layer at the back.
  insertSublayer(std::move(layer), it == sublayers_.end() ? 0 : it - sublayers_.begin());
}

void Layer::insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling) {
  if (!layer) return;
  layer->removeFromSuperlayer();
  auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                         [sibling](const auto& l) { return l.get() == sibling; });
  // An unknown sibling puts the layer in front of the others.
  insertSublayer(std::move(layer),
                 it == sublayers_.end() ? sublayers_.size() : (it - sublayers_.begin()) + 1);
}

void Layer::removeFromSuperlayer() {
  auto parent = superlayer_.lock();
  superlayer_.reset();
  if (parent) {
    // The parent's list may hold the last reference to this layer; without this one, detach would
    // destroy it in the middle of the method.
    auto keep = shared_from_this();
    parent->detach(this);
    markNeedsDisplay();
  }
}

void Layer::addAnimation(const Animation& animation, const std::string& given_key) {
  std::string key = given_key;
  if (key.empty()) key = "_anonymous." + std::to_string(next_anonymous_key_++);
  // Cloned before removeAnimation, because the argument may be the very object stored under this
  // key.
  std::shared_ptr<Animation> copy = animation.clone();
  copy->addedAt = base::clock().monotonic();
  copy->ended_ = false;
  removeAnimation(key);
  animations_.emplace_back(key, copy);
  markNeedsDisplay();
  double total = copy->totalSeconds();
  // An endless animation gets no timer and stays until it is removed.
  if (total == std::numeric_limits<double>::infinity()) return;
  std::weak_ptr<Layer> weak = weak_from_this();
  // The timer owns the copy but not the layer, so it does not keep the layer alive. A copy that
  // was replaced or removed earlier has ended_ set and is skipped, so its completion is not run
  // twice.
  internal::runAfter(total, [weak, copy, key] {
    if (copy->ended_) return;
    if (auto layer = weak.lock()) {
      layer->endAnimation(key, copy.get(), true);
    } else {
      copy->ended_ = true;
      if (copy->completion) copy->completion(true);
    }
  });
}

void Layer::endAnimation(const std::string& key, const Animation* expected, bool finished) {
  auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& e) {
    // Comparing the pointer as well as the key keeps a late end from hitting a newer animation
    // under the same key.
    return e.first == key && e.second.get() == expected;
  });
  if (it == animations_.end()) return;
  // Keeps the animation alive past the erase, as its completion is still needed.
  std::shared_ptr<Animation> anim = it->second;
  anim->ended_ = true;
  if (!finished || anim->removedOnCompletion) animations_.erase(it);
  markNeedsDisplay();
  if (!anim->completion) return;
  if (finished) {
    anim->completion(true);
  } else {
    // Removal happens in the middle of other work (often another animation block); the
    // completion runs on the next turn of the main loop, as ends on the clock do.
    internal::runAfter(0, [anim] { anim->completion(false); });
  }
}

void Layer::removeAnimation(const std::string& key) {
  auto it = std::find_if(animations_.begin(), animations_.end(),
                         [&](const auto& e) { return e.first == key; });
  if (it == animations_.end()) return;
  Animation* anim = it->second.get();
  if (anim->ended_) {
    animations_.erase(it);  // kept after its end (not removed on completion)
    markNeedsDisplay();
    return;
  }
  endAnimation(key, anim, false);
}

void Layer::removeAllAnimations() {
  // animationKeys returns a copy, so the loop is not disturbed when removal edits the list.
  for (const std::string& key : animationKeys()) removeAnimation(key);
}

std::shared_ptr<const Animation> Layer::animationForKey(const std::string& key) const {
  for (const auto& [k, a] : animations_) {
    if (k == key) return a;
  }
  return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& e : animations_) keys.push_back(e.first);
  return keys;
}

void GradientLayer::setColors(std::vector<Color> colors) {
  colors_ = std::move(colors);
  markNeedsDisplay();
}
void GradientLayer::setLocations(std::vector<double> locations) {
  locations_ = std::move(locations);
  markNeedsDisplay();
}
void GradientLayer::setStartPoint(Point p) {
  start_ = p;
  markNeedsDisplay();
}
void GradientLayer::setEndPoint(Point p) {
  end_ = p;
  markNeedsDisplay();
}

std::vector<double> GradientLayer::effectiveLocations() const {
  // Given locations count when there is one for each colour; otherwise they are ignored and three
  // colours get 0, 0.5 and 1. A single colour gets 0, which avoids dividing by zero.
  if (locations_.size() == colors_.size()) return locations_;
  std::vector<double> even;
  size_t n = colors_.size();
  for (size_t i = 0; i < n; ++i) even.push_back(n == 1 ? 0.0 : static_cast<double>(i) / (n - 1));
  return even;
}

void ShapeLayer::setPath(std::optional<Path> p) {
  path_ = std::move(p);
  markNeedsDisplay();
}
void ShapeLayer::setFillColor(const Color& c) {
  fill_ = c;
  markNeedsDisplay();
}
void ShapeLayer::setFillRule(FillRule r) {
  fill_rule_ = r;
  markNeedsDisplay();
}
void ShapeLayer::setStrokeColor(const Color& c) {
  stroke_ = c;
  markNeedsDisplay();
}
void ShapeLayer::setLineWidth(double w) {
  line_width_ = std::max(0.0, w);
  markNeedsDisplay();
}
void ShapeLayer::setLineCap(LineCap c) {
  line_cap_ = c;
  markNeedsDisplay();
}
void ShapeLayer::setLineJoin(LineJoin j) {
  line_join_ = j;
  markNeedsDisplay();
}
void ShapeLayer::setStrokeStart(double s) {
  stroke_start_ = std::clamp(s, 0.0, 1.0);
  markNeedsDisplay();
}
void ShapeLayer::setStrokeEnd(double e) {
  stroke_end_ = std::clamp(e, 0.0, 1.0);
  markNeedsDisplay();
}
void ShapeLayer::setLineDashPattern(std::vector<double> d) {
  dash_ = std::move(d);
  markNeedsDisplay();
}

}  // namespace ui
