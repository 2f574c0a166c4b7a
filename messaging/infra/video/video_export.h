// Short-video export on FFmpeg's libraries: a source video file re-encoded into an MPEG-4 file
// of fixed settings (H.264 and AAC), a fallback of medium quality, and the reads that senders
// and tests need of a video file (its streams, length and a frame for the thumbnail).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/bitmap.h"

struct KSVideoExportSettings {
  // Tried in order; the first one this build has is used.
  std::vector<std::string> videoEncoders;
  // The picture is fitted into width × height. With `padToSize` the output is exactly that
  // size (the rest black); without, it is the fitted size, so the aspect is kept.
  int width = 0;
  int height = 0;
  bool padToSize = true;
  int64_t videoBitRate = 0;  // bits per second; 0 leaves the rate to a quality target
  std::string videoProfile;  // "high", or empty for the encoder's default
  std::vector<std::string> audioEncoders;
  int audioChannels = 1;
  int audioSampleRate = 0;  // 0: the source's rate
  int64_t audioBitRate = 0;

  // H.264 High at 540 × 960 and 1036800 bit/s, AAC mono at 44100 Hz and 96000 bit/s.
  static KSVideoExportSettings shortVideo();
  // The fallback: H.264 (or MPEG-4 part 2 where this build has no H.264 encoder) of at most
  // 480 points on the longer side, AAC.
  static KSVideoExportSettings mediumQuality();
};

enum class KSVideoExportStatus { kCompleted, kFailed, kCancelled };

struct KSVideoExportResult {
  KSVideoExportStatus status = KSVideoExportStatus::kFailed;
  std::string error;  // why it failed, for the log
};

// Exports `source` to `destination` (replaced); a `cancel` flag that turns true stops it.
// A failed or cancelled export removes what it had written.
KSVideoExportResult KSExportVideo(const std::string& source, const std::string& destination,
                                  const KSVideoExportSettings& settings,
                                  const std::atomic<bool>* cancel = nullptr);
// The same on the global queue; `done` runs on the exporting thread.
void KSExportVideoAsynchronously(std::string source, std::string destination,
                                 KSVideoExportSettings settings,
                                 std::function<void(KSVideoExportResult)> done);

struct KSVideoInfo {
  int width = 0;
  int height = 0;
  double duration = 0;  // seconds
  std::string videoCodec;
  std::string videoProfile;
  std::string audioCodec;  // empty without sound
  int audioChannels = 0;
  int audioSampleRate = 0;
  int64_t videoFrames = 0;  // frames decoded
};

// Decodes every frame of the file; nothing when it is no video FFmpeg can read.
std::optional<KSVideoInfo> KSReadVideoInfo(const std::string& path);
// The first frame at or after `seconds`, as RGBA; nothing when there is none.
std::optional<media::Bitmap> KSVideoFrame(const std::string& path, double seconds = 0);
