// Walks the layer tree in the usual compositing order: shadow, background, gradient or shape,
// view content (text, images), sublayers (clipped when the layer masks to its bounds), border;
// the whole under the layer's opacity and mask.
#include "platform/ui/render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/view.h"

namespace ui {
namespace {

// Opacities and alphas at or below this count as nothing to draw. Drawing and the extent
// calculations use the same limit, so a layer that is skipped does not enlarge its parent's extent
// either.
constexpr double kInvisibleAlpha = 1.0 / 512;

bool visible(const Color& c) { return c.resolved().a > kInvisibleAlpha; }

}  // namespace

// A scale of zero or less becomes 1, because renderInto divides by it.
Renderer::Renderer(double scale) : scale_(scale > 0 ? scale : 1) {}
Renderer::~Renderer() = default;

// Maps a layer's own coordinates to its parent's: the anchor goes to the origin, the transform
// acts there, then the result moves to the position. That order makes rotation and scaling turn
// about the anchor. With bounds of 100 by 50, anchor (0.5, 0.5), position (200, 100) and no
// transform, the layer's corner lands at (150, 75).
AffineTransform Renderer::placement(const Layer& layer) {
  const Rect b = layer.bounds();
  const Point a = layer.anchorPoint();
  const Point p = layer.position();
  return AffineTransform::translation(-(b.x() + a.x * b.width()), -(b.y() + a.y * b.height()))
      .concat(layer.transform())
      .concat(AffineTransform::translation(p.x, p.y));
}

// Draws the view as if its bounds were the whole picture: it calls drawPlaced directly, so the
// root's position, transform and shadow are left out. Its opacity is normally drawLayer's work and
// is therefore applied here.
RenderSurface Renderer::renderView(const View& view) {
  const Rect b = view.bounds();
  // Part pixels round up, so 187.5 points at scale 3 (562.5) take 563 pixels. The small
  // subtraction stops floating-point noise just above a whole number from adding an extra pixel.
  RenderSurface surface(static_cast<int>(std::ceil(b.width() * scale_ - 1e-6)),
                        static_cast<int>(std::ceil(b.height() * scale_ - 1e-6)));
  const Layer& layer = view.layer();
  if (layer.isHidden() || layer.opacity() <= kInvisibleAlpha) return surface;
  RenderCanvas canvas(surface, scale_);
  // The bounds may start away from zero, so their corner is moved to the surface's corner.
  canvas.translate(-b.x(), -b.y());
  const bool group = layer.opacity() < 1;
  if (group) canvas.begin_group();
  drawPlaced(canvas, layer);
  if (group) canvas.end_group(layer.opacity());
  return surface;
}

// Unlike renderView, this goes through drawLayer, so the root keeps its position, transform and
// shadow within the target.
void Renderer::renderInto(RenderSurface& target, const Layer& root, const Color& clear) {
  target.clear();
  RenderCanvas canvas(target, scale_);
  if (visible(clear)) {
    // The target's size is in pixels while the canvas draws in points, hence the division.
    canvas.fill({0, 0, target.width() / scale_, target.height() / scale_}, {}, clear.resolved());
  }
  drawLayer(canvas, root);
}

bool Renderer::writePng(const View& view, const std::string& path, std::string* error) {
  return renderView(view).write_png(path, error);
}

namespace {

// Device pixels per unit of the canvas's current space (the mean scale of its matrix).
double device_scale(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  // The root of the determinant's size is the mean scale. A mirrored matrix has a negative
  // determinant, which is why the absolute value is taken.
  return std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
}

// The same measure for a layer's transform: scaling by 2 across and 8 down counts as 4.
double transform_scale(const AffineTransform& t) {
  return std::sqrt(std::abs(t.a * t.d - t.b * t.c));
}

// How far a blurred shadow of `radius` points reaches past its shape, in points of a space with
// `device_scale` pixels per point (the canvas blurs 3 sigma plus two pixels).
double shadow_reach(double radius, double device_scale) {
  // A radius of 10 at 2 pixels per point reaches 15 + 1.5 = 16.5 points. The pixel part is divided
  // by the scale because the result is in points.
  return 1.5 * std::max(0.0, radius) + 3 / std::max(device_scale, 1e-6);
}

}  // namespace

// Estimates, in the layer's own coordinates, the box its body needs, so that drawLayer can open a
// group of that size instead of a full one. It recurses through layerExtent for the sublayers.
// Masks are not taken into account, which can only leave the box larger than needed. An empty
// result means the size is unknown.
std::optional<Rect> Renderer::bodyExtent(const Layer& layer, double scale) const {
  Rect extent = layer.bounds().standardized();
  if (auto* shape = dynamic_cast<const ShapeLayer*>(&layer); shape && shape->path()) {
    // Miter joins reach up to half the miter limit (Cairo's 10) times the line width.
    const double grow = 5 * std::max(0.0, shape->lineWidth()) + 1 / std::max(scale, 1e-6);
    // A negative inset enlarges: a line width of 2 at scale 2 grows the path's box by 10 + 0.5
    // points on each side.
    extent = extent.unionWith(shape->path()->bounds().insetBy(-grow, -grow));
  }
  // Labels clip to their bounds; an image view's picture may reach past its own.
  if (std::shared_ptr<View> view = layer.view()) {
    if (auto* image_view = dynamic_cast<const ImageView*>(view.get())) {
      const Rect r = image_view->imageRect();
      if (!r.isEmpty()) extent = extent.unionWith(r.standardized());
    }
  }
  if (layer.masksToBounds()) return extent.intersection(layer.bounds().standardized());
  for (const std::shared_ptr<Layer>& sub : layer.sublayers()) {
    // The same test as in drawLayer, so layers that will not be drawn do not count.
    if (sub->isHidden() || sub->opacity() <= kInvisibleAlpha) continue;
    const std::optional<Rect> e = layerExtent(*sub, scale);
    if (!e) return std::nullopt;
    extent = extent.unionWith(*e);
  }
  // One infinite or NaN value from a transform or path would make the box useless, so the caller
  // is told that there is none.
  if (!std::isfinite(extent.x()) || !std::isfinite(extent.y()) || !std::isfinite(extent.width()) ||
      !std::isfinite(extent.height())) {
    return std::nullopt;
  }
  return extent;
}

// The layer's box in its parent's coordinates, with its shadow. The body is measured at the scale
// inside the layer, the parent's times the transform's, but the shadow's reach uses the parent's
// scale because its offset and radius apply in the parent's space.
std::optional<Rect> Renderer::layerExtent(const Layer& layer, double scale) const {
  const AffineTransform place = placement(layer);
  const std::optional<Rect> body = bodyExtent(layer, scale * transform_scale(place));
  if (!body) return std::nullopt;
  // A null rectangle has no corners to transform and is passed on as it is.
  Rect extent = body->isNull() ? *body : place.apply(*body);
  if (layer.shadowOpacity() > 0 && layer.shadowColor().resolved().a > kInvisibleAlpha) {
    const Rect shape =
        layer.shadowPath() ? layer.shadowPath()->transformed(place).bounds() : extent;
    if (!shape.isNull()) {
      const double reach = shadow_reach(layer.shadowRadius(), scale);
      extent =
          extent.unionWith(shape.offsetBy(layer.shadowOffset().width, layer.shadowOffset().height)
                               .insetBy(-reach, -reach));
    }
  }
  return extent;
}

// Tells whether the shadow of everything drawn equals the shadow of the opaque rounded background
// alone, so that drawLayer may fill a path for it. Whatever could change the outline rules this
// out: a translucent background, a mask, a gradient or shape layer, a visible border, or content
// too near the edge.
bool Renderer::shadowFollowsBackground(const Layer& layer, double scale) const {
  if (layer.backgroundColor().resolved().a < 1 || layer.mask()) return false;
  if (dynamic_cast<const GradientLayer*>(&layer) || dynamic_cast<const ShapeLayer*>(&layer)) {
    return false;
  }
  if (layer.borderWidth() > 0 && visible(layer.borderColor())) return false;
  const Rect b = layer.bounds().standardized();
  const CornerRadii r = layer.cornerRadii();
  // The largest corner stands for all four, held to half the shorter side.
  const double radius = std::clamp(std::max({r.topLeft, r.topRight, r.bottomRight, r.bottomLeft}),
                                   0.0, std::min(b.width(), b.height()) / 2);
  // Inside this the rounded background covers every pixel fully (two pixels in from where its
  // arcs cross the diagonals).
  const double in = radius * (1 - std::numbers::sqrt2 / 2) + 2 / std::max(scale, 1e-6);
  const Rect inner = b.insetBy(in, in);
  if (inner.isEmpty()) return false;
  Rect drawn = Rect::null();
  if (std::shared_ptr<View> view = layer.view()) {
    // A label counts as filling its bounds. The inner box is smaller than those, so a layer with a
    // label, or with an image on display, does not take the shortcut.
    if (dynamic_cast<const Label*>(view.get())) drawn = b;
    if (auto* image_view = dynamic_cast<const ImageView*>(view.get()); image_view) {
      if (image_view->displayedImage()) drawn = b.unionWith(image_view->imageRect().standardized());
    }
  }
  for (const std::shared_ptr<Layer>& sub : layer.sublayers()) {
    if (sub->isHidden() || sub->opacity() <= kInvisibleAlpha) continue;
    const std::optional<Rect> e = layerExtent(*sub, scale);
    // Content of unknown size might cross the edge, so the answer must be no.
    if (!e) return false;
    drawn = drawn.unionWith(*e);
  }
  return drawn.isNull() || inner.contains(drawn);
}

// Draws one layer and everything below it into the parent's space. A shadow known as a path goes
// down first, the body follows, in a group if opacity or a shadow calls for one, and a shadow that
// depends on the drawn content is made when that group closes. drawPlaced and drawBody come back
// here for masks and sublayers.
void Renderer::drawLayer(RenderCanvas& canvas, const Layer& layer) {
  if (layer.isHidden() || layer.opacity() <= kInvisibleAlpha) return;
  const AffineTransform place = placement(layer);
  const double opacity = std::min(1.0, layer.opacity());
  const Rgba shadow_color = layer.shadowColor().resolved();
  const bool shadow = layer.shadowOpacity() > 0 && shadow_color.a > kInvisibleAlpha;
  const Size offset = layer.shadowOffset();
  // Read before the layer's placement is applied, so this is the scale of the parent's space.
  const double scale = device_scale(canvas.cairo());

  // A shadow path gives the shadow's shape directly; otherwise the shadow follows what the
  // layer and its sublayers drew, which for an opaque rounded layer holding everything well
  // inside is its background's shape, filled as a path instead of copied out of the group.
  // The content still goes through its group: drawn straight onto the target, its edge pixels
  // would round differently.
  if (shadow && layer.shadowPath()) {
    // The canvas is still in the parent's space, so the path is moved there first.
    const Path path = layer.shadowPath()->transformed(place);
    // This shadow lies outside the layer's group, so the layer's opacity has to be multiplied in:
    // 0.5 times 0.5 draws it at 0.25.
    canvas.shadow([&](cairo_t* cr) { RenderCanvas::add_path(cr, path); }, path.bounds(),
                  shadow_color, layer.shadowOpacity() * opacity, offset.width, offset.height,
                  layer.shadowRadius());
  }
  bool content_shadow = shadow && !layer.shadowPath();
  bool path_shadow = false;
  if (content_shadow) {
    double ddx = offset.width, ddy = offset.height;
    // Whole pixels are judged on the device: at scale 2 an offset of 0.5 point is one full pixel,
    // while 0.25 is half of one and keeps the shadow on the group's way.
    cairo_user_to_device_distance(canvas.cairo(), &ddx, &ddy);
    // A whole-pixel offset: the group's alpha would be moved without resampling.
    const bool whole =
        std::abs(ddx - std::round(ddx)) < 1e-9 && std::abs(ddy - std::round(ddy)) < 1e-9;
    if (whole && shadowFollowsBackground(layer, scale * transform_scale(place))) {
      const Rect b = layer.bounds();
      const CornerRadii radii = layer.cornerRadii();
      cairo_matrix_t m;
      cairo_matrix_init(&m, place.a, place.b, place.c, place.d, place.tx, place.ty);
      canvas.shadow(
          [&](cairo_t* cr) {
            // The outline is built under the layer's placement, so a rotated layer casts a rotated
            // shadow, while the bounds passed along are already in the parent's space.
            cairo_transform(cr, &m);
            RenderCanvas::add_rounded_rect(cr, b, radii);
          },
          place.apply(b), shadow_color, layer.shadowOpacity() * opacity, offset.width,
          offset.height, layer.shadowRadius());
      // Turned off so that closing the group does not draw a second shadow; path_shadow still
      // makes the content go through a group.
      content_shadow = false;
      path_shadow = true;
    }
  }
  // A fully opaque layer without a shadow of its own content is drawn straight onto the canvas.
  const bool group = opacity < 1 || content_shadow || path_shadow;
  if (group) {
    // Bounding the group saves pixels. When the body's extent is null or unknown, the group is
    // opened without bounds.
    const std::optional<Rect> body = bodyExtent(layer, scale * transform_scale(place));
    if (body && !body->isNull()) {
      canvas.begin_group(place.apply(*body));
    } else {
      canvas.begin_group();
    }
  }
  // The placement covers only the body. It is undone before the group closes, so the shadow's
  // offset is not rotated or scaled with the layer.
  canvas.save();
  canvas.concat(place);
  drawPlaced(canvas, layer);
  canvas.restore();
  if (content_shadow) {
    canvas.end_group_with_shadow(shadow_color, layer.shadowOpacity(), offset.width, offset.height,
                                 layer.shadowRadius(), opacity);
  } else if (group) {
    canvas.end_group(opacity);
  }
}

void Renderer::drawPlaced(RenderCanvas& canvas, const Layer& layer) {
  if (const std::shared_ptr<Layer>& mask = layer.mask()) {
    canvas.begin_group();
    drawBody(canvas, layer);
    // The mask is itself a layer, drawn with the placement of the masked one in force, so its
    // position counts in that layer's coordinates. Its own opacity, sublayers and mask take effect
    // through drawLayer.
    canvas.end_group_masked([&] { drawLayer(canvas, *mask); }, 1);
  } else {
    drawBody(canvas, layer);
  }
}

// Background and gradient are painted before the clip is set, so they take the corner radii
// themselves. The view's content comes before the sublayers, which puts subviews on top of it, and
// the border waits until the clip is gone, so it covers them all.
void Renderer::drawBody(RenderCanvas& canvas, const Layer& layer) {
  const Rect b = layer.bounds();
  const CornerRadii radii = layer.cornerRadii();
  if (visible(layer.backgroundColor())) canvas.fill(b, radii, layer.backgroundColor().resolved());

  if (auto* gradient = dynamic_cast<const GradientLayer*>(&layer)) {
    const std::vector<Color>& colors = gradient->colors();
    const std::vector<double> locations = gradient->effectiveLocations();
    std::vector<GradientStop> stops;
    for (size_t i = 0; i < colors.size(); ++i) {
      // Colours without a location are spread evenly: three of them fall at 0, 0.5 and 1. A single
      // one goes to 0, which also avoids dividing by zero.
      double at = i < locations.size() ? locations[i]
                                       : (colors.size() > 1 ? double(i) / (colors.size() - 1) : 0);
      stops.push_back({at, colors[i].resolved()});
    }
    const Point s = gradient->startPoint(), e = gradient->endPoint();
    canvas.fill_linear_gradient(b, radii, stops, s.x, s.y, e.x, e.y);
  }
  if (auto* shape = dynamic_cast<const ShapeLayer*>(&layer)) drawShape(canvas, *shape);

  const bool clip = layer.masksToBounds();
  if (clip) {
    canvas.save();
    canvas.clip(b, radii);
  }
  if (std::shared_ptr<View> view = layer.view()) drawViewContent(canvas, *view);
  for (const std::shared_ptr<Layer>& sub : layer.sublayers()) drawLayer(canvas, *sub);
  if (clip) canvas.restore();

  if (layer.borderWidth() > 0 && visible(layer.borderColor())) {
    canvas.stroke_inside(b, radii, layer.borderWidth(), layer.borderColor().resolved());
  }
}

void Renderer::drawShape(RenderCanvas& canvas, const ShapeLayer& shape) {
  if (!shape.path() || shape.path()->isEmpty()) return;
  cairo_t* cr = canvas.cairo();
  cairo_save(cr);
  // Cairo's save and restore do not cover the current path, so leftovers are cleared here and
  // again at the end.
  cairo_new_path(cr);
  RenderCanvas::add_path(cr, *shape.path());
  if (visible(shape.fillColor())) {
    const Rgba f = shape.fillColor().resolved();
    cairo_set_fill_rule(cr, shape.fillRule() == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                  : CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgba(cr, f.r, f.g, f.b, f.a);
    // Keeps the path, since the stroke below uses it too.
    cairo_fill_preserve(cr);
  }
  const double start = std::clamp(shape.strokeStart(), 0.0, 1.0);
  const double end = std::clamp(shape.strokeEnd(), 0.0, 1.0);
  // An end at or before the start leaves no part to stroke.
  if (visible(shape.strokeColor()) && shape.lineWidth() > 0 && end > start) {
    const Rgba s = shape.strokeColor().resolved();
    cairo_set_source_rgba(cr, s.r, s.g, s.b, s.a);
    cairo_set_line_width(cr, shape.lineWidth());
    switch (shape.lineCap()) {
      case LineCap::Butt:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        break;
      case LineCap::Round:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        break;
      case LineCap::Square:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
        break;
    }
    switch (shape.lineJoin()) {
      case LineJoin::Miter:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        break;
      case LineJoin::Round:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        break;
      case LineJoin::Bevel:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
        break;
    }
    // For length 200, start 0.25 and end 0.75, the dash is 100, the gap 201 and the offset -50.
    // The path then begins with the last 50 of a gap and the dash covers 50 to 150. The gap is
    // longer than the path, so no second dash appears.
    if (start > 0 || end < 1) {
      // A partial stroke is one dash as long as the stroked fraction, moved to its start.
      double length = 0;
      // Flattening turns curves into short lines, so only moves, lines and closes need measuring.
      cairo_path_t* flat = cairo_copy_path_flat(cr);
      double x = 0, y = 0, sx = 0, sy = 0;
      // Each element is a header followed by its points, and the header's length counts itself, so
      // d[1] is the first point.
      for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        const cairo_path_data_t* d = &flat->data[i];
        switch (d->header.type) {
          case CAIRO_PATH_MOVE_TO:
            x = sx = d[1].point.x, y = sy = d[1].point.y;
            break;
          case CAIRO_PATH_LINE_TO:
            length += std::hypot(d[1].point.x - x, d[1].point.y - y);
            x = d[1].point.x, y = d[1].point.y;
            break;
          case CAIRO_PATH_CLOSE_PATH:
            // Closing adds the edge back to the subpath's start, which becomes the current point.
            length += std::hypot(sx - x, sy - y);
            x = sx, y = sy;
            break;
          default:
            break;
        }
      }
      cairo_path_destroy(flat);
      const double dashes[2] = {(end - start) * length, length + 1};
      cairo_set_dash(cr, dashes, 2, -start * length);
    } else if (!shape.lineDashPattern().empty()) {
      // The layer's own dash pattern applies only to a full stroke, because a partial one already
      // uses Cairo's single dash setting.
      const std::vector<double>& dash = shape.lineDashPattern();
      cairo_set_dash(cr, dash.data(), static_cast<int>(dash.size()), 0);
    }
    cairo_stroke_preserve(cr);
  }
  cairo_new_path(cr);
  cairo_restore(cr);
}

void Renderer::drawViewContent(RenderCanvas& canvas, const View& view) {
  if (auto* label = dynamic_cast<const Label*>(&view)) {
    drawLabel(canvas, *label);
  } else if (auto* image_view = dynamic_cast<const ImageView*>(&view)) {
    drawImageView(canvas, *image_view);
  }
}

// Shapes the text at the label's width, shapes it again with fewer lines if it is too tall, then
// draws text and attachments from one shared origin.
void Renderer::drawLabel(RenderCanvas& canvas, const Label& label) {
  if (label.text().empty()) return;
  const Rect r = label.textRect();
  if (r.width() <= 0) return;
  const Font display = label.displayFont();
  // How far the label has reduced its font to fit: 12 shown for a font of 16 gives 0.75. A font
  // size of 0 skips the division.
  const double shrink = label.font().size() > 0 ? display.size() / label.font().size() : 1;
  const AttributedString text = label.attributedText();
  PangoTextSpec spec =
      pangoSpec(text, label.font(), label.textColor(), label.textAlignment(), shrink);
  applyLayoutOptions(spec, r.width(), label.numberOfLines(), label.lineBreakMode());
  // A label draws into its own bounds, never past them.
  canvas.save();
  canvas.clip(label.bounds(), {});
  auto shaped = std::make_unique<PangoTextLayout>(spec, canvas.cairo());
  // The model placed the text rectangle from its own measurement; centre the drawn lines in it.
  double y = r.y() + (r.height() - shaped->size().height) / 2;
  if (shaped->lineCount() > 1 && shaped->size().height > r.height() + 0.5) {
    // Lines that do not all fit: the label shows those that do from its first one and ends as
    // its line break mode says. Centred, the block would lose its beginning and its end.
    const double line = shaped->size().height / shaped->lineCount();
    // A 100-point block of five lines has 20-point lines, so a 50-point rectangle fits floor(50.5
    // / 20) = 2. The half point tolerates small differences in measurement, and at least one line
    // is kept.
    const int fit = std::max(1, static_cast<int>(std::floor((r.height() + 0.5) / line)));
    applyLayoutOptions(spec, r.width(), fit, label.lineBreakMode());
    shaped = std::make_unique<PangoTextLayout>(spec, canvas.cairo());
    y = r.y();
  }
  const PangoTextLayout& layout = *shaped;
  layout.draw(canvas.cairo(), r.x(), y);
  for (const PangoAttachmentBox& box : layout.attachments()) {
    // source_run indexes the runs of the same attributed string the spec was made from, so the two
    // must stay together.
    const auto& run = text.runs()[box.source_run];
    if (!run.attachment || !run.attachment->image) continue;
    drawImage(canvas, run.attachment->image, box.box.offsetBy(r.x(), y), std::nullopt);
  }
  canvas.restore();
}

void Renderer::drawImageView(RenderCanvas& canvas, const ImageView& view) {
  std::shared_ptr<Image> image = view.displayedImage();
  if (!image) return;
  std::optional<Color> tint;
  // Only template images take the view's tint; others keep their own colours.
  if (image->renderingMode() == ImageRenderingMode::AlwaysTemplate) tint = view.tintColor();
  drawImage(canvas, image, view.imageRect(), tint);
}

void Renderer::drawImage(RenderCanvas& canvas, const std::shared_ptr<Image>& image, const Rect& dst,
                         const std::optional<Color>& tint) {
  const Bitmap& bitmap = image->bitmap();
  if (bitmap.width <= 0 || bitmap.height <= 0 || dst.width() <= 0 || dst.height() <= 0) return;
  // Drawing reads four bytes per pixel, so a 10 by 10 bitmap needs 400. A shorter buffer would be
  // read past its end. The cast makes the product a size_t before it can overflow an int.
  if (bitmap.rgba.size() < static_cast<size_t>(bitmap.width) * bitmap.height * 4) return;
  const CanvasImageSurface* surface =
      imageSurface(image, {bitmap.rgba.data(), bitmap.width, bitmap.height, bitmap.width * 4});
  if (!surface) return;

  const EdgeInsets caps = image->capInsets();
  const bool sliced = caps.left > 0 || caps.right > 0 || caps.top > 0 || caps.bottom > 0;
  if (sliced && !tint) {
    // Caps are in points and the surface in pixels: a cap of 8 at image scale 2 covers 16 pixels.
    const double s = image->scale();
    canvas.draw_image_nine(*surface, {caps.left * s, caps.top * s, caps.right * s, caps.bottom * s},
                           s, dst, 1, image->resizingMode() == ImageResizingMode::Tile);
    return;
  }

  // The bitmap is stored unrotated; the orientation turns (and maybe mirrors) it into place.
  double angle = 0;
  bool mirrored = false, quarter = false;
  switch (image->orientation()) {
    case ImageOrientation::Up:
      break;
    case ImageOrientation::UpMirrored:
      mirrored = true;
      break;
    case ImageOrientation::Down:
      angle = std::numbers::pi;
      break;
    case ImageOrientation::DownMirrored:
      angle = std::numbers::pi, mirrored = true;
      break;
    case ImageOrientation::Left:
      angle = -std::numbers::pi / 2, quarter = true;
      break;
    case ImageOrientation::LeftMirrored:
      angle = -std::numbers::pi / 2, quarter = true, mirrored = true;
      break;
    case ImageOrientation::Right:
      angle = std::numbers::pi / 2, quarter = true;
      break;
    case ImageOrientation::RightMirrored:
      angle = std::numbers::pi / 2, quarter = true, mirrored = true;
      break;
  }
  canvas.save();
  canvas.translate(dst.midX(), dst.midY());
  // The mirroring is added after the rotation, so it acts first on the pixels, and the mirrored
  // picture is then turned.
  canvas.concat(AffineTransform::rotation(angle));
  if (mirrored) canvas.concat(AffineTransform::scale(-1, 1));
  // A quarter turn swaps the sides: for a 100 by 60 target the picture is drawn 60 by 100 and
  // covers the target once turned.
  const double w = quarter ? dst.height() : dst.width();
  const double h = quarter ? dst.width() : dst.height();
  // Centred on the origin, so the rotation turns it about the middle of the target.
  const Rect local{-w / 2, -h / 2, w, h};
  if (tint) {
    canvas.draw_image_tinted(*surface, local, tint->resolved(), 1);
  } else {
    canvas.draw_image(*surface, local, 1);
  }
  canvas.restore();
}

// Keeps one surface per owner, keyed by address, so an image drawn again reuses it and its pixels
// are not read a second time. The cache owns the result, which stays while the owner lives; the
// caller must not free it.
const CanvasImageSurface* Renderer::imageSurface(const std::shared_ptr<const void>& owner,
                                                 const CanvasImage& pixels) {
  if (!owner || !pixels.rgba) return nullptr;
  // Forget copies whose pixels are gone, so a reused address never shows an old image.
  std::erase_if(images_, [](const auto& entry) { return entry.second.owner.expired(); });
  // Indexing adds an empty slot for a new owner, which the next lines fill.
  CachedImage& slot = images_[owner.get()];
  if (!slot.surface) {
    slot.owner = owner;
    slot.surface = std::make_unique<CanvasImageSurface>(pixels);
  }
  return slot.surface.get();
}

}  // namespace ui
