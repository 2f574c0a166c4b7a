// Layers: the drawable state of the model. Every view has a backing layer; a layer's sublayers
// hold the layers of the view's subviews in subview order, plus any free layers (gradients,
// shapes) the app adds, so a renderer draws a window by walking the layer tree from its root.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/path.h"

namespace ui {

class View;
namespace internal {
struct AnimationRecorder;
}

// Which corners a corner radius rounds.
enum CornerMask : uint32_t {
  kCornerTopLeft = 1,
  kCornerTopRight = 2,
  kCornerBottomLeft = 4,
  kCornerBottomRight = 8,
  kAllCorners = 15,
};

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  Layer();
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Geometry: frame = the bounds, moved so that the anchor point sits at the position, then
  // transformed about the anchor point.
  Rect bounds() const { return bounds_; }
  void setBounds(const Rect& r);
  Point position() const { return position_; }
  void setPosition(Point p);
  Point anchorPoint() const { return anchor_; }  // unit coordinates of the bounds
  void setAnchorPoint(Point p);
  AffineTransform transform() const { return transform_; }
  void setTransform(const AffineTransform& t);
  Rect frame() const;
  // Sets bounds size and position; under a non-identity transform only the position moves, so
  // that the frame's centre lands on the given frame's centre.
  void setFrame(const Rect& r);
  // Maps a point of this layer's bounds space into its superlayer's space, and back.
  Point toSuperlayer(Point p) const;
  Point fromSuperlayer(Point p) const;

  double opacity() const { return opacity_; }
  void setOpacity(double o);
  bool isHidden() const { return hidden_; }
  void setHidden(bool h);
  Color backgroundColor() const { return background_; }
  void setBackgroundColor(const Color& c);
  bool masksToBounds() const { return masks_to_bounds_; }
  void setMasksToBounds(bool m);

  double cornerRadius() const { return corner_radius_; }
  void setCornerRadius(double r);
  uint32_t maskedCorners() const { return masked_corners_; }
  void setMaskedCorners(uint32_t corners);
  // The radii actually drawn: the corner radius on the masked corners, clamped to half the
  // shorter side.
  CornerRadii cornerRadii() const;
  double borderWidth() const { return border_width_; }
  void setBorderWidth(double w);
  Color borderColor() const { return border_color_; }
  void setBorderColor(const Color& c);

  Color shadowColor() const { return shadow_color_; }
  void setShadowColor(const Color& c);
  double shadowOpacity() const { return shadow_opacity_; }
  void setShadowOpacity(double o);
  Size shadowOffset() const { return shadow_offset_; }
  void setShadowOffset(Size s);
  double shadowRadius() const { return shadow_radius_; }
  void setShadowRadius(double r);
  const std::optional<Path>& shadowPath() const { return shadow_path_; }
  void setShadowPath(std::optional<Path> p);

  // A layer whose alpha masks this one's drawing (its frame is in this layer's bounds space).
  const std::shared_ptr<Layer>& mask() const { return mask_; }
  void setMask(std::shared_ptr<Layer> mask);

  const std::string& name() const { return name_; }
  void setName(std::string n) { name_ = std::move(n); }

  // The tree.
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
  void addSublayer(std::shared_ptr<Layer> layer);
  void insertSublayer(std::shared_ptr<Layer> layer, size_t index);
  void insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling);
  void insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling);
  void removeFromSuperlayer();
  // The view this layer backs, if any (views draw their text and images from it).
  std::shared_ptr<View> view() const { return view_.lock(); }

  // Animations under keys. Adding under a key in use replaces (and ends, unfinished) the old one;
  // an empty key gets a fresh unique one. The layer keeps its own copy.
  void addAnimation(const Animation& animation, const std::string& key);
  void removeAnimation(const std::string& key);
  void removeAllAnimations();
  std::shared_ptr<const Animation> animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;

 private:
  friend class View;
  friend struct internal::AnimationRecorder;
  void willChange(const char* key, AnimationValue from, AnimationValue to);
  void endAnimation(const std::string& key, const Animation* expected, bool finished);
  void detach(const Layer* child);

  Rect bounds_;
  Point position_;
  Point anchor_{0.5, 0.5};
  AffineTransform transform_;
  double opacity_ = 1;
  bool hidden_ = false;
  Color background_;
  bool masks_to_bounds_ = false;
  double corner_radius_ = 0;
  uint32_t masked_corners_ = kAllCorners;
  double border_width_ = 0;
  Color border_color_ = Color::black();
  Color shadow_color_ = Color::black();
  double shadow_opacity_ = 0;
  Size shadow_offset_{0, -3};
  double shadow_radius_ = 3;
  std::optional<Path> shadow_path_;
  std::shared_ptr<Layer> mask_;
  std::string name_;
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::weak_ptr<Layer> superlayer_;
  std::weak_ptr<View> view_;
  std::vector<std::pair<std::string, std::shared_ptr<Animation>>> animations_;
  uint64_t next_anonymous_key_ = 1;
};

// Axis-aligned colour ramp; start and end points are unit coordinates of the bounds.
class GradientLayer : public Layer {
 public:
  const std::vector<Color>& colors() const { return colors_; }
  void setColors(std::vector<Color> colors);
  // Empty: evenly spread.
  const std::vector<double>& locations() const { return locations_; }
  void setLocations(std::vector<double> locations);
  Point startPoint() const { return start_; }
  void setStartPoint(Point p);
  Point endPoint() const { return end_; }
  void setEndPoint(Point p);
  // The locations drawn: the given ones, or evenly spread over the colours.
  std::vector<double> effectiveLocations() const;

 private:
  std::vector<Color> colors_;
  std::vector<double> locations_;
  Point start_{0.5, 0};
  Point end_{0.5, 1};
};

class ShapeLayer : public Layer {
 public:
  const std::optional<Path>& path() const { return path_; }
  void setPath(std::optional<Path> p);
  // Clear colour: no fill.
  Color fillColor() const { return fill_; }
  void setFillColor(const Color& c);
  FillRule fillRule() const { return fill_rule_; }
  void setFillRule(FillRule r);
  Color strokeColor() const { return stroke_; }
  void setStrokeColor(const Color& c);
  double lineWidth() const { return line_width_; }
  void setLineWidth(double w);
  LineCap lineCap() const { return line_cap_; }
  void setLineCap(LineCap c);
  LineJoin lineJoin() const { return line_join_; }
  void setLineJoin(LineJoin j);
  // Fraction of the path that is stroked, 0..1 each.
  double strokeStart() const { return stroke_start_; }
  void setStrokeStart(double s);
  double strokeEnd() const { return stroke_end_; }
  void setStrokeEnd(double e);
  const std::vector<double>& lineDashPattern() const { return dash_; }
  void setLineDashPattern(std::vector<double> d);

 private:
  std::optional<Path> path_;
  Color fill_ = Color::black();
  FillRule fill_rule_ = FillRule::NonZero;
  Color stroke_;
  double line_width_ = 1;
  LineCap line_cap_ = LineCap::Butt;
  LineJoin line_join_ = LineJoin::Miter;
  double stroke_start_ = 0, stroke_end_ = 1;
  std::vector<double> dash_;
};

// Incremented by every change of the model that alters what is drawn; a shell redraws when it
// differs from the value it last drew.
uint64_t drawGeneration();
void markNeedsDisplay();

}  // namespace ui
