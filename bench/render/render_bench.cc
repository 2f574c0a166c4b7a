// One frame of the program's demo screen (a member card with a portrait, a name, a line about
// them and two buttons over a glow), drawn as the shell draws it — the renderer walking the
// window's layer tree into a reused surface — beside a floor of bare Cairo and Pango calls
// drawing the same picture from the same scene numbers, with its own shadow blur. Before any
// timing both pictures must be identical byte for byte on a classic and a notched screen (the
// program exits non-zero otherwise, writing both PNGs); then the paired ratio per screen.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/velmora/demo_screen.h"
#include "bench/paired_ratio.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/layer.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/render.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_measure.h"
#include "platform/ui/window.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The scene's numbers, which both sides draw.

constexpr uint32_t kBackground = 0x161936;
constexpr uint32_t kGlow = 0x7b3fe4;
constexpr double kGlowAlpha = 0.55;
constexpr double kGlowHeight = 260;
constexpr uint32_t kCard = 0x23264a;
// Card, portrait and button offsets nest: kCardTop counts from the safe area's top edge, while
// kPortraitTop and kButtonTop count from the card's own top edge.
constexpr double kCardTop = 92, kCardHeight = 430, kCardRadius = 20;
constexpr double kShadowOpacity = 0.45, kShadowDy = 8, kShadowRadius = 12;
// The source bitmap's side in pixels, unlike the neighbouring lengths, which are in points. Its
// 240 pixels are squeezed into 180 points.
constexpr int kPortraitPixels = 240;
constexpr double kPortraitSide = 180, kPortraitTop = 28, kPortraitBorder = 3;
constexpr uint32_t kPink = 0xff5c8a;
constexpr double kButtonTop = 350, kButtonHeight = 50;
constexpr uint32_t kPassFill = 0x33365e;

// Colour channels as fractions from 0 to 1, the form Cairo's source calls take.
struct Rgb {
  double r, g, b;
};
// Takes 0xRRGGBB without alpha: 0xff5c8a gives 255/255, 92/255 and 138/255, about 1.0, 0.361 and
// 0.541.
Rgb Split(uint32_t rgb) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
}

// The portrait's straight RGBA pixels: a warm diagonal gradient with a soft light spot.
std::vector<uint8_t> PortraitPixels() {
  const int side = kPortraitPixels;
  std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // Goes from 0 in the top left corner to 478/480 in the bottom right one.
      const double t = (x + y) / (2.0 * side);
      const double dx = x - side * 0.35, dy = y - side * 0.3;
      // Is 1 at pixel (84, 72) and drops with the squared distance, reaching 0 at 6912, a radius
      // of about 83 pixels; the max keeps it at 0 beyond that.
      const double spot = std::max(0.0, 1 - (dx * dx + dy * dy) / (side * side * 0.12));
      uint8_t* p = &rgba[(static_cast<size_t>(y) * side + x) * 4];
      // The cap matters where the spot is bright: at its centre t is 0.325, so red would be 255 -
      // 19.5 + 40 = 275.5, which doesn't fit a byte. No lower bound is needed, as red can't drop
      // below 195.
      p[0] = static_cast<uint8_t>(std::min(255.0, 255 - 60 * t + 40 * spot));
      p[1] = static_cast<uint8_t>(std::min(255.0, 94 + 40 * t + 90 * spot));
      p[2] = static_cast<uint8_t>(std::min(255.0, 120 + 100 * t + 60 * spot));
      p[3] = 255;
    }
  }
  return rgba;
}

// ---------------------------------------------------------------------------------------------
// The project: the program's own demo screen.

struct Screen {
  const char* name;
  ui::Screen screen;
};

// Layout has to be finished before the window is returned, because Bench reads the safe area and
// the label frames from it straight away.
std::shared_ptr<ui::Window> BuildDemo(const ui::Screen& screen) {
  auto window = ui::make<ui::Window>(screen);
  velmora::BuildDemoScreen(*window);
  window->layoutIfNeeded();
  return window;
}

// ---------------------------------------------------------------------------------------------
// The floor: the same picture with Cairo and Pango alone.

// A text box of the scene, read from the built screen as plain values (where the layout put it
// and how it is set), so that both sides draw the same words in the same places.
struct TextBox {
  // UTF-8 bytes as Pango expects them, passed on with an explicit length.
  std::string text;
  double size = 17;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  Rgb color{0, 0, 0};
  double x = 0, y = 0, width = 0, height = 0;  // in the window's points
  PangoAlignment align = PANGO_ALIGN_LEFT;
  // A positive count caps the lines when ellipsize is set; 1 without ellipsize means a single
  // unwrapped line.
  int lines = 1;
  bool ellipsize = true;
};

PangoWeight WeightOf(ui::FontWeight w) {
  switch (w) {
    case ui::FontWeight::Medium:
      return PANGO_WEIGHT_MEDIUM;
    case ui::FontWeight::Semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case ui::FontWeight::Bold:
      return PANGO_WEIGHT_BOLD;
    default:
      return PANGO_WEIGHT_NORMAL;
  }
}

// Walks the tree parent first, then subviews in order, and appends each label with text.
// Floor::Draw consumes the list with one advancing index, so this order must run from the texts
// above the card, through the name and about lines, to the left and then the right button title. A
// label without text leaves no entry, so an empty title would shift the ones after it.
void CollectText(const ui::View& view, const ui::View& window, std::vector<TextBox>* out) {
  if (auto* label = dynamic_cast<const ui::Label*>(&view); label && !label->text().empty()) {
    // Frames are relative to the parent view, so the box is converted to window coordinates, in
    // which Floor draws.
    const ui::Rect r = view.convertRectTo(view.bounds(), &window);
    const ui::Rgba c = label->textColor().resolved();
    TextBox box;
    box.text = label->text();
    box.size = label->font().size();
    box.weight = WeightOf(label->font().weight());
    box.color = {c.r, c.g, c.b};
    box.x = r.x(), box.y = r.y(), box.width = r.width(), box.height = r.height();
    box.align = label->textAlignment() == ui::TextAlignment::Center  ? PANGO_ALIGN_CENTER
                : label->textAlignment() == ui::TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                                     : PANGO_ALIGN_LEFT;
    box.lines = label->numberOfLines();
    box.ellipsize = label->lineBreakMode() == ui::LineBreakMode::TruncateTail;
    out->push_back(box);
  }
  for (const auto& sub : view.subviews()) CollectText(*sub, window, out);
}

// Appends a closed rounded rectangle to the current path without clearing it, so callers reset the
// path first when they need to, and the portrait's ring can combine two of them. Each arc is
// joined to the previous one by the straight line Cairo adds.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A radius above half the shorter side would make the arcs overlap. At exactly half the side of
  // a square the shape is a circle, which the portrait uses.
  r = std::min({r, w / 2, h / 2});
  constexpr double kPi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_move_to(cr, x + r, y);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// Three box blurs approximating a Gaussian of `sigma` over an A8 buffer, zero outside; each
// pass keeps per-column running sums so that the vertical passes read rows in order.
class FloorBlur {
 public:
  // Picks three odd box widths whose combined variance comes close to sigma squared. For sigma 12,
  // ideal is about 24.02, so lower becomes 24 and then 23; small_boxes is -144 / -96 = 1.5,
  // rounded to 2. The boxes are 23, 23 and 25 wide, with radii 11, 11 and 12.
  void Run(uint8_t* pixels, int width, int height, int stride, double sigma) {
    const double ideal = std::sqrt(4 * sigma * sigma + 1);
    int lower = static_cast<int>(std::floor(ideal));
    // An even box has no centre pixel and would shift the picture by half a pixel, so the width is
    // brought down to an odd one.
    if (lower % 2 == 0) --lower;
    const int small_boxes = static_cast<int>(std::lround(
        (12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4.0 * lower - 4)));
    for (int i = 0; i < 3; ++i) {
      const int radius = ((i < small_boxes ? lower : lower + 2) - 1) / 2;
      // A box one pixel wide changes nothing, which happens for very small sigmas.
      if (radius <= 0) continue;
      Rows(pixels, width, height, stride, radius);
      Columns(pixels, width, height, stride, radius);
    }
  }

 private:
  // Slides a window along each row, adding the pixel that enters on the right and subtracting the
  // one that leaves on the left, so the cost per pixel doesn't depend on the radius.
  void Rows(uint8_t* pixels, int width, int height, int stride, int radius) {
    const int window = 2 * radius + 1;
    line_.resize(width);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
      // The results overwrite the row, but the pixel leaving the window must still have its
      // unblurred value, hence the copy.
      std::memcpy(line_.data(), row, width);
      int sum = 0;
      // Preloads pixels 0 to radius - 1; the first step of the next loop adds pixel radius, which
      // completes the right half of the window around x = 0.
      for (int x = 0; x < std::min(radius, width); ++x) sum += line_[x];
      for (int x = 0; x < width; ++x) {
        if (x + radius < width) sum += line_[x + radius];
        if (x - radius - 1 >= 0) sum -= line_[x - radius - 1];
        // Divides by the full window even at the borders, so missing neighbours count as zero.
        // Adding half the window rounds to nearest, and a sum of at most 255 * window still gives
        // 255, so the cast can't wrap.
        row[x] = static_cast<uint8_t>((sum + window / 2) / window);
      }
    }
  }
  // The same sliding window as Rows, turned by 90 degrees: one running sum per column, updated a
  // whole row at a time, so memory is read in row order rather than jumping a stride per pixel.
  void Columns(uint8_t* pixels, int width, int height, int stride, int radius) {
    const int window = 2 * radius + 1;
    // The row leaving the window has already been overwritten in pixels, so both the entering and
    // the leaving rows are read from this copy.
    copy_.assign(pixels, pixels + static_cast<ptrdiff_t>(height) * stride);
    sums_.assign(width, 0);
    for (int y = 0; y < std::min(radius, height); ++y) {
      const uint8_t* in = copy_.data() + static_cast<ptrdiff_t>(y) * stride;
      for (int x = 0; x < width; ++x) sums_[x] += in[x];
    }
    for (int y = 0; y < height; ++y) {
      if (y + radius < height) {
        const uint8_t* in = copy_.data() + static_cast<ptrdiff_t>(y + radius) * stride;
        for (int x = 0; x < width; ++x) sums_[x] += in[x];
      }
      if (y - radius - 1 >= 0) {
        const uint8_t* out = copy_.data() + static_cast<ptrdiff_t>(y - radius - 1) * stride;
        for (int x = 0; x < width; ++x) sums_[x] -= out[x];
      }
      uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
      for (int x = 0; x < width; ++x)
        row[x] = static_cast<uint8_t>((sums_[x] + window / 2) / window);
    }
  }
  // Scratch buffers kept between calls so that repeated frames can reuse their memory. Their
  // contents don't carry over: each pass refills what it reads.
  std::vector<uint8_t> line_;
  std::vector<uint8_t> copy_;
  std::vector<int> sums_;
};

// Draws the scene from fixed numbers plus the collected texts. The portrait is converted once in
// the constructor, while the shadow and the text layouts are made anew in each Draw and so count
// in its time.
class Floor {
 public:
  Floor(const ui::Screen& screen, double top, std::vector<TextBox> texts)
      : size_(screen.size), scale_(screen.scale), top_(top), texts_(std::move(texts)) {
    const std::vector<uint8_t> rgba = PortraitPixels();
    portrait_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPortraitPixels, kPortraitPixels);
    uint8_t* dst = cairo_image_surface_get_data(portrait_);
    const int stride = cairo_image_surface_get_stride(portrait_);
    for (int y = 0; y < kPortraitPixels; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < kPortraitPixels; ++x) {
        const uint8_t* s = &rgba[(static_cast<size_t>(y) * kPortraitPixels + x) * 4];
        // ARGB32 is a native-endian 32-bit word with premultiplied colour. The portrait is opaque,
        // so its straight channels already equal the premultiplied ones.
        row[x] = 0xff000000u | (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
      }
    }
    // Cairo has to be told about pixels written behind its back before the surface is used as a
    // source.
    cairo_surface_mark_dirty(portrait_);
  }
  ~Floor() { cairo_surface_destroy(portrait_); }
  // The destructor releases portrait_, so a copied Floor would destroy the same surface twice.
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  // Paints back to front: background, glow, texts above the card, shadow, then the card with its
  // contents. The target must be an image surface, since its bytes are cleared directly.
  void Draw(cairo_surface_t* target) {
    // Direct access to the pixels needs a flush before it and cairo_surface_mark_dirty after it.
    cairo_surface_flush(target);
    std::memset(cairo_image_surface_get_data(target), 0,
                static_cast<size_t>(cairo_image_surface_get_stride(target)) *
                    cairo_image_surface_get_height(target));
    cairo_surface_mark_dirty(target);
    cairo_t* cr = cairo_create(target);
    // From here on coordinates are in points; the target is in device pixels.
    cairo_scale(cr, scale_, scale_);
    const double w = size_.width, h = size_.height;
    // Matches the black that Bench::Project passes to the renderer; the opaque background then
    // covers it.
    Fill(cr, 0, 0, w, h, 0, {0, 0, 0});
    Fill(cr, 0, 0, w, h, 0, Split(kBackground));

    cairo_pattern_t* glow = cairo_pattern_create_linear(w / 2, 0, w / 2, kGlowHeight);
    const Rgb g = Split(kGlow), b = Split(kBackground);
    cairo_pattern_add_color_stop_rgba(glow, 0, g.r, g.g, g.b, kGlowAlpha);
    // The end stop has zero alpha, so the glow has faded out where its rectangle ends and leaves
    // no visible edge.
    cairo_pattern_add_color_stop_rgba(glow, 1, b.r, b.g, b.b, 0);
    cairo_pattern_set_extend(glow, CAIRO_EXTEND_PAD);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, w, kGlowHeight);
    cairo_set_source(cr, glow);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);

    // A 20-point margin on both sides: on a 375-point screen the card is 335 wide and ends at 355.
    const double card_x = 20, card_y = top_ + kCardTop, card_w = w - 40;
    size_t text = 0;
    // The index keeps its value after this loop; the later loops continue from the first text at
    // or below the card's top.
    for (; text < texts_.size() && texts_[text].y < card_y; ++text) Text(cr, texts_[text]);

    CardShadow(cr, card_x, card_y, card_w);
    // The card composited once from a group over its own pixels, which rounds its antialiased
    // edge as the screen does.
    cairo_save(cr);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    const double gx = std::floor(card_x * scale_) - 1, gy = std::floor(card_y * scale_) - 1;
    cairo_rectangle(cr, gx, gy, std::ceil((card_x + card_w) * scale_) + 1 - gx,
                    std::ceil((card_y + kCardHeight) * scale_) + 1 - gy);
    cairo_clip(cr);
    cairo_restore(cr);
    // Drawing now goes to a temporary surface until cairo_pop_group_to_source, so the card,
    // portrait, texts and pills reach the target in a single paint. The shadow is left outside and
    // lies beneath.
    cairo_push_group(cr);
    Fill(cr, card_x, card_y, card_w, kCardHeight, kCardRadius, Split(kCard));

    // The portrait, cut to its circle, then its ring.
    const double px = card_x + (card_w - kPortraitSide) / 2, py = card_y + kPortraitTop;
    // Confines the circular clip and the image's scaling to the portrait; the ring that follows is
    // drawn unclipped in window points.
    cairo_save(cr);
    cairo_new_path(cr);
    RoundedRect(cr, px, py, kPortraitSide, kPortraitSide, kPortraitSide / 2);
    cairo_clip(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, px, py, kPortraitSide, kPortraitSide);
    cairo_clip(cr);
    cairo_translate(cr, px, py);
    // One source pixel becomes 180 / 240 = 0.75 points, which is 1.5 device pixels at a scale of
    // 2.
    cairo_scale(cr, kPortraitSide / kPortraitPixels, kPortraitSide / kPortraitPixels);
    cairo_set_source_surface(cr, portrait_, 0, 0);
    // Filter and extend belong to the source pattern, so they have to be set after
    // cairo_set_source_surface, which installs a new one.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Samples just past the image's edge repeat its border pixels instead of mixing in
    // transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_new_path(cr);
    RoundedRect(cr, px, py, kPortraitSide, kPortraitSide, kPortraitSide / 2);
    RoundedRect(cr, px + kPortraitBorder, py + kPortraitBorder, kPortraitSide - 2 * kPortraitBorder,
                kPortraitSide - 2 * kPortraitBorder, kPortraitSide / 2 - kPortraitBorder);
    // Both circles run in the same direction, so the winding rule would fill the inner one too and
    // hide the portrait. Even-odd leaves just the 3-point band between them.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    const Rgb pink = Split(kPink);
    cairo_set_source_rgba(cr, pink.r, pink.g, pink.b, 1);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);

    // Name and about, then each button's pill under its title.
    const double button_w = (card_w - 60) / 2;
    // Each row holds a pill's left edge and its colour; a 24-bit colour survives the trip through
    // double exactly. With a 335-point card the pills are 137.5 wide, at x 40 and 197.5, with 20
    // points between them and 20 to the card's edges.
    const double pills[2][2] = {{card_x + 20, double(kPassFill)},
                                {card_x + 40 + button_w, double(kPink)}};
    for (; text < texts_.size() && texts_[text].y < card_y + kButtonTop; ++text) {
      Text(cr, texts_[text]);
    }
    for (const auto& pill : pills) {
      Fill(cr, pill[0], card_y + kButtonTop, button_w, kButtonHeight, kButtonHeight / 2,
           Split(static_cast<uint32_t>(pill[1])));
      // The title goes on after its pill, which would otherwise cover it. One text is taken per
      // pill, and the bound check leaves a pill bare if the list runs out.
      if (text < texts_.size()) Text(cr, texts_[text++]);
    }
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
  }

 private:
  static void Fill(cairo_t* cr, double x, double y, double w, double h, double radius,
                   const Rgb& c) {
    cairo_new_path(cr);
    if (radius > 0) {
      RoundedRect(cr, x, y, w, h, radius);
    } else {
      cairo_rectangle(cr, x, y, w, h);
    }
    cairo_set_source_rgba(cr, c.r, c.g, c.b, 1);
    cairo_fill(cr);
  }

  // The card's rounded shape in an A8 buffer of its moved extent plus the blur's reach,
  // blurred, painted black through it.
  void CardShadow(cairo_t* cr, double x, double y, double w) {
    // The blur's sigma is half the shadow radius, converted to device pixels: 12 at a scale of 2
    // and 18 at 3.
    const double sigma = kShadowRadius * scale_ / 2;
    // Must be at least the sum of the three box radii, or the blur would be cut off at the
    // buffer's border. For sigma 12 that sum is 34 and the margin 38; for sigma 18 they are 52 and
    // 56.
    const int margin = static_cast<int>(std::ceil(3 * sigma)) + 2;
    const double device_w = size_.width * scale_, device_h = size_.height * scale_;
    // The buffer stops one margin outside the screen, as anything farther away can't blur into
    // view. At a scale of 2 the card starts at 40, so bx is 40 - 38 = 2.
    const int bx = static_cast<int>(std::floor(std::max(x * scale_ - margin, -double(margin))));
    const int by =
        static_cast<int>(std::floor(std::max((y + kShadowDy) * scale_ - margin, -double(margin))));
    const int ex =
        static_cast<int>(std::ceil(std::min((x + w) * scale_ + margin, device_w + margin)));
    const int ey = static_cast<int>(
        std::ceil(std::min((y + kShadowDy + kCardHeight) * scale_ + margin, device_h + margin)));
    cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, ex - bx, ey - by);
    cairo_t* ac = cairo_create(alpha);
    // Comes before the scale so that the buffer's origin is taken off in device pixels, while the
    // shape itself stays in points.
    cairo_translate(ac, -bx, -by);
    cairo_scale(ac, scale_, scale_);
    cairo_translate(ac, 0, kShadowDy);
    RoundedRect(ac, x, y, w, kCardHeight, kCardRadius);
    cairo_set_source_rgba(ac, 0, 0, 0, 1);
    cairo_fill(ac);
    cairo_destroy(ac);
    cairo_surface_flush(alpha);
    blur_.Run(cairo_image_surface_get_data(alpha), ex - bx, ey - by,
              cairo_image_surface_get_stride(alpha), sigma);
    cairo_surface_mark_dirty(alpha);
    cairo_save(cr);
    // The mask is already in device pixels, so the point scaling must not be applied to it again.
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, kShadowOpacity);
    // The blurred alpha multiplies the source's opacity, so the shadow reaches at most 0.45 black.
    cairo_mask_surface(cr, alpha, bx, by);
    cairo_restore(cr);
    cairo_surface_destroy(alpha);
  }

  // Lays out and draws one text inside its box, clipped to it. Font options, wrapping and
  // placement all affect the pixels, so a change here must keep them equal to the renderer's or
  // SamePicture fails.
  static void Text(cairo_t* cr, const TextBox& t) {
    cairo_save(cr);
    cairo_translate(cr, t.x, t.y);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, t.width, t.height);
    cairo_clip(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    PangoContext* context = pango_layout_get_context(layout);
    pango_cairo_context_set_font_options(context, o);
    pango_cairo_context_set_resolution(context, 72);
    cairo_font_options_destroy(o);
    // The layout was created before the context's options were set, so it must be told to drop
    // what it derived from the old ones.
    pango_layout_context_changed(layout);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "DejaVu Sans");
    // An absolute size is in Pango units of 1/1024 and isn't converted by the resolution: 17
    // becomes 17408.
    pango_font_description_set_absolute_size(font, t.size * PANGO_SCALE);
    pango_font_description_set_weight(font, t.weight);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, t.text.data(), static_cast<int>(t.text.size()));
    // A single line that may not be ellipsized is laid out at its natural width and positioned by
    // hand below. Other texts get the box's width, which ellipsizing also needs.
    const bool wraps = t.lines != 1 || t.ellipsize;
    if (wraps) {
      pango_layout_set_width(layout, static_cast<int>(std::lround(t.width * PANGO_SCALE)));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_alignment(layout, t.align);
    if (t.ellipsize && t.lines > 0) {
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      // A negative height tells Pango a number of lines per paragraph rather than a height.
      pango_layout_set_height(layout, -t.lines);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double x = 0;
    // Without a layout width Pango has no box to align a single line in, so the leftover space is
    // shared out here: half for centred, all for right. Text wider than the box gives a negative
    // offset and overhangs.
    if (!wraps) {
      const double width = static_cast<double>(logical.x + logical.width) / PANGO_SCALE;
      x = (t.width - width) * (t.align == PANGO_ALIGN_CENTER  ? 0.5
                               : t.align == PANGO_ALIGN_RIGHT ? 1
                                                              : 0);
    }
    const double height = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
    cairo_set_source_rgba(cr, t.color.r, t.color.g, t.color.b, 1);
    // Centres the text vertically, also when it is too tall: a 20-point text in a 50-point box
    // starts at 15 + 0, a 24-point text in a 20-point box at 0 - 2.
    cairo_move_to(
        cr, x,
        (t.height - std::min(height, t.height)) / 2 + (std::min(height, t.height) - height) / 2);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
  }

  ui::Size size_;
  double scale_;
  // The safe area's top inset in points, which pushes the card down on a notched screen.
  double top_;
  std::vector<TextBox> texts_;
  cairo_surface_t* portrait_ = nullptr;
  FloorBlur blur_;
};

// ---------------------------------------------------------------------------------------------

struct Bench {
  explicit Bench(const ui::Screen& s)
      : screen(s),
        window(BuildDemo(s)),
        renderer(s.scale),
        project(static_cast<int>(std::ceil(s.size.width * s.scale)),
                static_cast<int>(std::ceil(s.size.height * s.scale))),
        floor_surface(project.width(), project.height()),
        floor(s, window->safeAreaInsets().top, Texts()) {}

  std::vector<TextBox> Texts() const {
    std::vector<TextBox> texts;
    CollectText(*window, *window, &texts);
    return texts;
  }
  void Project() { renderer.renderInto(project, window->layer(), ui::Color::black()); }
  // This method hides the class of the same name inside Bench, which is why the member below is
  // declared as ::Floor.
  void Floor() { floor.Draw(floor_surface.cairo_surface()); }

  // Members are initialised in this order, and it matters: the window is built from the screen,
  // floor_surface takes its size from project, and floor reads the finished window through
  // Texts().
  ui::Screen screen;
  std::shared_ptr<ui::Window> window;
  ui::Renderer renderer;
  ui::RenderSurface project;
  ui::RenderSurface floor_surface;
  ::Floor floor;
};

// The position in this array is the benchmarks' argument and the index into Benches(). The first
// letter of the name also picks the PNG name in main, so a further screen needs a change there.
const Screen kScreens[] = {{"classic 375 @2x", ui::Screen::classic375(2)},
                           {"notched 375 @3x", ui::Screen::notched375(3)}};

// Both sides drew the same bytes; otherwise both pictures are written beside the program's
// temporary folder and the first difference is named.
bool SamePicture(Bench& b, const std::string& name) {
  b.Project();
  b.Floor();
  const ui::RenderSurface& p = b.project;
  const ui::RenderSurface& f = b.floor_surface;
  const auto folder = std::filesystem::temp_directory_path() / "velmora_render_bench";
  std::filesystem::create_directories(folder);
  // Both pictures are written on each call, before the comparison, so they can also be looked at
  // when they match.
  p.write_png((folder / (name + "_project.png")).string());
  f.write_png((folder / (name + "_floor.png")).string());
  int differing = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < p.height(); ++y) {
    const uint8_t* a = p.data() + static_cast<ptrdiff_t>(y) * p.stride();
    const uint8_t* c = f.data() + static_cast<ptrdiff_t>(y) * f.stride();
    // Compares just the visible width, as the bytes between it and the stride are padding. Equal
    // rows are skipped whole, and pixels are examined one by one in the others.
    if (std::memcmp(a, c, static_cast<size_t>(p.width()) * 4) == 0) continue;
    for (int x = 0; x < p.width(); ++x) {
      if (std::memcmp(a + 4 * x, c + 4 * x, 4) == 0) continue;
      // The post-increment is zero once, so the recorded position is the topmost differing row and
      // its leftmost differing pixel, while the count goes on.
      if (differing++ == 0) first_x = x, first_y = y;
    }
  }
  if (differing != 0) {
    const ui::RenderPixel a = p.pixel(first_x, first_y), c = f.pixel(first_x, first_y);
    std::printf(
        "CHECK FAILED: %s: %d pixels differ, first at (%d, %d): project %d,%d,%d,%d "
        "floor %d,%d,%d,%d (pictures in %s)\n",
        name.c_str(), differing, first_x, first_y, a.r, a.g, a.b, a.a, c.r, c.g, c.b, c.a,
        folder.c_str());
    return false;
  }
  return true;
}

// Filled by main in the order of kScreens before any benchmark runs. The pointers keep each Bench
// at a fixed address while the vector grows.
std::vector<std::unique_ptr<Bench>>& Benches() {
  static std::vector<std::unique_ptr<Bench>> benches;
  return benches;
}

void BM_RenderDemo(benchmark::State& state) {
  Bench& b = *Benches()[state.range(0)];
  for (auto _ : state) b.Project();
  state.SetLabel(kScreens[state.range(0)].name);
}

void BM_FloorDemo(benchmark::State& state) {
  Bench& b = *Benches()[state.range(0)];
  for (auto _ : state) b.Floor();
  state.SetLabel(kScreens[state.range(0)].name);
}

// Registration happens before main, but the bodies run from RunSpecifiedBenchmarks, when Benches()
// has both entries for arguments 0 and 1.
BENCHMARK(BM_RenderDemo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorDemo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Has to be set before the first Bench, whose constructor lays out the labels.
  ui::setTextMeasurer(std::make_shared<ui::PangoTextMeasurer>());
  bool same = true;
  for (const Screen& s : kScreens) {
    Benches().push_back(std::make_unique<Bench>(s.screen));
    // SamePicture stands on the left of && so that the second screen is still checked and reported
    // after the first one fails.
    same = SamePicture(*Benches().back(), s.name[0] == 'c' ? "classic" : "notched") && same;
  }
  if (!same) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n== demo screen render against its floor (median of 5 interleaved rounds)\n");
  for (size_t i = 0; i < Benches().size(); ++i) {
    Bench& b = *Benches()[i];
    // Uses RunPaired's defaults, 5 rounds of about 0.25 seconds per side; the heading above names
    // that count.
    const auto r = velmora_bench::RunPaired([&] { b.Project(); }, [&] { b.Floor(); });
    // The goal of 1.5 affects the printed verdict alone: the returned bool is dropped, and a
    // missed goal still exits with 0.
    velmora_bench::PrintRatio(std::string("render, ") + kScreens[i].name, r, 1.5);
  }
  return 0;
}
