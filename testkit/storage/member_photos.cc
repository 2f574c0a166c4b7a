/*
 * Draws portraits and album pictures for members with cairo and hands them out as JPEG when their
 * key is asked for. A key carries the user id, and draw_member_photo works back from it: it
 * rebuilds the member's key list and draws only what is on that list, so no picture has to be
 * stored. The random choices come from a Dice seeded with the user id and a salt for the purpose,
 * which makes the sequence of draws part of the result: adding, dropping or moving one changes
 * what follows it in that picture. The two seeding functions enter the same keys in the API
 * server, and seed_member_photos also gives the storage server the function that draws them.
 */
#include "testkit/storage/member_photos.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>

#include "platform/media/image_codec.h"

namespace testkit {
namespace {

constexpr double kPi = std::numbers::pi;

// Channels run from 0 to 1, as cairo takes them.
struct Rgb {
  double r, g, b;
};

// Splits 0xRRGGBB: 0xFF8000 becomes red 1, green about 0.5 and blue 0.
Rgb hex(uint32_t v) {
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}
// Up to 1 the factor scales towards black: 0.8 at k = 0.5 gives 0.4. Above 1 it goes that part of
// the way to white: 0.5 at k = 1.4 gives 0.5 + 0.5 * 0.4 = 0.7. White is reached at k = 2, so the
// formula is meant for factors from 0 to 2.
Rgb shade(Rgb c, double k) {  // k < 1 darker, > 1 lighter
  auto f = [k](double x) { return k <= 1 ? x * k : x + (1 - x) * (k - 1); };
  return {f(c.r), f(c.g), f(c.b)};
}

// A small deterministic generator, so that a member's pictures are the same on every machine.
class Dice {
 public:
  // The salt separates the uses of one user id: 7 for the number of album photos, 1 for the
  // portrait, 100 + index for a photo's content and 300 + index - 1 for its orientation. A new use
  // needs a salt outside these ranges, or its choices will run in step with another's. The
  // characters are read as unsigned, since a signed char above 127 would extend its sign into the
  // hash on some platforms only.
  Dice(const std::string& text, uint64_t salt) : state_(1469598103934665603ull ^ salt) {
    for (unsigned char c : text) state_ = (state_ ^ c) * 1099511628211ull;
    next();
  }
  // A SplitMix64 step: the state moves on by a fixed amount and the result is a mixed copy of it.
  // The arithmetic relies on unsigned 64-bit wrap-around.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must be positive, as 0 would divide by zero.
  int pick(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  // The top 53 bits, as many as a double holds exactly, become a fraction from 0 up to but not
  // including 1.
  double real(double lo, double hi) { return lo + (hi - lo) * ((next() >> 11) * 0x1.0p-53); }
  // Uses up one draw whatever p is, so tuning a probability leaves the position of later draws
  // alone unless the branch itself draws.
  bool chance(double p) { return real(0, 1) < p; }
  // The length comes from the array type, so the index always fits the table. Changing a table's
  // length or order still changes which entry existing members get.
  template <typename T, size_t N>
  const T& of(const T (&items)[N]) {
    return items[pick(static_cast<int>(N))];
  }

 private:
  uint64_t state_;
};

// Owns a cairo surface and the context drawing on it. The surface starts out transparent, so a
// picture has to cover all of it before bitmap() is called.
class Painter {
 public:
  // Members are initialised in the order of their declaration, so surface_ must stay declared
  // before cr_, which is created from it.
  Painter(int w, int h)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)),
        cr_(cairo_create(surface_)) {}
  ~Painter() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  cairo_t* cr() { return cr_; }
  void color(Rgb c, double a = 1) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, a); }
  // Only adds to the path. The scaling is undone before anyone strokes, because the pen would
  // otherwise be stretched along with the circle; the path itself survives cairo_restore. Callers
  // clear the path first, or cairo_arc joins the oval to the current point with a line. Neither
  // radius may be 0, as cairo rejects such a scale.
  void oval(double cx, double cy, double rx, double ry) {
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, rx, ry);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr_);
  }
  void fill_oval(double cx, double cy, double rx, double ry, Rgb c, double a = 1) {
    cairo_new_path(cr_);
    oval(cx, cy, rx, ry);
    color(c, a);
    cairo_fill(cr_);
  }
  // Keeps whatever path is already there and would fill it too, so earlier shapes must have been
  // filled, stroked or cleared.
  void fill_rect(double x, double y, double w, double h, Rgb c, double a = 1) {
    cairo_rectangle(cr_, x, y, w, h);
    color(c, a);
    cairo_fill(cr_);
  }
  // `h` is the bottom edge and not a height: the band runs from y0 to h. With y0 = 0.58 and h =
  // 0.8 of the picture it covers 0.22 of it, with the colours stretched over just that part.
  void vertical_gradient(double w, double h, Rgb top, Rgb bottom, double y0 = 0) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
    cairo_rectangle(cr_, 0, y0, w, h - y0);
    cairo_set_source(cr_, p);
    cairo_fill(cr_);
    // The context holds its own reference to the pattern, so this only gives up ours.
    cairo_pattern_destroy(p);
  }
  void polygon(std::initializer_list<std::pair<double, double>> points, Rgb c, double a = 1) {
    bool first = true;
    for (auto [x, y] : points) {
      if (first)
        cairo_move_to(cr_, x, y);
      else
        cairo_line_to(cr_, x, y);
      first = false;
    }
    cairo_close_path(cr_);
    color(c, a);
    cairo_fill(cr_);
  }
  // Copies the surface into a bitmap with the bytes in the order red, green, blue, alpha. The
  // flush must come before the pixels are read directly, so that pending drawing has reached
  // memory.
  media::Bitmap bitmap() {
    cairo_surface_flush(surface_);
    const int w = cairo_image_surface_get_width(surface_);
    const int h = cairo_image_surface_get_height(surface_);
    // Rows may be padded, so each is found through the stride and not through w * 4.
    const int stride = cairo_image_surface_get_stride(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    media::Bitmap out(w, h);
    for (int y = 0; y < h; ++y) {
      const uint32_t* row =
          reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      uint8_t* d = out.row(y);
      for (int x = 0; x < w; ++x) {
        // Each pixel is one native 32-bit word with alpha on top, so shifting works on either byte
        // order: 0xFF336699 gives 0x33, 0x66, 0x99.
        const uint32_t px = row[x];  // premultiplied; every picture here is opaque
        d[x * 4 + 0] = static_cast<uint8_t>(px >> 16);
        d[x * 4 + 1] = static_cast<uint8_t>(px >> 8);
        d[x * 4 + 2] = static_cast<uint8_t>(px);
        d[x * 4 + 3] = 255;
      }
    }
    return out;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// Dice::of picks from this and the following tables by position, so an insertion or a new order
// changes how existing members look.
const uint32_t kSkins[] = {0xF6D7C3, 0xEFC3A4, 0xE0AC88, 0xC98E66,
                           0xA86F4C, 0x8A5638, 0x6B3F28, 0xF3CFB3};
const uint32_t kHairs[] = {0x1C1412, 0x3B2A20, 0x5A3B26, 0x8A5A34, 0xC8A064,
                           0xE3C688, 0xA33B1E, 0x9A9A9A, 0x2A2A3A, 0x6B2F5B};
const uint32_t kIrises[] = {0x5B3A1E, 0x3A6EA5, 0x4F7A3A, 0x7A5C2E, 0x2E2E2E};
const uint32_t kClothes[] = {0x2F5D8A, 0xB8433A, 0x3E8E6E, 0xE0B040, 0x6A4C93, 0x222831,
                             0xE07A5F, 0x81B29A, 0xF2CC8F, 0x3D405B, 0xC8C8C8, 0x9C2F5E};
const uint32_t kBackdrops[][2] = {{0x8EC5FC, 0xE0C3FC}, {0xF6D365, 0xFDA085}, {0x84FAB0, 0x8FD3F4},
                                  {0xA1C4FD, 0xC2E9FB}, {0xFBC2EB, 0xA6C1EE}, {0x2B5876, 0x4E4376},
                                  {0xFFECD2, 0xFCB69F}, {0x43CEA2, 0x185A9D}, {0xD4FC79, 0x96E6A1},
                                  {0x3A3F58, 0x6C7A89}, {0xF5EFEF, 0xFEADA6}, {0x667EEA, 0x764BA2}};

// Covers the whole w by h area behind a portrait. It uses the portrait's own Dice, and the cases
// use up different numbers of draws, so a change to one case also changes the faces of the members
// who get it.
void backdrop(Painter& p, Dice& d, double w, double h) {
  cairo_t* cr = p.cr();
  const auto& pair = d.of(kBackdrops);
  const Rgb a = hex(pair[0]), b = hex(pair[1]);
  switch (d.pick(6)) {
    case 0:  // plain studio gradient
      p.vertical_gradient(w, h, a, b);
      break;
    case 1: {  // lights out of focus
      p.vertical_gradient(w, h, shade(a, 0.6), shade(b, 0.5));
      for (int i = 0; i < 14; ++i) {
        const double r = d.real(12, 42) * w / 400;
        p.fill_oval(d.real(0, w), d.real(0, h * 0.75), r, r, shade(d.chance(0.5) ? a : b, 1.4),
                    d.real(0.2, 0.5));
      }
      break;
    }
    case 2: {  // striped wall
      p.fill_rect(0, 0, w, h, a);
      // The sizes are meant for a width of 400 and scaled from there. Stripes start up to one band
      // in and repeat every two bands, leaving gaps as wide as themselves.
      const double band = d.real(18, 40) * w / 400;
      for (double x = d.real(0, band); x < w; x += band * 2) p.fill_rect(x, 0, band, h, b, 0.55);
      break;
    }
    case 3: {  // outdoors: sky, sun and hills
      p.vertical_gradient(w, h, hex(0x6FB1FC), hex(0xD8ECFF));
      p.fill_oval(d.real(w * 0.1, w * 0.9), d.real(h * 0.08, h * 0.25), w * 0.07, w * 0.07,
                  hex(0xFFF3B0));
      for (int i = 0; i < 3; ++i) {
        // The centre lies one vertical radius below `top`, so `top` is the crest: for h = 400 and
        // top = 200 the centre is at 340 and the radius 140. Later hills cover earlier ones and
        // are lighter, with factors 0.7, 0.82 and 0.94.
        const double cx = d.real(-w * 0.2, w * 1.2), top = h * d.real(0.45, 0.6);
        p.fill_oval(cx, top + h * 0.35, w * d.real(0.4, 0.7), h * 0.35,
                    shade(hex(0x6FAF5A), 0.7 + 0.12 * i));
      }
      break;
    }
    case 4: {  // brick wall
      p.fill_rect(0, 0, w, h, shade(hex(0xB5654A), d.real(0.8, 1.15)));
      const double bh = h / 14, bw = w / 6;
      cairo_set_line_width(cr, w / 130);
      p.color(hex(0xE8D8C8), 0.8);
      // Fourteen rows of bricks need fifteen lines, the last at y = h. Odd rows start half a brick
      // further right, which staggers the joints.
      for (int row = 0; row < 15; ++row) {
        const double y = row * bh;
        cairo_move_to(cr, 0, y);
        cairo_line_to(cr, w, y);
        for (double x = (row % 2) * bw / 2; x < w; x += bw) {
          cairo_move_to(cr, x, y);
          cairo_line_to(cr, x, y + bh);
        }
      }
      // All the joints form one path with a single stroke. Stroked one by one, the translucent
      // lines would show darker or lighter spots where they cross.
      cairo_stroke(cr);
      break;
    }
    default: {  // leaves
      p.vertical_gradient(w, h, shade(b, 1.2), a);
      for (int i = 0; i < 22; ++i) {
        // Saved and restored for each leaf, as the shifts and turns would otherwise add up from
        // one to the next.
        cairo_save(cr);
        cairo_translate(cr, d.real(0, w), d.real(0, h));
        cairo_rotate(cr, d.real(0, 2 * kPi));
        p.fill_oval(0, 0, w * d.real(0.05, 0.09), w * 0.025, shade(hex(0x3E8E4E), d.real(0.6, 1.3)),
                    0.85);
        cairo_restore(cr);
      }
      break;
    }
  }
}

}  // namespace

// The list is worked out from the user id each time, so seeding and drawing agree without sharing
// data. The id must contain no underscore, because draw_member_photo takes everything before the
// first one as the id.
MemberPhotoKeys member_photo_keys(const std::string& user_id) {
  MemberPhotoKeys keys{user_id + "_avatar.jpg", user_id + "_avatar_thumb.jpg", {}, {}};
  Dice d(user_id, 7);
  // One to five photos, numbered from 1. Both lists grow together, so the same position in each
  // belongs to the same photo; "u1" has "u1_album_1.jpg" and "u1_album_1_thumb.jpg".
  const int count = 1 + d.pick(5);
  for (int i = 1; i <= count; ++i) {
    keys.album.push_back(user_id + "_album_" + std::to_string(i) + ".jpg");
    keys.album_thumbs.push_back(user_id + "_album_" + std::to_string(i) + "_thumb.jpg");
  }
  return keys;
}

// Paints from back to front: backdrop, long hair, clothes and neck, ears, face, features, front
// hair, glasses. Each layer hides the edges of those under it, so the order of the blocks matters
// as much as their shapes.
media::Bitmap draw_portrait(const std::string& user_id, int64_t gender, int size) {
  Dice d(user_id, 1);
  Painter p(size, size);
  cairo_t* cr = p.cr();
  // Everything below works on a canvas of 400 by 400; a size of 200 gives a scale of 0.5 and the
  // same picture at half the size.
  const double s = size / 400.0;
  cairo_scale(cr, s, s);
  backdrop(p, d, 400, 400);

  // 2 is a woman and 1 a man; any other value is decided by a draw. That draw happens only then,
  // so giving such a member a gender shifts all later choices too.
  const bool woman = gender == 2 || (gender != 1 && d.chance(0.5));
  const Rgb skin = hex(d.of(kSkins));
  const Rgb hair = hex(d.of(kHairs));
  const Rgb cloth = hex(d.of(kClothes));
  const double cx = 200 + d.real(-14, 14), cy = 190 + d.real(-8, 10);
  const double rx = d.real(woman ? 72 : 78, woman ? 84 : 92), ry = d.real(96, 110);
  // One number with two meanings. For women 0, 1 and 3 are long hair, 2 a bun and 4 a ponytail;
  // for men 2 is short curls, 3 bald, 4 a buzz cut and 5 extra hair on top. The remaining values
  // get the plain cap of hair.
  const int style = d.pick(6);
  const bool long_hair = woman && (style == 0 || style == 1 || style == 3);

  // Long hair falls behind the shoulders.
  if (long_hair) {
    // Style 1 ends just above the chin, which lies at cy + ry; the others reach well below it.
    const double length = style == 1 ? ry * 0.95 : ry * d.real(1.5, 1.9);
    cairo_new_path(cr);
    cairo_move_to(cr, cx - rx * 1.25, cy + length);
    cairo_curve_to(cr, cx - rx * 1.45, cy - ry * 0.4, cx - rx * 0.9, cy - ry * 1.15, cx,
                   cy - ry * 1.12);
    cairo_curve_to(cr, cx + rx * 0.9, cy - ry * 1.15, cx + rx * 1.45, cy - ry * 0.4, cx + rx * 1.25,
                   cy + length);
    cairo_close_path(cr);
    p.color(shade(hair, 0.85));
    cairo_fill(cr);
    if (style == 3) {  // curls along the outline
      for (int i = 0; i < 26; ++i) {
        // Runs from 0 to 1 over the 26 curls, from cy - 0.8 * ry down to cy + length, with the
        // curls taking turns on the left and right.
        const double t = i / 25.0;
        const double side = i % 2 ? 1 : -1;
        p.fill_oval(cx + side * rx * d.real(1.05, 1.35), cy - ry * 0.8 + t * (length + ry * 0.8),
                    d.real(16, 26), d.real(16, 26), shade(hair, d.real(0.75, 1.05)));
      }
    }
  }
  // Clothes and neck.
  p.fill_oval(200, 470 + d.real(-10, 10), d.real(150, 185), 140, cloth);
  // The neck starts inside the face oval, which is painted later and hides its upper edge. The
  // clothes begin near y = 330 (470 - 140), so the necklines below are placed around there.
  p.fill_rect(cx - rx * 0.34, cy + ry * 0.6, rx * 0.68, 110, shade(skin, 0.88));
  const int neckline = d.pick(3);
  if (neckline == 0) {
    p.polygon({{cx - rx * 0.45, 338}, {cx + rx * 0.45, 338}, {cx, 385}}, shade(skin, 0.88));
  } else if (neckline == 1) {
    p.fill_oval(cx, 338, rx * 0.5, 22, shade(skin, 0.88));
  } else {  // a collar
    p.polygon({{cx - rx * 0.5, 332}, {cx, 360}, {cx - rx * 0.15, 385}}, shade(cloth, 1.5));
    p.polygon({{cx + rx * 0.5, 332}, {cx, 360}, {cx + rx * 0.15, 385}}, shade(cloth, 1.5));
  }
  // Ears, then the face.
  if (!long_hair) {
    // Painted before the face, so that only the outer part of each ear shows.
    p.fill_oval(cx - rx * 0.98, cy + 8, 13, 20, shade(skin, 0.92));
    p.fill_oval(cx + rx * 0.98, cy + 8, 13, 20, shade(skin, 0.92));
  }
  p.fill_oval(cx, cy, rx, ry, skin);
  if (woman && d.chance(0.5)) {  // earrings
    p.fill_oval(cx - rx * 0.98, cy + 34, 5, 5, hex(0xF2C14E));
    p.fill_oval(cx + rx * 0.98, cy + 34, 5, 5, hex(0xF2C14E));
  }
  // Beard before the mouth.
  if (!woman && d.chance(0.45)) {
    // The two clips intersect, leaving the part of the face below cy + 0.18 * ry, so the beard
    // oval can be larger than the chin without spilling over. The restore lifts both; without it
    // the eyes would be cut away.
    cairo_save(cr);
    cairo_new_path(cr);
    p.oval(cx, cy, rx, ry);
    cairo_clip(cr);
    cairo_rectangle(cr, 0, cy + ry * 0.18, 400, 400);
    cairo_clip(cr);
    // Dyed hair does not make a dyed beard: a plum beard reads as a mask over the face.
    const Rgb beard = hair.r > hair.g + 0.15 && hair.b > hair.g + 0.15 ? hex(0x3B2A20) : hair;
    // Of kHairs only 0x6B2F5B meets the test above: red 0.42 and blue 0.36 against green 0.18. The
    // opacity makes the beard either full (0.9) or stubble (0.35).
    p.fill_oval(cx, cy + ry * 0.35, rx * 1.1, ry * 0.75, shade(beard, 1.05),
                d.chance(0.5) ? 0.9 : 0.35);
    cairo_restore(cr);
  }
  // Eyes, brows, nose, mouth.
  const double eye_y = cy + d.real(-4, 8), gap = rx * d.real(0.36, 0.44);
  const Rgb iris = hex(d.of(kIrises));
  for (double side : {-1.0, 1.0}) {
    // The blush and the glasses use the same `gap`, so they stay aligned with the eyes.
    const double ex = cx + side * gap;
    p.fill_oval(ex, eye_y, 15, 9, {1, 1, 1});
    p.fill_oval(ex, eye_y, 7, 7, iris);
    p.fill_oval(ex, eye_y, 3.2, 3.2, {0.05, 0.05, 0.05});
    // The glint sits up and to the right in both eyes, as light from one source would; it is not
    // mirrored by `side`.
    p.fill_oval(ex + 2.5, eye_y - 2.5, 1.8, 1.8, {1, 1, 1});
    cairo_new_path(cr);
    cairo_set_line_width(cr, woman ? 4 : 6.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Drawn once per eye, so the brows of one face may differ in height by up to 6 units.
    const double by = eye_y - d.real(17, 23);
    cairo_move_to(cr, ex - 15, by + 3);
    cairo_curve_to(cr, ex - 6, by - 4, ex + 6, by - 4, ex + 16, by + 1 + side * 0);
    p.color(shade(hair, 0.7));
    cairo_stroke(cr);
  }
  cairo_new_path(cr);
  cairo_set_line_width(cr, 3.5);
  cairo_move_to(cr, cx - 2, eye_y + 10);
  cairo_curve_to(cr, cx - 10, eye_y + 32, cx - 12, eye_y + 42, cx + 1, eye_y + 44);
  p.color(shade(skin, 0.72));
  cairo_stroke(cr);
  // Freckles come in either case, and blush only for women without them. The freckles alternate
  // between the cheeks, five on each.
  if (d.chance(0.3)) {  // freckles or blush
    for (int i = 0; i < 10; ++i) {
      p.fill_oval(cx + (i % 2 ? 1 : -1) * d.real(gap * 0.6, gap * 1.3), eye_y + d.real(22, 38), 1.8,
                  1.8, shade(skin, 0.65));
    }
  } else if (woman) {
    p.fill_oval(cx - gap * 1.1, eye_y + 34, 16, 9, hex(0xF08A8A), 0.3);
    p.fill_oval(cx + gap * 1.1, eye_y + 34, 16, 9, hex(0xF08A8A), 0.3);
  }
  const double mouth_y = cy + ry * 0.58, mw = d.real(20, 30);
  const Rgb lips = woman ? shade(hex(0xC4505A), d.real(0.8, 1.1)) : shade(skin, 0.62);
  cairo_new_path(cr);
  if (d.chance(0.45)) {  // an open smile
    cairo_move_to(cr, cx - mw, mouth_y - 4);
    cairo_curve_to(cr, cx - mw * 0.5, mouth_y + 18, cx + mw * 0.5, mouth_y + 18, cx + mw,
                   mouth_y - 4);
    cairo_close_path(cr);
    p.color(shade(lips, 0.6));
    // Keeps the path, so the same outline is then stroked as the lips. The teeth go on last, over
    // the dark opening.
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 3);
    p.color(lips);
    cairo_stroke(cr);
    p.fill_rect(cx - mw * 0.6, mouth_y - 3, mw * 1.2, 5, {1, 1, 1});
  } else {
    cairo_set_line_width(cr, woman ? 6 : 4.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // y grows downwards, so a positive value pulls the middle below the corners and makes a smile.
    const double curve = d.real(4, 12);
    cairo_move_to(cr, cx - mw, mouth_y);
    cairo_curve_to(cr, cx - mw * 0.4, mouth_y + curve, cx + mw * 0.4, mouth_y + curve, cx + mw,
                   mouth_y);
    p.color(lips);
    cairo_stroke(cr);
  }
  // Hair over the forehead: a cap clipped below a fringe line that each style shapes.
  const bool bald = !woman && style == 3;
  if (!bald) {
    const double part = d.real(-0.35, 0.35);
    const double fringe = cy - ry * d.real(0.38, 0.58);
    // How far the hair comes down beside the face: below the centre for women, just above it for
    // men.
    const double side = woman ? ry * 0.35 : -ry * 0.05;
    cairo_save(cr);
    cairo_new_path(cr);
    // The clip is everything above a line that comes in from each edge at cy + side, turns up at
    // the face and meets at the parting. The cap can then be one plain oval, and the clip alone
    // keeps the forehead and eyes free.
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, 400, 0);
    cairo_line_to(cr, 400, cy + side);
    cairo_line_to(cr, cx + rx * 0.92, cy + side);
    cairo_curve_to(cr, cx + rx * 0.85, fringe, cx + rx * part, fringe - ry * 0.12, cx + rx * part,
                   fringe - ry * 0.1);
    cairo_curve_to(cr, cx - rx * 0.3, fringe + ry * 0.05, cx - rx * 0.85, fringe, cx - rx * 0.92,
                   cy + side);
    cairo_line_to(cr, 0, cy + side);
    cairo_close_path(cr);
    cairo_clip(cr);
    const double cap = (!woman && style == 4) ? 1.02 : 1.1;  // a buzz cut lies close
    // Raised by 0.12 * ry, with a vertical radius of ry * (cap - 0.1). The top is thus 1.12 * ry
    // above the centre for ordinary hair and 1.04 * ry for a buzz cut, against 1.0 for the bare
    // head.
    p.fill_oval(cx, cy - ry * 0.12, rx * cap, ry * (cap - 0.1), hair,
                (!woman && style == 4) ? 0.8 : 1);
    cairo_restore(cr);
    if (woman && style == 2) p.fill_oval(cx, cy - ry * 1.12, rx * 0.42, ry * 0.32, hair);  // bun
    if (woman && style == 4) {  // ponytail
      p.fill_oval(cx + rx * 1.05, cy - ry * 0.3, rx * 0.28, ry * 0.7, shade(hair, 0.9));
    }
    if (!woman && style == 5) p.fill_oval(cx + rx * 0.2, cy - ry * 0.95, rx * 0.6, ry * 0.22, hair);
    if (!woman && style == 2) {  // short curls
      for (int i = 0; i < 11; ++i) {
        // From pi to 2 * pi the sine is never positive, which is the upper half here: the first
        // curl is at the left, the sixth on top, the last at the right.
        const double a = kPi + kPi * i / 10.0;
        p.fill_oval(cx + std::cos(a) * rx * 0.95, cy - ry * 0.1 + std::sin(a) * ry * 0.92, 16, 16,
                    shade(hair, d.real(0.85, 1.15)));
      }
    }
  } else {
    p.fill_oval(cx - rx * 0.95, cy - 10, 10, 26, hair, 0.8);
    p.fill_oval(cx + rx * 0.95, cy - 10, 10, 26, hair, 0.8);
    p.fill_oval(cx - rx * 0.3, cy - ry * 0.75, rx * 0.25, ry * 0.1, {1, 1, 1}, 0.25);  // shine
  }
  // Glasses.
  if (d.chance(0.3)) {
    const Rgb frame = d.chance(0.5) ? hex(0x222222) : hex(0x8B5A2B);
    cairo_set_line_width(cr, 4);
    p.color(frame);
    for (double sx : {-1.0, 1.0}) {
      cairo_new_path(cr);
      if (d.chance(0.5)) {
        p.oval(cx + sx * gap, eye_y, 22, 18);
      } else {
        cairo_rectangle(cr, cx + sx * gap - 24, eye_y - 16, 48, 32);
      }
      cairo_stroke(cr);
    }
    // The bridge spans the inner edges of round lenses, whose radius is 22. With a gap of 30 it
    // runs from cx - 8 to cx + 8.
    cairo_move_to(cr, cx - gap + 22, eye_y - 3);
    cairo_line_to(cr, cx + gap - 22, eye_y - 3);
    cairo_stroke(cr);
  }
  return p.bitmap();
}

// Picks one of seven scenes and works in real pixels, with most sizes taken as shares of the width
// and height. Every scene has to fill the whole picture, since the surface starts out transparent.
media::Bitmap draw_album_photo(const std::string& user_id, int index, int width, int height) {
  Dice d(user_id, 100 + static_cast<uint64_t>(index));
  Painter p(width, height);
  cairo_t* cr = p.cr();
  const double w = width, h = height;
  // Each index has its own Dice, so two photos of one member may well show the same kind of scene.
  switch ((d.pick(7) + index) % 7) {
    case 0: {  // mountains over a lake
      p.vertical_gradient(w, h, hex(0x4A90D9), hex(0xFCE6C8));
      p.fill_oval(d.real(w * 0.15, w * 0.85), h * d.real(0.12, 0.3), h * 0.07, h * 0.07,
                  hex(0xFFF6D5));
      for (int layer = 0; layer < 3; ++layer) {
        const double base = h * (0.55 + 0.08 * layer);
        const Rgb rock = shade(hex(0x5B6C8F), 0.7 + 0.15 * layer);
        // Starts outside the left edge so that a mountain can be cut off there. Each next one
        // begins after 0.7 of the span, so neighbours overlap.
        double x = -w * 0.1;
        while (x < w) {
          const double span = w * d.real(0.25, 0.45), peak = base - h * d.real(0.18, 0.35);
          p.polygon({{x, base}, {x + span / 2, peak}, {x + span, base}}, rock);
          if (layer == 0) {
            // A quarter of the way down, the slopes are 0.125 of the span from the middle, at
            // 0.375 and 0.625. The snow ends at 0.38 and 0.62, just inside the rock.
            p.polygon({{x + span * 0.38, peak + (base - peak) * 0.25},
                       {x + span / 2, peak},
                       {x + span * 0.62, peak + (base - peak) * 0.25}},
                      {1, 1, 1}, 0.9);
          }
          x += span * 0.7;
        }
      }
      // Painted after the mountains, so that the water covers whatever reaches below 0.75 of the
      // height.
      p.vertical_gradient(w, h, hex(0x3C6E9E), hex(0x21405F), h * 0.75);
      break;
    }
    case 1: {  // a beach at sunset
      p.vertical_gradient(w, h * 0.6, hex(0xFF9A5A), hex(0xFFD89B));
      p.fill_oval(w * d.real(0.3, 0.7), h * 0.55, h * 0.12, h * 0.12, hex(0xFF6B3D));
      // The water starts at 0.58, a little above the end of the sky at 0.6, so no gap can open. It
      // also hides the lower part of the sun, which reaches down to 0.67.
      p.vertical_gradient(w, h * 0.8, hex(0x2E86AB), hex(0x1B4965), h * 0.58);
      for (int i = 0; i < 6; ++i)
        p.fill_rect(d.real(0, w), d.real(h * 0.6, h * 0.78), w * 0.12, 2, {1, 1, 1}, 0.5);
      p.fill_rect(0, h * 0.8, w, h * 0.2, hex(0xE9C893));
      const double ux = d.real(w * 0.15, w * 0.85);
      p.fill_rect(ux - 2, h * 0.62, 4, h * 0.3, hex(0x5A4030));
      cairo_new_path(cr);
      // The angles from pi to 2 * pi give the upper half of the circle, and the fill closes it
      // with a straight lower edge: a parasol over its pole.
      cairo_arc(cr, ux, h * 0.64, w * 0.11, kPi, 2 * kPi);
      p.color(d.chance(0.5) ? hex(0xD7263D) : hex(0x1B998B));
      cairo_fill(cr);
      break;
    }
    case 2: {  // a city at night
      p.vertical_gradient(w, h, hex(0x0B1026), hex(0x2B3A67));
      for (int i = 0; i < 40; ++i)
        p.fill_oval(d.real(0, w), d.real(0, h * 0.5), 1.2, 1.2, {1, 1, 1}, d.real(0.4, 1));
      p.fill_oval(w * d.real(0.1, 0.9), h * 0.15, h * 0.06, h * 0.06, hex(0xF4F1DE));
      double x = 0;
      while (x < w) {
        const double bw = w * d.real(0.07, 0.14), bh = h * d.real(0.25, 0.65);
        const Rgb body = shade(hex(0x2D3142), d.real(0.6, 1.2));
        // Two pixels narrower than its step, so that a strip of sky separates the buildings.
        p.fill_rect(x, h - bh, bw - 2, bh, body);
        for (double wy = h - bh + 8; wy < h - 8; wy += 12) {
          // The last window starts before x + bw - 9 and is 5 wide, so it ends inside the wall,
          // which stops at x + bw - 2.
          for (double wx = x + 5; wx < x + bw - 9; wx += 10) {
            if (d.chance(0.45)) p.fill_rect(wx, wy, 5, 6, hex(0xFFD166), d.real(0.6, 1));
          }
        }
        x += bw;
      }
      break;
    }
    case 3: {  // a forest path
      p.vertical_gradient(w, h, hex(0xBDE0FE), hex(0xE9F5DB));
      p.fill_rect(0, h * 0.7, w, h * 0.3, hex(0x6A994E));
      p.polygon({{w * 0.45, h * 0.7}, {w * 0.55, h * 0.7}, {w * 0.75, h}, {w * 0.25, h}},
                hex(0xC9A66B));
      for (int i = 0; i < 14; ++i) {
        const double tx = d.real(0, w), ty = h * d.real(0.68, 0.8), th = h * d.real(0.3, 0.55);
        // The trunk begins slightly above the lower edge of the crown, which is painted after it
        // and covers the join.
        p.fill_rect(tx - 4, ty - th * 0.2, 8, th * 0.25, hex(0x6B4226));
        p.polygon(
            {{tx - th * 0.22, ty - th * 0.15}, {tx, ty - th}, {tx + th * 0.22, ty - th * 0.15}},
            shade(hex(0x386641), d.real(0.7, 1.2)));
      }
      break;
    }
    case 4: {  // a flower field
      p.vertical_gradient(w, h, hex(0x9AD1F5), hex(0xF1FAEE));
      p.fill_rect(0, h * 0.45, w, h * 0.55, hex(0x74C365));
      const uint32_t petals[] = {0xF94144, 0xF9C74F, 0xF3722C, 0xFFFFFF, 0xB5179E, 0x4361EE};
      for (int i = 0; i < 70; ++i) {
        // Flowers grow towards the viewer: the radius is about 3.3 at 0.48 of the height and 8.5
        // at the bottom edge.
        const double fy = d.real(h * 0.48, h), fx = d.real(0, w), r = 3 + 10 * (fy - h * 0.45) / h;
        const Rgb c = hex(d.of(petals));
        for (int k = 0; k < 5; ++k) {
          const double a = 2 * kPi * k / 5;
          p.fill_oval(fx + std::cos(a) * r, fy + std::sin(a) * r, r * 0.8, r * 0.8, c);
        }
        p.fill_oval(fx, fy, r * 0.6, r * 0.6, hex(0xFFD60A));
      }
      break;
    }
    case 5: {  // a meal on a table
      p.fill_rect(0, 0, w, h, shade(hex(0xA47148), d.real(0.8, 1.2)));
      for (double y = 0; y < h; y += h / 9) p.fill_rect(0, y, w, 2, hex(0x6F4E37), 0.4);
      const double px = w * d.real(0.38, 0.5), py = h * 0.5, pr = h * 0.36;
      p.fill_oval(px, py, pr, pr, {0.97, 0.97, 0.97});
      p.fill_oval(px, py, pr * 0.78, pr * 0.78, {0.92, 0.92, 0.92});
      for (int i = 0; i < 9; ++i) {
        // A piece lies at most 0.55 * pr from the centre and is up to 0.16 * pr in radius. It thus
        // stays within 0.71 * pr, inside the inner plate at 0.78 * pr.
        const double a = d.real(0, 2 * kPi), r = d.real(0, pr * 0.55);
        const uint32_t food[] = {0xE63946, 0x2A9D8F, 0xF4A261, 0x8AB17D, 0xE9C46A};
        p.fill_oval(px + std::cos(a) * r, py + std::sin(a) * r, pr * 0.16, pr * 0.12,
                    hex(d.of(food)));
      }
      p.fill_oval(w * 0.85, h * 0.3, h * 0.13, h * 0.13, {1, 1, 1});
      p.fill_oval(w * 0.85, h * 0.3, h * 0.1, h * 0.1, hex(0x6F4518));
      break;
    }
    default: {  // a cat on a sofa
      p.fill_rect(0, 0, w, h, shade(hex(0x90A8C3), d.real(0.7, 1.2)));
      p.fill_rect(0, h * 0.6, w, h * 0.4, shade(hex(0x8E5572), d.real(0.7, 1.2)));
      const uint32_t furs[] = {0xF4A259, 0x3D3D3D, 0xEDEDED, 0x8C6A4F};
      const Rgb fur = hex(d.of(furs));
      const double kx = w * d.real(0.35, 0.65), ky = h * 0.5, kr = h * 0.2;
      p.fill_oval(kx, ky + kr * 1.3, kr * 1.4, kr * 0.9, shade(fur, 0.9));
      // Both ears come before the head, which covers their lower corners.
      p.polygon({{kx - kr * 0.9, ky - kr * 0.3},
                 {kx - kr * 0.7, ky - kr * 1.25},
                 {kx - kr * 0.15, ky - kr * 0.8}},
                fur);
      p.polygon({{kx + kr * 0.9, ky - kr * 0.3},
                 {kx + kr * 0.7, ky - kr * 1.25},
                 {kx + kr * 0.15, ky - kr * 0.8}},
                fur);
      p.fill_oval(kx, ky, kr, kr * 0.85, fur);
      for (double sx : {-1.0, 1.0}) {
        p.fill_oval(kx + sx * kr * 0.38, ky - kr * 0.1, kr * 0.16, kr * 0.2, hex(0x9BC53D));
        p.fill_oval(kx + sx * kr * 0.38, ky - kr * 0.1, kr * 0.05, kr * 0.17, {0.05, 0.05, 0.05});
      }
      p.polygon(
          {{kx - kr * 0.1, ky + kr * 0.2}, {kx + kr * 0.1, ky + kr * 0.2}, {kx, ky + kr * 0.32}},
          hex(0xE56B6F));
      break;
    }
  }
  // A light vignette, as a phone photo has.
  cairo_pattern_t* v = cairo_pattern_create_radial(w / 2, h / 2, std::min(w, h) * 0.35, w / 2,
                                                   h / 2, std::max(w, h) * 0.75);
  // Clear up to the inner radius, then darkening outwards. The corners do not get the full 0.35:
  // at 4 by 3 they lie 2.5 from the centre, between radii of 1.05 and 3, which makes about 0.26.
  cairo_pattern_add_color_stop_rgba(v, 0, 0, 0, 0, 0);
  cairo_pattern_add_color_stop_rgba(v, 1, 0, 0, 0, 0.35);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, v);
  cairo_fill(cr);
  cairo_pattern_destroy(v);
  return p.bitmap();
}

namespace {

media::Bitmap album_picture(const std::string& user_id, int index) {
  // A separate Dice, so that choosing the orientation takes no draw away from the picture. `index`
  // counts from 1, as in the keys.
  Dice d(user_id, 300 + static_cast<uint64_t>(index - 1));
  const bool tall = d.chance(0.3);
  // Multiplied before dividing, to keep the integer division from losing the fraction: 800 * 3 / 4
  // is 600, whereas 3 / 4 alone would be 0.
  return draw_album_photo(user_id, index, tall ? kAlbumPixels * 3 / 4 : kAlbumPixels,
                          tall ? kAlbumPixels : kAlbumPixels * 3 / 4);
}

}  // namespace

// Returns nothing for a key that is not on the member's own list, such as "u1_album_9.jpg", since
// an album has at most five photos. It does not check that the member exists; the maker set in
// seed_member_photos does that first.
std::optional<std::string> draw_member_photo(const std::string& key, int64_t gender) {
  const size_t cut = key.find('_');
  if (cut == std::string::npos || cut == 0) return std::nullopt;
  const std::string user_id = key.substr(0, cut);
  const MemberPhotoKeys keys = member_photo_keys(user_id);
  std::optional<media::Bitmap> picture;
  bool thumb = false;
  if (key == keys.avatar || key == keys.avatar_thumb) {
    // The thumbnail is drawn at full size as well and reduced at the end, so both keys show the
    // same picture.
    picture = draw_portrait(user_id, gender, kPortraitPixels);
    thumb = key == keys.avatar_thumb;
  }
  // `!picture` skips the album when a portrait was drawn and ends the search at the first match.
  for (size_t i = 0; !picture && i < keys.album.size(); ++i) {
    if (key == keys.album[i] || key == keys.album_thumbs[i]) {
      picture = album_picture(user_id, static_cast<int>(i) + 1);
      thumb = key == keys.album_thumbs[i];
    }
  }
  if (!picture) return std::nullopt;
  auto jpeg =
      media::encode_jpeg(thumb ? media::thumbnail(*picture, kThumbnailPixels) : *picture, 0.82);
  // A failed encoding looks the same to the caller as an unknown key.
  if (!jpeg.ok()) return std::nullopt;
  return std::string(jpeg->begin(), jpeg->end());
}

// Enters only keys; the pictures are drawn when they are requested. A member whose album has
// anything in it is passed over, so a repeated call leaves existing albums as they are.
void seed_member_albums(ApiServer& api) {
  for (const ApiMember& member : api.members()) {
    if (!api.album(member.userId).empty()) continue;
    const MemberPhotoKeys keys = member_photo_keys(member.userId);
    std::vector<ApiPhoto> drawn;
    for (size_t i = 0; i < keys.album.size(); ++i)
      drawn.push_back({keys.album[i], keys.album_thumbs[i], 3});
    api.set_album(member.userId, drawn);
  }
}

// Tells the API server where pictures live, fills in missing portraits and gives the storage
// server its drawing function. Albums are left to seed_member_albums.
void seed_member_photos(ApiServer& api, StorageServer& storage) {
  api.set_image_host(storage.base());
  // The host keeps its own copy of who is who: it may answer while the API server stops.
  auto genders = std::make_shared<std::map<std::string, int64_t>>();
  // `member` is a copy; its new keys count only once add_member has handed it back.
  for (ApiMember member : api.members()) {
    (*genders)[member.userId] = member.gender;
    // A member without a portrait gets the drawn one; any other avatar stays.
    if (!member.avatarImg.empty()) continue;
    const MemberPhotoKeys keys = member_photo_keys(member.userId);
    member.avatarImg = keys.avatar;
    member.avatarImgThumb = keys.avatar_thumb;
    api.add_member(member);
  }
  // The shared pointer keeps the map alive after this function returns. It holds the members and
  // genders as they were at this call, so the keys of a member added later get nothing. A key
  // without an underscore is looked up whole, and draw_member_photo turns it down even if it
  // equals a user id.
  storage.set_maker([genders](const std::string& key) -> std::optional<std::string> {
    auto it = genders->find(key.substr(0, key.find('_')));
    if (it == genders->end()) return std::nullopt;
    return draw_member_photo(key, it->second);
  });
}

}  // namespace testkit
