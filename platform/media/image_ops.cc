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
