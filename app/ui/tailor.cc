/*
 * Lets the user frame a picture in a fixed window and hands the cut-out to a callback. The picture
 * is first redrawn at one pixel per point, then shown in a scroll view whose frame is the crop
 * window; the scroll view's zoom and offset are what the final cut is computed from. Dragging a
 * corner only shrinks the frame drawn on top, and on release that smaller frame is converted into
 * a new zoom and offset. Turning redraws from the untouched first picture and resets zoom and
 * position. The views are created when the screen loads, so turning, cutting and dragging depend
 * on that having happened.
 */
#include "app/ui/tailor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/foundation/photo.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/alert.h"
#include "app/ui/image_picker.h"
#include "platform/media/canvas.h"
#include "platform/media/image_ops.h"
#include "platform/ui/animation.h"

namespace {

constexpr uint32_t kCover = 0x2A2A2A;
// Opacity of the shade around the crop window; the covers behind the hint and the buttons use the
// same colour undimmed.
constexpr double kDim = 0.8;

}  // namespace

VLImageRef rotation(const VLImageRef& image, int64_t angle) {
  if (!image) return nullptr;
  const ui::Size pts = image->size();
  // The target size is in points, so a 600 by 400 pixel picture at scale 2 becomes 300 by 200
  // pixels. Later code can then treat size() as pixel counts.
  const int w = static_cast<int>(std::lround(pts.width));
  const int h = static_cast<int>(std::lround(pts.height));
  if (w < 1 || h < 1) return image;
  media::Bitmap upright = VLMediaBitmap(*VLPhoto::getRealImage(image));
  // One pixel per point.
  if (upright.width() != w || upright.height() != h) upright = media::scale(upright, w, h);
  // The remainder keeps its sign: 450 becomes 90, one quarter turn, and -450 becomes -90, minus
  // one quarter turn.
  const int64_t turn = angle % 360;
  media::Bitmap out;
  if (turn % 90 == 0) {
    out = media::rotate_quarter_turns(upright, static_cast<int>(turn / 90));
  } else {
    // Other angles keep the w by h canvas and turn about its centre, so corners that swing outside
    // it are cut off.
    out = media::Bitmap(w, h);
    media::Canvas canvas(out);
    canvas.translate(w / 2.0, h / 2.0);
    canvas.rotate(static_cast<double>(turn) * std::numbers::pi / 180);
    canvas.draw_bitmap(upright, {-w / 2.0, -h / 2.0, double(w), double(h)});
    canvas.flush();
  }
  VLImageRef result = VLImageFromBitmap(out, 1);
  return result ? result : image;
}

// ---- corner marks and the frame ---------------------------------------------------------------

VLTailorSub::VLTailorSub(ui::Point from, ui::Point mid, ui::Point to, const ui::Rect& frame)
    : ui::View(frame), from_(from), mid_(mid), to_(to) {}

void VLTailorSub::didBecomeShared() {
  ui::View::didBecomeShared();
  auto line = std::make_shared<ui::ShapeLayer>();
  line->setFillColor(ui::Color::clear());
  line->setStrokeColor(ui::Color::white());
  line->setLineCap(ui::LineCap::Round);
  line->setLineWidth(S(2.5));
  ui::Path path;
  // The points are in the mark's own coordinates, because the layer's frame is the mark's bounds.
  path.moveTo(from_).lineTo(mid_).lineTo(to_);
  line->setPath(path);
  line->setFrame(bounds());
  layer().addSublayer(line);
}

VLTailorView::VLTailorView(const ui::Rect& frame) : ui::View(frame) {}

void VLTailorView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double k = S(14);
  LT = ui::make<VLTailorSub>(ui::Point{0, k}, ui::Point{0, 0}, ui::Point{k, 0},
                             ui::Rect{0, 0, k, k});
  RT = ui::make<VLTailorSub>(ui::Point{0, 0}, ui::Point{k, 0}, ui::Point{k, k},
                             ui::Rect{0, 0, k, k});
  LD = ui::make<VLTailorSub>(ui::Point{0, 0}, ui::Point{0, k}, ui::Point{k, k},
                             ui::Rect{0, 0, k, k});
  RD = ui::make<VLTailorSub>(ui::Point{k, 0}, ui::Point{k, k}, ui::Point{0, k},
                             ui::Rect{0, 0, k, k});
  // All four marks start at the origin; layoutSubviews() moves each to its corner.
  for (const auto& mark : {LT, RT, LD, RD}) addSubview(mark);
  layer().setBorderColor(ui::Color::white());
  layer().setBorderWidth(1);
  shape = std::make_shared<ui::ShapeLayer>();
  shape->setFillColor(ui::Color::clear());
  shape->setStrokeColor(VLColorRGB(0xA0A0A0));
  shape->setLineWidth(1);
  shape->setHidden(true);
  layer().addSublayer(shape);
}

ui::Path VLTailorView::from(ui::Point a, ui::Point b) {
  ui::Path p;
  p.moveTo(a).lineTo(b);
  return p;
}

ui::Rect VLTailorView::expend(const ui::Rect& r) {
  // Enlarges the touch area on all sides: at a scale of 1, a 14-point mark answers to a 44-point
  // square.
  const double e = S(15);
  return {r.x() - e, r.y() - e, r.width() + 2 * e, r.height() + 2 * e};
}

void VLTailorView::layoutSubviews() {
  const ui::Rect b = bounds();
  const double k = LT->frame().width();
  LT->setFrame({0, 0, k, k});
  RT->setFrame({b.width() - k, 0, k, k});
  LD->setFrame({0, b.height() - k, k, k});
  RD->setFrame({b.width() - k, b.height() - k, k, k});
  ui::Path grid;
  // Lines at one and two thirds: a frame 300 wide gets verticals at 100 and 200.
  for (double f : {1.0 / 3, 2.0 / 3}) {
    grid.append(from({b.width() * f, 0}, {b.width() * f, b.height()}));
    grid.append(from({0, b.height() * f}, {b.width(), b.height() * f}));
  }
  shape->setFrame(b);
  shape->setPath(grid);
}

std::shared_ptr<ui::View> VLTailorView::hitTest(ui::Point p) {
  if (isHidden()) return nullptr;
  // The view's bounds are not checked, so a mark's area also reaches outside the frame. Where two
  // enlarged areas overlap on a small frame, the first in this order wins. Anywhere else the
  // result is null, which leaves the touch to the scroll view behind.
  for (const auto& mark : {LT, LD, RT, RD}) {
    if (expend(mark->frame()).contains(p)) return mark;
  }
  return nullptr;
}

VLTailorScrollView::VLTailorScrollView(const ui::Rect& frame) : ui::ScrollView(frame) {
  // Without clipping, the picture stays visible under the shade around the window.
  setClipsToBounds(false);
  setShowsHorizontalScrollIndicator(false);
  setShowsVerticalScrollIndicator(false);
}

std::shared_ptr<ui::View> VLTailorScrollView::hitTest(ui::Point) {
  if (isHidden() || !isUserInteractionEnabled()) return nullptr;
  return self();
}

// ---- the screen -------------------------------------------------------------------------------

VLTailorController::VLTailorController(VLImageRef image) {
  const ui::Size size = image ? image->size() : ui::Size{};
  // An image with nothing to show can not be cropped; the screen says so when it loads.
  if (size.width >= 1 && size.height >= 1) oriImg = rotation(image, 0);
  // Both stay null for a refused picture, which is what hasImage() tests. Later turns replace
  // resImg only; oriImg remains their source.
  resImg = oriImg;
}

void VLTailorController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Edit Avatar");
  view()->setClipsToBounds(true);
  const double SW = VLScreenWidth(), SH = VLScreenHeight(), NAV = VLNavigationHeight();
  auto me = std::static_pointer_cast<VLTailorController>(self());

  const double w = VLIsNotched() ? S(320) : S(260);
  // Keeps the 320 : 412 ratio. With w 260 the height is 334.75, and on an unscaled screen 667 high
  // the window starts at 333.5 - 167.375 - 10 = 156.125.
  const double h = 412 * w / 320;
  scol = ui::make<VLTailorScrollView>(ui::Rect{SW / 2 - w / 2, SH / 2 - h / 2 - S(10), w, h});
  view()->addSubview(scol);
  scol->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(me));
  hws = h / w;

  iv = ui::make<ui::ImageView>();
  scol->addSubview(iv);

  shape = std::make_shared<ui::ShapeLayer>();
  // With the even-odd rule, the crop rectangle inside the full-screen rectangle becomes a hole, so
  // only the surroundings are shaded.
  shape->setFillRule(ui::FillRule::EvenOdd);
  shape->setFillColor(VLColorRGBA(kCover, kDim));
  view()->layer().addSublayer(shape);

  // Starts exactly on the scroll view and shares its parent, so the two frames can be compared
  // directly in pan() and panDone().
  cutV = ui::make<VLTailorView>(scol->frame());
  view()->addSubview(cutV);

  const double B = scol->frame().maxY();
  // Two fifths of the way down the space below the window, less 30 design points. With B 490.875
  // and SH 667, Y is 490.875 + 70.45 - 30 = 531.325.
  const double Y = B + 0.4 * (SH - B) - S(30);
  left = ui::make<VLButton>(ui::Rect{S(50), Y, S(44), S(52)});
  left->setImage(ui::Image::named(VLLocalized("lRot")), ui::kStateNormal);
  right = ui::make<VLButton>(ui::Rect{SW - S(94), Y, S(44), S(52)});
  right->setImage(ui::Image::named(VLLocalized("rRot")), ui::kStateNormal);
  view()->addSubview(left);
  view()->addSubview(right);

  done = VLButton::font(16, ui::FontWeight::Medium, "Looks Good!", ui::Color::white(),
                        VLColorRGB(0x8C64F0));
  done->layer().setCornerRadius(S(4));
  done->setFrame({SW / 2 - S(67), right->frame().maxY() + S(20), S(134), S(40)});
  view()->addSubview(done);

  hint = VLLable::font(13, ui::FontWeight::Regular, ui::Color::white(),
                       "Drag and zoom your avatar until it is \nframed how you want it");
  hint->setTextAlignment(ui::TextAlignment::Center);
  hint->setNumberOfLines(2);
  hint->setFrame({0, NAV + S(18), SW, S(38)});
  view()->addSubview(hint);

  const double L = hint->frame().maxY();
  // The opaque covers hide the unclipped picture behind the hint and the buttons. Each edge lies
  // halfway between the window and the nearest control.
  auto top = ui::make<ui::View>(ui::Rect{0, 0, SW, L + (scol->frame().y() - L) / 2});
  top->setBackgroundColor(VLColorRGB(kCover));
  top->setUserInteractionEnabled(false);
  const double T = left->frame().y() - (left->frame().y() - B) / 2;
  auto bottom = ui::make<ui::View>(ui::Rect{0, T, SW, SH - T});
  bottom->setBackgroundColor(VLColorRGB(kCover));
  bottom->setUserInteractionEnabled(false);
  // Inserted directly above the scroll view, so they stay behind the controls added earlier.
  view()->insertSubviewAbove(bottom, scol.get());
  view()->insertSubviewAbove(top, scol.get());

  left->addTarget(me, &VLTailorController::leftRot, ui::kTouchUpInside);
  right->addTarget(me, &VLTailorController::rightRot, ui::kTouchUpInside);
  done->addTarget(me, &VLTailorController::clickDone, ui::kTouchUpInside);
  // These steps come last because they read the scroll view's size, the frame's marks and the
  // frame's position.
  config();
  addPanGes();
  resetShapePath();
  if (!hasImage()) vl_showText(*this, kVLTailorEmptyImage);
}

void VLTailorController::config() {
  iv->setImage(resImg);
  scol->setZoomScale(1);
  if (!resImg) return;
  const ui::Size is = resImg->size(), ss = scol->bounds().size;
  // Image pixels per window point on the tighter side, so the picture fills the window at zoom 1
  // and overhangs on the other side. For 824 by 640 in 260 by 334.75, m is about 1.91 and the
  // content about 431 by 334.75.
  const double m = std::min(is.width / ss.width, is.height / ss.height);
  // Written as a negation so that NaN is rejected too.
  if (!(m > 0)) return;
  const double cw = is.width / m, ch = is.height / m;
  // At zoom m one image pixel covers one point, so zooming stops before pixels are enlarged. A
  // picture smaller than the window gets a maximum of 1.
  scol->setMaximumZoomScale(std::max(m, 1.0));
  iv->setTransform(ui::AffineTransform::identity());
  iv->setFrame({0, 0, cw, ch});
  scol->setContentSize({cw, ch});
  scol->setZoomScale(std::min(1.2, scol->maximumZoomScale()));
  // Centred, whatever the start zoom made of the content.
  const ui::Size c = scol->contentSize();
  scol->setContentOffset({(c.width - ss.width) / 2, (c.height - ss.height) / 2});
}

std::shared_ptr<ui::View> VLTailorController::viewForZooming(ui::ScrollView&) { return iv; }

void VLTailorController::scrollViewDidZoom(ui::ScrollView& s) {
  const ui::Size c = s.contentSize(), b = s.bounds().size;
  // Content narrower than the window is centred instead of sticking to the left: 200 in 260 gives
  // dx 30 and a centre at 130.
  const double dx = c.width < b.width ? (b.width - c.width) / 2 : 0;
  const double dy = c.height < b.height ? (b.height - c.height) / 2 : 0;
  iv->setCenter({c.width / 2 + dx, c.height / 2 + dy});
}

void VLTailorController::turn(int64_t by) {
  if (!hasImage()) return;
  rot += by;
  // The accumulated angle is applied to oriImg, not to the last result, so repeated turns do not
  // add up redrawing losses.
  resImg = rotation(oriImg, rot);
  if (!resImg) resImg = oriImg;
  config();
}

void VLTailorController::leftRot() { turn(-90); }
void VLTailorController::rightRot() { turn(90); }

void VLTailorController::clickDone() {
  if (!hasImage() || !call) return;
  const ui::Size c = scol->contentSize(), ss = scol->bounds().size;
  const ui::Point off = scol->contentOffset();
  const ui::Size is = resImg->size();
  // Image pixels per content point at the current zoom. A 640-wide picture at zoom 1.2 has content
  // 312 wide, so the 260-point window cuts 533 pixels, starting at pixel 53 when centred (offset
  // 26).
  const double sx = is.width / std::max(c.width, 1.0);
  const double sy = is.height / std::max(c.height, 1.0);
  const media::PixelRect rect{
      static_cast<int>(std::lround(off.x * sx)), static_cast<int>(std::lround(off.y * sy)),
      static_cast<int>(std::lround(ss.width * sx)), static_cast<int>(std::lround(ss.height * sy))};
  VLImageRef cut = VLImageFromBitmap(media::crop(VLMediaBitmap(*resImg), rect), 1);
  call(cut);
}

void VLTailorController::addPanGes() {
  auto me = std::static_pointer_cast<VLTailorController>(self());
  const std::pair<std::shared_ptr<VLTailorSub>,
                  void (VLTailorController::*)(ui::PanGestureRecognizer&)>
      marks[] = {{cutV->LT, &VLTailorController::panLT},
                 {cutV->RT, &VLTailorController::panRT},
                 {cutV->LD, &VLTailorController::panLD},
                 {cutV->RD, &VLTailorController::panRD}};
  for (const auto& [mark, handler] : marks) {
    auto pan = std::make_shared<ui::PanGestureRecognizer>();
    pan->addTarget(me, handler);
    mark->addGestureRecognizer(pan);
  }
}

// The recognizer passes only itself to its action, so each corner needs its own method to say
// which one moved.
void VLTailorController::panLT(ui::PanGestureRecognizer& g) { pan(g, Corner::LT); }
void VLTailorController::panRT(ui::PanGestureRecognizer& g) { pan(g, Corner::RT); }
void VLTailorController::panLD(ui::PanGestureRecognizer& g) { pan(g, Corner::LD); }
void VLTailorController::panRD(ui::PanGestureRecognizer& g) { pan(g, Corner::RD); }

void VLTailorController::pan(ui::PanGestureRecognizer& g, Corner corner) {
  using State = ui::GestureRecognizer::State;
  // Measured in the screen's view, because the mark itself moves with the frame during the drag.
  const ui::Point P = g.locationInView(view().get());
  switch (g.state()) {
    case State::Began:
      // The shade's hole does not follow the frame while dragging, so the shade is cleared here
      // and restored when panDone() finishes its animation.
      shape->setFillColor(ui::Color::clear());
      cutV->shape->setHidden(false);
      fP = P;
      return;
    case State::Changed: {
      const bool left_edge = corner == Corner::LT || corner == Corner::LD;
      const bool top_edge = corner == Corner::LT || corner == Corner::RT;
      // Signs are chosen so that inward movement is positive for every corner. An outward move
      // returns early and leaves the frame at its last accepted size.
      const double dx = left_edge ? P.x - fP.x : fP.x - P.x;
      const double dy = top_edge ? P.y - fP.y : fP.y - P.y;
      if (dx < 0 || dy < 0) return;
      const double d = std::min(dx, dy);
      const ui::Rect f = scol->frame();
      const double W = f.width();
      // The zoom still available. With a maximum of 2.46 and a zoom of 1.2, q is about 2.05, so a
      // 260-point frame may narrow by about 133. Testing d < W first keeps the divisor positive.
      const double q = scol->maximumZoomScale() / std::max(scol->zoomScale(), 1.0);
      if (!(d < W) || W / (W - d) > q) return;
      // The height shrinks by the same ratio: d 40 turns 260 by 334.75 into 220 by 283.25. Moving
      // the origin for left and top corners keeps the opposite corner still.
      ui::Rect r{f.x(), f.y(), W - d, f.height() - d * hws};
      if (left_edge) r.origin.x += d;
      if (top_edge) r.origin.y += d * hws;
      cutV->setFrame(r);
      cutV->layoutIfNeeded();
      return;
    }
    // Every state other than began and changed ends the drag, so a cancelled one also zooms to the
    // frame as it stands.
    default:
      panDone();
      return;
  }
}

void VLTailorController::panDone() {
  cutV->shape->setHidden(true);
  const ui::Rect c = cutV->frame(), f = scol->frame();
  const ui::Point off = scol->contentOffset();
  // The frame's top-left corner in content coordinates at the current zoom.
  const ui::Point o{c.x() - f.x() + off.x, c.y() - f.y() + off.y};
  // How much the selection must grow to fill the window. A frame 220 wide in 260 gives 1.18: zoom
  // 1.2 becomes 1.42, and a corner at content x 66 moves to 78.
  const double k = f.width() / std::max(c.width(), 1.0);
  const double zoom = scol->zoomScale() * k;
  std::weak_ptr<VLTailorController> weak = std::static_pointer_cast<VLTailorController>(self());
  ui::animate(
      0.4,
      [&] {
        // Zoom goes first, since the offset is expressed in the enlarged content's coordinates.
        scol->setZoomScale(zoom);
        scol->setContentOffset({o.x * k, o.y * k});
        cutV->setFrame(f);
        cutV->layoutIfNeeded();
      },
      [weak](bool) {
        // The completion holds only a weak pointer, so a screen closed during the animation is not
        // kept alive by it.
        auto me = weak.lock();
        if (!me) return;
        me->shape->setFillColor(VLColorRGBA(kCover, kDim));
        me->resetShapePath();
      });
}

void VLTailorController::resetShapePath() {
  ui::Path path = ui::Path::rect(view()->bounds());
  path.addRect(cutV->frame());
  // The layer covers the view's bounds, so the frame's coordinates can go into the path unchanged.
  shape->setFrame(view()->bounds());
  shape->setPath(path);
}
