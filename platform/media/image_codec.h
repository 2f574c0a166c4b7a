// Decoding of JPEG, PNG and GIF (first frame) into upright RGBA bitmaps, and JPEG/PNG encoding.
// Bytes that are no image, or a JPEG/PNG cut short, give a failure with a reason; so does a
// picture above 64 megapixels or 16384 pixels a side, or one that claims more pixels than its
// file size could hold (decode_pixel_budget), which is never decoded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/media/bitmap.h"
#include "platform/media/image_ops.h"
#include "platform/media/result.h"

namespace media {

enum class ImageFormat { kUnknown, kJpeg, kPng, kGif };

// Identifies the format by its signature.
ImageFormat sniff_image_format(std::span<const uint8_t> bytes);

struct ImageInfo {
  ImageFormat format = ImageFormat::kUnknown;
  int width = 0;   // upright pixel width (orientation applied)
  int height = 0;  // upright pixel height
  Orientation orientation = Orientation::kUp;
  std::string date_time;  // EXIF date or PNG "Creation Time", as stored; may be empty
};

// Reads the header only: format, upright size, orientation and date.
Result<ImageInfo> probe_image(std::span<const uint8_t> bytes);

// Decodes and applies the EXIF orientation, so the result is upright.
Result<Bitmap> decode_image(std::span<const uint8_t> bytes);
// Decodes so that the longer side is at most `max_pixel_size` (0: full size). A JPEG is decoded
// at the smallest of the decoder's scales that still covers the size, then resampled.
Result<Bitmap> decode_thumbnail(std::span<const uint8_t> bytes, int max_pixel_size);

// The most pixels a file of `file_bytes` may claim and still be decoded: 1024 a byte, never less
// than 4 megapixels, never more than 64.
int64_t decode_pixel_budget(size_t file_bytes);

// `quality` from 0 (smallest) to 1 (best); values outside are clamped.
Result<std::vector<uint8_t>> encode_jpeg(const Bitmap& bitmap, double quality);
Result<std::vector<uint8_t>> encode_png(const Bitmap& bitmap);

// Byte-vector forms of base::Container's whole-file read and atomic write.
Result<std::vector<uint8_t>> read_file_bytes(const std::string& path);
Status write_file_atomic(const std::string& path, std::span<const uint8_t> bytes);
Result<Bitmap> decode_image_file(const std::string& path);

}  // namespace media
