#include "platform/media/image_ops.h"

#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace media {
namespace {

// Copies pixel (sx, sy) of `s` to (dx, dy) of `d`.
inline void copy_px(const Bitmap& s, int sx, int sy, Bitmap& d, int dx, int dy) {
  std::memcpy(d.row(dy) + dx * 4, s.row(sy) + sx * 4, 4);
}

// Shrinking 8-bit RGBA with straight alpha, value for value as the resize library does it with
// its default downsampling filter (Mitchell), clamped edges and linear colour: the same
// coefficients, computed the same way and summed in the same order, so every picture comes out
// byte for byte as before. The four channels of a pixel travel together in one vector.
using Lane4 = float __attribute__((vector_size(16)));
using Wide4 = double __attribute__((vector_size(32)));
using Int4 = int __attribute__((vector_size(16)));

struct Contributor {
  int n0;
  int n1;
};

float mitchell(float x) {
  x = static_cast<float>(std::fabs(x));
  if (x < 1.0f) return (16 + x * x * (21 * x - 36)) / 18;
  if (x < 2.0f) return (32 + x * (-60 + x * (36 - 7 * x))) / 18;
  return 0.0f;
}

// The filter of one axis: for each input position (the margins included) the output positions
// it reaches and its weight on each.
struct AxisFilter {
  int margin = 0;
  int width = 0;  // coefficients per input position
  std::vector<Contributor> contributors;
  std::vector<int> first_reached;  // before the zero weights were trimmed
  std::vector<float> coefficients;
  float coefficient(int j, int i) const {
    return coefficients[static_cast<size_t>(j) * static_cast<size_t>(width) +
                        static_cast<size_t>(i)];
  }
};

// False when `output_size` is not smaller than or equal to `input_size`.
bool downsample_filter(int input_size, int output_size, AxisFilter* f) {
  const float scale = static_cast<float>(output_size) / static_cast<float>(input_size) / 1.0f;
  if (!(scale <= 1)) return false;
  constexpr float kSupport = 2;
  f->margin = static_cast<int>(std::ceil(kSupport * 2 / scale)) / 2;
  f->width = static_cast<int>(std::ceil(kSupport * 2));
  const int count = input_size + f->margin * 2;
  f->contributors.assign(static_cast<size_t>(count), {0, 0});
  f->first_reached.assign(static_cast<size_t>(count), 0);
  // One group more: a position may write one weight past its own group, which the next one
  // then overwrites, and the trimming below may read past the last.
  const size_t total = static_cast<size_t>(count + 1) * f->width;
  f->coefficients.assign(total, 0.0f);
  float* c = f->coefficients.data();
  const float radius = kSupport / scale;
  for (int n = 0; n < count; ++n) {
    const float in_center = static_cast<float>(n - f->margin) + 0.5f;
    const float lower = (in_center - radius) * scale - 0.0f;
    const float upper = (in_center + radius) * scale - 0.0f;
    const float out_center_of_in = in_center * scale - 0.0f;
    const int first = static_cast<int>(std::floor(lower + 0.5));
    const int last = static_cast<int>(std::floor(upper - 0.5));
    if (last - first > f->width) return false;
    Contributor& k = f->contributors[static_cast<size_t>(n)];
    f->first_reached[static_cast<size_t>(n)] = first;
    k.n0 = first;
    k.n1 = last;
    float* group = c + static_cast<size_t>(n) * f->width;
    for (int i = 0; i <= last - first; ++i) {
      const float out_center = static_cast<float>(i + first) + 0.5f;
      group[i] = mitchell(out_center - out_center_of_in) * scale;
    }
    for (int i = last - first; i >= 0; --i) {
      if (group[i] != 0) break;
      k.n1 = k.n0 + i - 1;
    }
  }
  // Each output position's weights are scaled to sum to one. The positions before `start`
  // end below the output position and so below every later one: none of them is looked at.
  int start = 0;
  for (int i = 0; i < output_size; ++i) {
    while (start < count && f->contributors[static_cast<size_t>(start)].n0 <= i &&
           f->contributors[static_cast<size_t>(start)].n1 < i) {
      ++start;
    }
    float sum = 0;
    for (int j = start; j < count; ++j) {
      const Contributor& k = f->contributors[static_cast<size_t>(j)];
      if (i >= k.n0 && i <= k.n1) {
        sum += c[static_cast<size_t>(j) * f->width + (i - k.n0)];
      } else if (i < k.n0) {
        break;
      }
    }
    const float inverse = 1 / sum;
    for (int j = start; j < count; ++j) {
      const Contributor& k = f->contributors[static_cast<size_t>(j)];
      if (i >= k.n0 && i <= k.n1) {
        c[static_cast<size_t>(j) * f->width + (i - k.n0)] *= inverse;
      } else if (i < k.n0) {
        break;
      }
    }
  }
  // Leading zero weights and positions before the picture are dropped.
  for (int j = 0; j < count; ++j) {
    Contributor& k = f->contributors[static_cast<size_t>(j)];
    float* group = c + static_cast<size_t>(j) * f->width;
    size_t skip = 0;
    while (static_cast<size_t>(j) * f->width + skip < total && group[skip] == 0) ++skip;
    k.n0 += static_cast<int>(skip);
    while (k.n0 < 0) {
      ++k.n0;
      ++skip;
    }
    const int range = k.n1 - k.n0 + 1;
    const int max = std::min(f->width, range);
    for (int i = 0; i < max; ++i) {
      if (static_cast<size_t>(i) + skip >= static_cast<size_t>(f->width)) break;
      group[i] = group[static_cast<size_t>(i) + skip];
    }
  }
  for (Contributor& k : f->contributors) k.n1 = std::min(k.n1, output_size - 1);
  return true;
}

// Writes `src` shrunk to dw x dh into `dst`, whose rows no input row reaches stay as they are;
// false, with nothing written, when a side would grow.
bool downscale_rgba(const uint8_t* src, int sw, int sh, int src_stride, uint8_t* dst, int dw,
                    int dh, int dst_stride) {
  AxisFilter horizontal, vertical;
  if (!downsample_filter(sw, dw, &horizontal) || !downsample_filter(sh, dh, &vertical)) {
    return false;
  }
  // The library's small alpha offset, which keeps colour under a zero alpha.
  constexpr float kAlphaEpsilon = 1.0f / (1 << 20) / (1 << 20) / (1 << 20) / (1 << 20);
  float unit[256];
  for (int v = 0; v < 256; ++v) unit[v] = static_cast<float>(v) / 255.0f;

  // The horizontal weights regrouped by output pixel, each group in input order.
  struct Tap {
    int input;
    float weight;
  };
  const int hm = horizontal.margin;
  std::vector<size_t> tap_start(static_cast<size_t>(dw) + 1, 0);
  for (int x = 0; x < sw + hm * 2; ++x) {
    const Contributor& hk = horizontal.contributors[static_cast<size_t>(x)];
    for (int k = hk.n0; k <= hk.n1; ++k) ++tap_start[static_cast<size_t>(k) + 1];
  }
  for (size_t k = 0; k < static_cast<size_t>(dw); ++k) tap_start[k + 1] += tap_start[k];
  std::vector<Tap> taps(tap_start.back());
  {
    std::vector<size_t> filled(tap_start.begin(), tap_start.end() - 1);
    for (int x = 0; x < sw + hm * 2; ++x) {
      const Contributor& hk = horizontal.contributors[static_cast<size_t>(x)];
      for (int k = hk.n0; k <= hk.n1; ++k) {
        taps[filled[static_cast<size_t>(k)]++] = {std::clamp(x - hm, 0, sw - 1),
                                                  horizontal.coefficient(x, k - hk.n0)};
      }
    }
  }
  std::vector<Lane4> decoded(static_cast<size_t>(sw));
  std::vector<Lane4> row(static_cast<size_t>(dw));
  const int vm = vertical.margin;
  // Output rows being summed, in a ring as deep as the most rows open at once.
  int ring_rows = 1;
  for (int j = 0, reached = -1; j < sh + vm * 2; ++j) {
    const Contributor& k = vertical.contributors[static_cast<size_t>(j)];
    if (k.n1 < k.n0) continue;
    reached = std::max(reached, k.n1);
    ring_rows = std::max(ring_rows, reached - std::max(vertical.first_reached[j], 0) + 1);
  }
  std::vector<Lane4> ring(static_cast<size_t>(ring_rows) * dw);
  int next_out = 0;    // the first output row not written yet
  int last_live = -1;  // the last output row being summed
  auto emit = [&](int y) {
    const Lane4* acc = &ring[static_cast<size_t>(y % ring_rows) * dw];
    uint8_t* out = dst + static_cast<size_t>(y) * dst_stride;
    for (int x = 0; x < dw; ++x) {
      const Lane4 v = acc[x];
      const float alpha = v[3];
      const float reciprocal = alpha != 0 ? 1.0f / alpha : 0;
      // Colour back to straight alpha, clamped to [0, 1], then rounded as the library does
      // (the half added in double precision).
      Lane4 f = v * Lane4{reciprocal, reciprocal, reciprocal, 1.0f};
      f = f < 0 ? Lane4{0, 0, 0, 0} : f;
      f = f > 1 ? Lane4{1, 1, 1, 1} : f;
      const Wide4 rounded = __builtin_convertvector(f * 255.0f, Wide4) + 0.5;
      const Int4 bytes = __builtin_convertvector(rounded, Int4);
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = static_cast<uint8_t>(bytes[c]);
    }
  };

  for (int y = -vm; y < sh + vm; ++y) {
    const int j = y + vm;
    const Contributor& vk = vertical.contributors[static_cast<size_t>(j)];
    const int first = vertical.first_reached[static_cast<size_t>(j)];
    // Rows above this input row's first are complete.
    while (next_out <= last_live && next_out < first) emit(next_out++);
    if (vk.n1 < vk.n0) continue;
    if (next_out > last_live) {
      // Nothing open: rows no input row reaches are left as they are.
      next_out = std::max(next_out, first);
      last_live = next_out - 1;
    }
    // This input row, its margins clamped, weighted into the output row.
    const uint8_t* in = src + static_cast<size_t>(std::clamp(y, 0, sh - 1)) * src_stride;
    for (int x = 0; x < sw; ++x) {
      const uint8_t* p = in + x * 4;
      const float alpha = unit[p[3]] + kAlphaEpsilon;
      Lane4 v = Lane4{unit[p[0]], unit[p[1]], unit[p[2]], 1.0f} * alpha;
      v[3] = alpha;
      decoded[static_cast<size_t>(x)] = v;
    }
    // Each output pixel sums its taps in the order the inputs come, in a register.
    for (int k = 0; k < dw; ++k) {
      Lane4 sum = {0, 0, 0, 0};
      for (size_t t = tap_start[static_cast<size_t>(k)]; t < tap_start[static_cast<size_t>(k) + 1];
           ++t) {
        sum += decoded[static_cast<size_t>(taps[t].input)] * taps[t].weight;
      }
      row[static_cast<size_t>(k)] = sum;
    }
    // Into every output row it reaches.
    for (int k = vk.n0; k <= vk.n1; ++k) {
      while (last_live < k) {
        ++last_live;
        Lane4* fresh = &ring[static_cast<size_t>(last_live % ring_rows) * dw];
        std::fill(fresh, fresh + dw, Lane4{0, 0, 0, 0});
      }
      const float w = vertical.coefficient(j, k - vk.n0);
      Lane4* acc = &ring[static_cast<size_t>(k % ring_rows) * dw];
      for (int x = 0; x < dw; ++x) acc[x] += row[static_cast<size_t>(x)] * w;
    }
  }
  while (next_out <= last_live) emit(next_out++);
  return true;
}

Bitmap transpose(const Bitmap& s) {
  Bitmap d(s.height(), s.width());
  for (int y = 0; y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x) copy_px(s, x, y, d, y, x);
  }
  return d;
}

}  // namespace

Orientation orientation_from_tag(int value) {
  if (value < 1 || value > 8) return Orientation::kUp;
  return static_cast<Orientation>(value);
}

bool orientation_swaps_axes(Orientation o) {
  return static_cast<int>(o) >= static_cast<int>(Orientation::kLeftMirrored);
}

Bitmap crop(const Bitmap& source, PixelRect rect) {
  int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
  int x1 = std::min(rect.x + std::max(rect.width, 0), source.width());
  int y1 = std::min(rect.y + std::max(rect.height, 0), source.height());
  if (x1 <= x0 || y1 <= y0) return Bitmap();
  Bitmap d(x1 - x0, y1 - y0);
  for (int y = y0; y < y1; ++y) {
    std::memcpy(d.row(y - y0), source.row(y) + x0 * 4, static_cast<size_t>(x1 - x0) * 4);
  }
  return d;
}

Bitmap rotate_quarter_turns(const Bitmap& s, int turns) {
  int t = ((turns % 4) + 4) % 4;
  if (s.empty() || t == 0) return s;
  const int w = s.width(), h = s.height();
  if (t == 2) {
    Bitmap d(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) copy_px(s, x, y, d, w - 1 - x, h - 1 - y);
    }
    return d;
  }
  Bitmap d(h, w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Clockwise: the left column becomes the top row.
      if (t == 1) {
        copy_px(s, x, y, d, h - 1 - y, x);
      } else {
        copy_px(s, x, y, d, y, w - 1 - x);
      }
    }
  }
  return d;
}

Bitmap flip_horizontal(const Bitmap& s) {
  Bitmap d(s.width(), s.height());
  for (int y = 0; y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x) copy_px(s, x, y, d, s.width() - 1 - x, y);
  }
  return d;
}

Bitmap flip_vertical(const Bitmap& s) {
  Bitmap d(s.width(), s.height());
  for (int y = 0; y < s.height(); ++y) {
    std::memcpy(d.row(s.height() - 1 - y), s.row(y), static_cast<size_t>(s.width()) * 4);
  }
  return d;
}

Bitmap apply_orientation(const Bitmap& s, Orientation o) {
  switch (o) {
    case Orientation::kUp:
      return s;
    case Orientation::kUpMirrored:
      return flip_horizontal(s);
    case Orientation::kDown:
      return rotate_quarter_turns(s, 2);
    case Orientation::kDownMirrored:
      return flip_vertical(s);
    case Orientation::kLeftMirrored:
      return transpose(s);
    case Orientation::kRight:
      return rotate_quarter_turns(s, 1);
    case Orientation::kRightMirrored:
      return rotate_quarter_turns(transpose(s), 2);
    case Orientation::kLeft:
      return rotate_quarter_turns(s, 3);
  }
  return s;
}

Bitmap scale(const Bitmap& s, int width, int height) {
  if (s.empty() || width < 1 || height < 1) return Bitmap();
  if (width == s.width() && height == s.height()) return s;
  Bitmap d(width, height);
  // Shrinking, as every thumbnail and preview does, takes the faster path to the same bytes.
  if (width <= s.width() && height <= s.height() &&
      downscale_rgba(s.data(), s.width(), s.height(), s.stride(), d.data(), width, height,
                     d.stride())) {
    return d;
  }
  stbir_resize_uint8_generic(s.data(), s.width(), s.height(), s.stride(), d.data(), width, height,
                             d.stride(), 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return d;
}

PixelRect thumbnail_size(int width, int height, int max_pixel_size) {
  if (width < 1 || height < 1) return PixelRect{};
  int longer = std::max(width, height);
  if (max_pixel_size < 1 || longer <= max_pixel_size) return PixelRect{0, 0, width, height};
  double k = static_cast<double>(max_pixel_size) / longer;
  int w = std::max(1, static_cast<int>(std::lround(width * k)));
  int h = std::max(1, static_cast<int>(std::lround(height * k)));
  return PixelRect{0, 0, std::min(w, max_pixel_size), std::min(h, max_pixel_size)};
}

Bitmap thumbnail(const Bitmap& s, int max_pixel_size) {
  PixelRect r = thumbnail_size(s.width(), s.height(), max_pixel_size);
  return scale(s, r.width, r.height);
}

Bitmap blur(const Bitmap& s, int radius) {
  if (s.empty() || radius <= 0) return s;
  const int w = s.width(), h = s.height();
  // Work on premultiplied values so transparent pixels do not bleed their colour.
  std::vector<float> buf(static_cast<size_t>(w) * h * 4), tmp(buf.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = s.row(y) + x * 4;
      float a = p[3] / 255.0f;
      float* q = &buf[(static_cast<size_t>(y) * w + x) * 4];
      q[0] = p[0] * a;
      q[1] = p[1] * a;
      q[2] = p[2] * a;
      q[3] = p[3];
    }
  }
  auto pass = [&](std::vector<float>& in, std::vector<float>& out, bool horizontal) {
    const int n = horizontal ? w : h, lines = horizontal ? h : w;
    const float inv = 1.0f / (2 * radius + 1);
    for (int line = 0; line < lines; ++line) {
      auto at = [&](int i) -> size_t {
        i = std::clamp(i, 0, n - 1);
        return horizontal ? (static_cast<size_t>(line) * w + i) * 4
                          : (static_cast<size_t>(i) * w + line) * 4;
      };
      float sum[4] = {0, 0, 0, 0};
      for (int i = -radius; i <= radius; ++i) {
        for (int c = 0; c < 4; ++c) sum[c] += in[at(i) + c];
      }
      for (int i = 0; i < n; ++i) {
        size_t o = at(i);
        for (int c = 0; c < 4; ++c) out[o + c] = sum[c] * inv;
        size_t add = at(i + radius + 1), drop = at(i - radius);
        for (int c = 0; c < 4; ++c) sum[c] += in[add + c] - in[drop + c];
      }
    }
  };
  for (int i = 0; i < 3; ++i) {
    pass(buf, tmp, true);
    pass(tmp, buf, false);
  }
  Bitmap d(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float* q = &buf[(static_cast<size_t>(y) * w + x) * 4];
      uint8_t* p = d.row(y) + x * 4;
      float a = q[3];
      p[3] = static_cast<uint8_t>(std::clamp(std::lround(a), 0L, 255L));
      for (int c = 0; c < 3; ++c) {
        float v = a > 0.5f ? q[c] * 255.0f / a : 0.0f;
        p[c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return d;
}

}  // namespace media
