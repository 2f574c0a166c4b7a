// Generated clips for the video tests: a Matroska file of MPEG-4 part 2 video (a red square that
// moves over a blue field) and, optionally, 16-bit stereo PCM sound at 48 kHz (a 440 Hz tone).
#pragma once

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace ks_video::testing {

// The defaults give 2.0 × 25 = 50 frames, a number that tests may count on. The rate should divide
// 48000 evenly, as 25 does, so that sound and picture stay equally long.
struct ClipSpec {
  int width = 320;
  int height = 240;
  int fps = 25;
  double seconds = 2.0;
  bool sound = true;
};

// False when the clip could not be written.
inline bool WriteClip(const std::string& path, const ClipSpec& spec) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0) return false;
  // Once this turns false, the steps guarded by it are skipped, but control still runs down to the
  // frees at the end, so there is no early return after this point.
  bool ok = true;
  const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
  AVCodecContext* venc = avcodec_alloc_context3(vcodec);
  venc->width = spec.width;
  venc->height = spec.height;
  venc->pix_fmt = AV_PIX_FMT_YUV420P;
  venc->time_base = AVRational{1, spec.fps};
  venc->framerate = AVRational{spec.fps, 1};
  venc->bit_rate = 800000;
  // Matroska keeps the codec's setup data in the file header instead of in the packets. The flag
  // must be set before the encoder is opened.
  venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  ok = ok && avcodec_open2(venc, vcodec, nullptr) >= 0;
  AVStream* vs = avformat_new_stream(out, nullptr);
  // Copied only after opening, because the encoder produces its setup data then.
  ok = ok && avcodec_parameters_from_context(vs->codecpar, venc) >= 0;
  // This is a wish: writing the header may choose another time base, which is why packets are
  // rescaled before they are written.
  vs->time_base = venc->time_base;
  AVCodecContext* aenc = nullptr;
  AVStream* as = nullptr;
  if (spec.sound) {
    aenc = avcodec_alloc_context3(acodec);
    aenc->sample_rate = 48000;
    aenc->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&aenc->ch_layout, 2);
    aenc->time_base = AVRational{1, 48000};
    ok = ok && avcodec_open2(aenc, acodec, nullptr) >= 0;
    as = avformat_new_stream(out, nullptr);
    ok = ok && avcodec_parameters_from_context(as->codecpar, aenc) >= 0;
    as->time_base = aenc->time_base;
  }
  ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
  ok = ok && avformat_write_header(out, nullptr) >= 0;

  AVPacket* pkt = av_packet_alloc();
  // Takes out all packets that the encoder has ready and stops when it wants more input or is
  // finished. Writing takes over the packet's data and leaves it blank, so one packet serves both
  // encoders.
  auto drain = [&](AVCodecContext* enc, AVStream* st) {
    while (ok && avcodec_receive_packet(enc, pkt) >= 0) {
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      ok = av_interleaved_write_frame(out, pkt) >= 0;
    }
  };
  const int frames = static_cast<int>(spec.seconds * spec.fps);
  // At 25 frames a second this is 1920 samples, the sound that belongs to one picture.
  const int samples_per_frame = 48000 / spec.fps;
  AVFrame* vf = av_frame_alloc();
  vf->format = AV_PIX_FMT_YUV420P;
  vf->width = spec.width;
  vf->height = spec.height;
  ok = ok && av_frame_get_buffer(vf, 0) >= 0;
  for (int i = 0; ok && i < frames; ++i) {
    // The encoder may still hold the buffer of the last frame; in that case this gives the frame a
    // new one before it is painted over.
    ok = av_frame_make_writable(vf) >= 0;
    const int side = spec.height / 3;
    // With the defaults the side is 80 and the square moves 4 pixels a frame, wrapping at 320 - 80
    // = 240. The lower bound of 1 avoids a division by zero when the square is as wide as the
    // picture.
    const int x0 = (i * 4) % std::max(1, spec.width - side), y0 = spec.height / 3;
    for (int y = 0; y < spec.height; ++y) {
      for (int x = 0; x < spec.width; ++x) {
        const bool square = x >= x0 && x < x0 + side && y >= y0 && y < y0 + side;
        vf->data[0][y * vf->linesize[0] + x] = square ? 81 : 41;
        // In 4:2:0 one colour sample covers 2 × 2 pixels, so it is written only at even positions.
        if (y % 2 == 0 && x % 2 == 0) {
          vf->data[1][(y / 2) * vf->linesize[1] + x / 2] = square ? 90 : 240;
          vf->data[2][(y / 2) * vf->linesize[2] + x / 2] = square ? 240 : 110;
        }
      }
    }
    vf->pts = i;
    ok = ok && avcodec_send_frame(venc, vf) >= 0;
    drain(venc, vs);
    if (aenc) {
      AVFrame* af = av_frame_alloc();
      af->format = AV_SAMPLE_FMT_S16;
      af->sample_rate = 48000;
      av_channel_layout_default(&af->ch_layout, 2);
      af->nb_samples = samples_per_frame;
      ok = ok && av_frame_get_buffer(af, 0) >= 0;
      auto* s = reinterpret_cast<int16_t*>(af->data[0]);
      for (int n = 0; n < samples_per_frame; ++n) {
        // Time runs on from one sound frame to the next, so the tone has no jump at their borders.
        const double t = static_cast<double>(i * samples_per_frame + n) / 48000;
        s[2 * n] = s[2 * n + 1] =
            static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * t));
      }
      // Counted in samples, to match the time base of 1/48000: the second frame starts at 1920.
      af->pts = static_cast<int64_t>(i) * samples_per_frame;
      ok = ok && avcodec_send_frame(aenc, af) >= 0;
      av_frame_free(&af);
      drain(aenc, as);
    }
  }
  // A null frame tells the encoder that no more will come, and the drain then collects what it
  // held back.
  avcodec_send_frame(venc, nullptr);
  drain(venc, vs);
  if (aenc) {
    avcodec_send_frame(aenc, nullptr);
    drain(aenc, as);
  }
  ok = ok && av_write_trailer(out) >= 0;
  av_frame_free(&vf);
  av_packet_free(&pkt);
  avcodec_free_context(&venc);
  avcodec_free_context(&aenc);
  // The file is closed before the context that holds its handle is freed. The calls here accept
  // null, as for the sound encoder of a silent clip.
  avio_closep(&out->pb);
  avformat_free_context(out);
  return ok;
}

}  // namespace ks_video::testing
