/*
 * Re-encodes a video as MP4 with FFmpeg's libraries, and also reads a file's properties or a
 * single picture. In an export, packets go from the input to a decoder; pictures are then scaled
 * and padded, while sound is resampled and collected in a buffer until it fills an encoder frame.
 * Both encoders feed one output file. Setup errors and most later ones are thrown as Failure and
 * turned into a result in run(), which also removes an unfinished file. At the end each stage is
 * emptied in order, decoder before encoder, because an encoder takes no frames after its end
 * signal.
 */
#include "messaging/infra/video/video_export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/base/dispatch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// The buffer has the size FFmpeg defines for such texts, and av_strerror writes a generic message
// when it does not know the code.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

// These closers let unique_ptr release FFmpeg objects on every way out, including a thrown
// Failure. Many of the free functions want the address of a pointer in order to clear it; here
// they clear the closer's own copy.
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
  void operator()(AVFormatContext* c) const {
    if (!c) return;
    // Freeing an output context does not close its file, so that comes first. Formats with the
    // NOFILE flag do their own input and output and have no handle to close here.
    if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsCloser {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrCloser {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoCloser {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;
using Frame = std::unique_ptr<AVFrame, FrameCloser>;
using Packet = std::unique_ptr<AVPacket, PacketCloser>;

// Thrown inside Exporter and caught in run(), so it does not reach the callers of the export.
struct Failure {
  std::string why;
};

// The frame as RGBA. The scaler converts into a buffer of its own alignment and padding (its
// vector code writes past the end of a row), whose rows are then copied.
std::optional<media::Bitmap> ToBitmap(const AVFrame* frame) {
  // Source and target have the same size, so only the pixel format changes.
  std::unique_ptr<SwsContext, SwsCloser> sws(
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                     frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr,
                     nullptr));
  Frame rgba(av_frame_alloc());
  if (!sws || !rgba) return std::nullopt;
  // Format and size must be set before the buffer is requested, since its size is worked out from
  // them.
  rgba->format = AV_PIX_FMT_RGBA;
  rgba->width = frame->width;
  rgba->height = frame->height;
  if (av_frame_get_buffer(rgba.get(), 0) < 0) return std::nullopt;
  sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, rgba->data,
            rgba->linesize);
  // The row length is passed along because rows may be padded to more than four bytes times the
  // width.
  media::Bitmap bitmap = media::Bitmap::from_rgba(frame->width, frame->height, rgba->data[0],
                                                  rgba->linesize[0]);
  if (bitmap.empty()) return std::nullopt;
  return bitmap;
}

Input OpenInput(const std::string& path) {
  AVFormatContext* raw = nullptr;
  // On failure FFmpeg frees the context itself and nothing is left to own, so the pointer is
  // wrapped only after success.
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  Input input(raw);
  // Some containers say little in their header; this reads ahead far enough to fill in the stream
  // parameters that the code below uses.
  if (avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
  return input;
}

// Returns null for an unknown codec as well as for one that fails to open, and each caller decides
// whether it can go on without the stream.
Codec OpenDecoder(AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  Codec ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return nullptr;
  // Gives the decoder the unit of the packet times, which it needs when it has to adjust them.
  ctx->pkt_timebase = stream->time_base;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

// The names are in order of preference, and the first one that this FFmpeg build has is used. With
// "libx264" and "mpeg4", the second serves only where the first is absent.
const AVCodec* FirstEncoder(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str())) return codec;
  }
  return nullptr;
}

// Rounds down to an even number of at least 2, because 4:2:0 video halves both sides for colour.
// For example, 405 becomes 404.
int Even(double v) { return std::max(2, static_cast<int>(v / 2) * 2); }

// One export: the source's first video stream and first audio stream re-encoded.
class Exporter {
 public:
  // The settings are kept by reference, so they must outlive this object.
  Exporter(const KSVideoExportSettings& settings, const std::atomic<bool>* cancel)
      : settings_(settings), cancel_(cancel) {}

  // One call per object: the timestamps, indexes and the cancel mark are set only once, at
  // construction, and are not reset here.
  KSVideoExportResult run(const std::string& source, const std::string& destination) {
    KSVideoExportResult result;
    try {
      open(source, destination);
      transcode();
      result.status =
          cancelled_ ? KSVideoExportStatus::kCancelled : KSVideoExportStatus::kCompleted;
    } catch (const Failure& failure) {
      result.status = KSVideoExportStatus::kFailed;
      result.error = failure.why;
    }
    // True from the moment the output context exists. An earlier failure, such as an unreadable
    // source, leaves a file already at the destination alone; after it, a failed or cancelled
    // export removes that path.
    const bool wrote = output_ != nullptr;
    // Closes the file first, so that it is complete for the caller or can be deleted on the next
    // line.
    output_.reset();
    if (result.status != KSVideoExportStatus::kCompleted && wrote) remove(destination.c_str());
    return result;
  }

 private:
  // FFmpeg reports errors as negative numbers; other values pass. The text names the step and then
  // FFmpeg's reason.
  static void Check(int code, const char* what) {
    if (code < 0) throw Failure{std::string(what) + ": " + AvError(code)};
  }

  void open(const std::string& source, const std::string& destination) {
    input_ = OpenInput(source);
    if (!input_) throw Failure{"source cannot be read"};
    video_index_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_index_ < 0) throw Failure{"source has no video"};
    // Sound is optional, so a negative index is no failure here.
    audio_index_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVStream* in_video = input_->streams[video_index_];
    video_dec_ = OpenDecoder(in_video);
    if (!video_dec_) throw Failure{"video cannot be decoded"};
    if (audio_index_ >= 0) {
      audio_dec_ = OpenDecoder(input_->streams[audio_index_]);
      // Sound that cannot be decoded is treated as absent, and the export goes on with the picture
      // alone. No packet has index -1, so transcode() then passes over that stream.
      if (!audio_dec_) audio_index_ = -1;
    }

    AVFormatContext* raw = nullptr;
    Check(avformat_alloc_output_context2(&raw, nullptr, "mp4", destination.c_str()), "output");
    output_.reset(raw);
    // The streams must exist before the header is written, because the header describes them.
    openVideoEncoder(in_video);
    if (audio_index_ >= 0) openAudioEncoder();
    Check(avio_open(&output_->pb, destination.c_str(), AVIO_FLAG_WRITE), "output file");
    AVDictionary* options = nullptr;
    // Moves the index to the front of the file when it is finished, so that playback can start
    // before the whole file has arrived.
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int written = avformat_write_header(output_.get(), &options);
    // Freed before the check, which may throw and would skip it.
    av_dict_free(&options);
    Check(written, "output header");
  }

  void openVideoEncoder(AVStream* in_video) {
    const AVCodec* codec = FirstEncoder(settings_.videoEncoders);
    if (!codec) throw Failure{"no video encoder"};
    const int sw = video_dec_->width, sh = video_dec_->height;
    if (sw <= 0 || sh <= 0) throw Failure{"video has no size"};
    // The smaller factor fits the whole picture into the box. For 320 × 240 in 540 × 960 it is
    // min(1.6875, 4), which gives 540 × 405, made even as 540 × 404.
    const double fit = std::min(static_cast<double>(settings_.width) / sw,
                                static_cast<double>(settings_.height) / sh);
    scaled_w_ = Even(sw * fit);
    scaled_h_ = Even(sh * fit);
    // With padding the output has the full size of the settings, and convertVideo() fills the rest
    // with black. Without it the output is just the fitted picture.
    out_w_ = settings_.padToSize ? Even(settings_.width) : scaled_w_;
    out_h_ = settings_.padToSize ? Even(settings_.height) : scaled_h_;
    // convertVideo() copies rows by these sizes with no check of its own, so the picture must not
    // be larger than the output frame.
    scaled_w_ = std::min(scaled_w_, out_w_);
    scaled_h_ = std::min(scaled_h_, out_h_);

    video_enc_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* enc = video_enc_.get();
    enc->width = out_w_;
    enc->height = out_h_;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->sample_aspect_ratio = AVRational{1, 1};
    AVRational rate = av_guess_frame_rate(input_.get(), in_video, nullptr);
    // Used when neither the container nor the codec gives a usable rate.
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
    enc->framerate = rate;
    // The encoder keeps the source's time unit, so decoded timestamps can be handed on without
    // conversion.
    enc->time_base = in_video->time_base;
    // A key frame at least about every two seconds: 50 frames at 25 a second, 58 at 30000/1001,
    // where the division gives 29. The inner and outer minimum avoid a division by zero and an
    // interval of zero for rates below one.
    enc->gop_size = 2 * std::max(1, rate.num / std::max(1, rate.den));
    // A bit rate in the settings comes first. Without one, libx264 aims at constant quality and
    // other encoders get a fixed rate.
    if (settings_.videoBitRate > 0) {
      enc->bit_rate = settings_.videoBitRate;
    } else if (std::string(codec->name) == "libx264") {
      av_opt_set(enc->priv_data, "crf", "23", 0);
    } else {
      enc->bit_rate = 700000;
    }
    if (!settings_.videoProfile.empty()) {
      // The returned value is not looked at, so an encoder without this option goes on with its
      // own default.
      av_opt_set(enc->priv_data, "profile", settings_.videoProfile.c_str(), 0);
    }
    if (std::string(codec->name) == "libx264") av_opt_set(enc->priv_data, "preset", "fast", 0);
    // MP4 stores the encoder's setup data in its header rather than in the packets. It has to be
    // requested before the encoder is opened.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(enc, codec, nullptr), "video encoder");
    video_out_ = avformat_new_stream(output_.get(), nullptr);
    if (!video_out_) throw Failure{"video stream"};
    // Copied after opening, when the setup data exists.
    Check(avcodec_parameters_from_context(video_out_->codecpar, enc), "video parameters");
    // Only a suggestion: writing the header may change it, so encode() converts the times of each
    // packet.
    video_out_->time_base = enc->time_base;

    sws_.reset(sws_getContext(sw, sh, video_dec_->pix_fmt, scaled_w_, scaled_h_, AV_PIX_FMT_YUV420P,
                              SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws_) throw Failure{"video scaler"};
  }

  void openAudioEncoder() {
    const AVCodec* codec = FirstEncoder(settings_.audioEncoders);
    if (!codec) throw Failure{"no audio encoder"};
    audio_enc_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* enc = audio_enc_.get();
    // Zero in the settings means that the source's sample rate is kept; the channel count below
    // follows the same rule.
    const int rate =
        settings_.audioSampleRate > 0 ? settings_.audioSampleRate : audio_dec_->sample_rate;
    enc->sample_rate = rate;
    av_channel_layout_default(&enc->ch_layout, settings_.audioChannels > 0
                                                   ? settings_.audioChannels
                                                   : audio_dec_->ch_layout.nb_channels);
    // The first format in the encoder's list is taken, and the resampler below is set to deliver
    // exactly that.
    enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    enc->bit_rate = settings_.audioBitRate > 0 ? settings_.audioBitRate : 64000;
    enc->time_base = AVRational{1, rate};
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(enc, codec, nullptr), "audio encoder");
    audio_out_ = avformat_new_stream(output_.get(), nullptr);
    if (!audio_out_) throw Failure{"audio stream"};
    Check(avcodec_parameters_from_context(audio_out_->codecpar, enc), "audio parameters");
    audio_out_->time_base = enc->time_base;

    SwrContext* swr = nullptr;
    Check(swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                              &audio_dec_->ch_layout, audio_dec_->sample_fmt,
                              audio_dec_->sample_rate, 0, nullptr),
          "resampler");
    // Owned before it is initialised, so that it is freed if the check on the next line throws.
    swr_.reset(swr);
    Check(swr_init(swr), "resampler");
    // Bridges the different frame lengths of decoder and encoder. 4096 samples is only the
    // starting size, as writing enlarges the buffer when needed.
    fifo_.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096));
    if (!fifo_) throw Failure{"audio buffer"};
  }

  void transcode() {
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    while (av_read_frame(input_.get(), packet.get()) >= 0) {
      // Looked at once per packet, so a cancel takes effect within the work of one packet. The
      // output gets no trailer, and run() deletes it.
      if (cancel_ && cancel_->load()) {
        cancelled_ = true;
        av_packet_unref(packet.get());
        return;
      }
      // Packets of other streams, such as subtitles or a second sound track, are dropped.
      if (packet->stream_index == video_index_) {
        decode(video_dec_.get(), packet.get(), frame.get(), true);
      } else if (packet->stream_index == audio_index_) {
        decode(audio_dec_.get(), packet.get(), frame.get(), false);
      }
      av_packet_unref(packet.get());
    }
    // The decoder is emptied before the encoder gets its end signal, since its last pictures still
    // have to be encoded.
    decode(video_dec_.get(), nullptr, frame.get(), true);
    encodeVideo(nullptr);
    if (audio_enc_) {
      decode(audio_dec_.get(), nullptr, frame.get(), false);
      // Runs after the sound decoder has given up its last frames and before the encoder is ended,
      // so that the end of the sound is still accepted.
      flushAudio(true);
      encodeAudio(nullptr);
    }
    Check(av_write_trailer(output_.get()), "output trailer");
  }

  // A null packet starts the emptying of the decoder. One packet may give no frame or several,
  // hence the loop, which ends when the decoder wants more input or is finished.
  void decode(AVCodecContext* dec, const AVPacket* packet, AVFrame* frame, bool video) {
    if (avcodec_send_packet(dec, packet) < 0) return;  // a damaged packet is skipped
    while (avcodec_receive_frame(dec, frame) >= 0) {
      if (video) {
        convertVideo(frame);
      } else {
        convertAudio(frame);
      }
      av_frame_unref(frame);
    }
  }

  // Builds one output picture: a black frame, the scaled source copied into its middle, and a
  // timestamp that the encoder will accept.
  void convertVideo(const AVFrame* in) {
    Frame out(av_frame_alloc());
    out->format = AV_PIX_FMT_YUV420P;
    out->width = out_w_;
    out->height = out_h_;
    Check(av_frame_get_buffer(out.get(), 0), "video frame");
    // Black around the fitted picture.
    for (int y = 0; y < out_h_; ++y) memset(out->data[0] + y * out->linesize[0], 16, out_w_);
    // The two colour planes have half the width and height. 128 means no colour, and brightness 16
    // is black in the limited range of video.
    for (int p = 1; p <= 2; ++p) {
      for (int y = 0; y < out_h_ / 2; ++y)
        memset(out->data[p] + y * out->linesize[p], 128, out_w_ / 2);
    }
    // Dividing by 4 and doubling gives an even offset, so the colour planes, shifted by half of
    // it, stay in line with the brightness. With 404 rows in 960 the offset is 278, and 139 for
    // colour.
    const int x0 = ((out_w_ - scaled_w_) / 4) * 2;
    const int y0 = ((out_h_ - scaled_h_) / 4) * 2;
    // The scaler writes whole vector widths, so it fills a frame of its own whose rows are then
    // copied into place.
    Frame scaled(av_frame_alloc());
    scaled->format = AV_PIX_FMT_YUV420P;
    scaled->width = scaled_w_;
    scaled->height = scaled_h_;
    Check(av_frame_get_buffer(scaled.get(), 0), "video frame");
    sws_scale(sws_.get(), in->data, in->linesize, 0, in->height, scaled->data, scaled->linesize);
    for (int p = 0; p < 3; ++p) {
      // The shift halves positions and sizes for the two colour planes.
      const int shift = p == 0 ? 0 : 1;
      const int rows = scaled_h_ >> shift, bytes = scaled_w_ >> shift;
      for (int y = 0; y < rows; ++y) {
        memcpy(out->data[p] + ((y0 >> shift) + y) * out->linesize[p] + (x0 >> shift),
               scaled->data[p] + y * scaled->linesize[p], static_cast<size_t>(bytes));
      }
    }
    int64_t pts = in->best_effort_timestamp;
    // Times must rise strictly for the encoder, so a missing or repeated one becomes the last plus
    // one: 10, 10, 12 turns into 10, 11, 12.
    if (pts == AV_NOPTS_VALUE || pts <= last_video_pts_) pts = last_video_pts_ + 1;
    last_video_pts_ = pts;
    out->pts = pts;
    encodeVideo(out.get());
  }

  void encodeVideo(const AVFrame* frame) { encode(video_enc_.get(), frame, video_out_); }
  void encodeAudio(const AVFrame* frame) { encode(audio_enc_.get(), frame, audio_out_); }

  // Sends one frame, or null to end the stream, and writes every packet that is then ready. An
  // encoder may keep frames back for a while, so the packets written need not belong to the frame
  // just sent.
  void encode(AVCodecContext* enc, const AVFrame* frame, AVStream* stream) {
    Check(avcodec_send_frame(enc, frame), "encoder");
    Packet packet(av_packet_alloc());
    for (;;) {
      const int got = avcodec_receive_packet(enc, packet.get());
      // The first code means that more input is needed, the second that the encoder is empty after
      // its end signal. Neither is an error.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      Check(got, "encoder");
      // Without a duration the container would drop the last frame from its edit list.
      if (packet->duration <= 0 && enc->codec_type == AVMEDIA_TYPE_VIDEO) {
        // One frame in encoder time units: at 25 frames a second and a time base of 1/1000 this is
        // 40. The minimum keeps it above zero when the unit is coarser than a frame.
        packet->duration =
            std::max<int64_t>(1, av_rescale_q(1, av_inv_q(enc->framerate), enc->time_base));
      }
      av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The muxer orders the packets of both streams by time and takes over the data, leaving the
      // packet blank for the next round.
      Check(av_interleaved_write_frame(output_.get(), packet.get()), "output");
    }
  }

  void convertAudio(const AVFrame* in) {
    AVCodecContext* enc = audio_enc_.get();
    // An upper bound that includes samples the resampler still holds from earlier calls; the
    // number really made comes from the conversion.
    const int room = swr_get_out_samples(swr_.get(), in->nb_samples);
    if (room <= 0) return;
    Frame converted(av_frame_alloc());
    converted->format = enc->sample_fmt;
    converted->sample_rate = enc->sample_rate;
    av_channel_layout_copy(&converted->ch_layout, &enc->ch_layout);
    converted->nb_samples = room;
    Check(av_frame_get_buffer(converted.get(), 0), "audio frame");
    const int made = swr_convert(swr_.get(), converted->data, room,
                                 const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
    // The buffer copies the samples, so the temporary frame may be freed on return.
    if (made > 0) av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted->data), made);
    flushAudio(false);
  }

  // Encodes whole encoder frames from the buffer; at the end also what the resampler holds and
  // the last partial frame.
  void flushAudio(bool at_end) {
    AVCodecContext* enc = audio_enc_.get();
    if (at_end) {
      Frame rest(av_frame_alloc());
      rest->format = enc->sample_fmt;
      rest->sample_rate = enc->sample_rate;
      av_channel_layout_copy(&rest->ch_layout, &enc->ch_layout);
      rest->nb_samples = 4096;
      Check(av_frame_get_buffer(rest.get(), 0), "audio frame");
      // Null input asks the resampler for the samples it has delayed, which would otherwise be
      // missing from the end of the sound.
      const int made = swr_convert(swr_.get(), rest->data, 4096, nullptr, 0);
      if (made > 0) av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(rest->data), made);
    }
    // AAC takes a fixed number of samples per frame. An encoder that accepts any number reports 0,
    // and then 1024 is used.
    const int size = enc->frame_size > 0 ? enc->frame_size : 1024;
    // With 2500 samples and a size of 1024, two frames are encoded and 452 samples wait for the
    // next call; at the end they go out as a short last frame.
    while (av_audio_fifo_size(fifo_.get()) >= size ||
           (at_end && av_audio_fifo_size(fifo_.get()) > 0)) {
      const int n = std::min(size, av_audio_fifo_size(fifo_.get()));
      Frame frame(av_frame_alloc());
      frame->format = enc->sample_fmt;
      frame->sample_rate = enc->sample_rate;
      av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
      frame->nb_samples = n;
      Check(av_frame_get_buffer(frame.get(), 0), "audio frame");
      av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), n);
      // Sound is timed by the samples encoded so far, in the encoder's unit of one sample, and not
      // by the source's timestamps.
      frame->pts = audio_samples_;
      audio_samples_ += n;
      encodeAudio(frame.get());
    }
  }

  const KSVideoExportSettings& settings_;
  // May be null, which means that the export cannot be cancelled.
  const std::atomic<bool>* cancel_;
  bool cancelled_ = false;
  Input input_;
  Output output_;
  int video_index_ = -1;
  int audio_index_ = -1;
  Codec video_dec_, audio_dec_, video_enc_, audio_enc_;
  // Both streams belong to the output context and are not freed separately.
  AVStream* video_out_ = nullptr;
  AVStream* audio_out_ = nullptr;
  std::unique_ptr<SwsContext, SwsCloser> sws_;
  std::unique_ptr<SwrContext, SwrCloser> swr_;
  std::unique_ptr<AVAudioFifo, FifoCloser> fifo_;
  int scaled_w_ = 0, scaled_h_ = 0, out_w_ = 0, out_h_ = 0;
  // Low enough that ordinary timestamps, negative ones included, count as later, and far enough
  // from the limit that adding one or comparing cannot overflow.
  int64_t last_video_pts_ = INT64_MIN / 2;
  int64_t audio_samples_ = 0;
};

}  // namespace

// A fixed portrait frame with mono sound. Only libx264 is listed, so the export fails where FFmpeg
// was built without it.
KSVideoExportSettings KSVideoExportSettings::shortVideo() {
  KSVideoExportSettings s;
  s.videoEncoders = {"libx264"};
  s.width = 540;
  s.height = 960;
  s.padToSize = true;
  s.videoBitRate = 1036800;
  s.videoProfile = "high";
  s.audioEncoders = {"aac"};
  s.audioChannels = 1;
  s.audioSampleRate = 44100;
  s.audioBitRate = 96000;
  return s;
}

// Fits the picture into a 480 square without padding, so the output keeps the source's shape. A
// second encoder is listed as a fallback, and zero channels keeps the source's count.
KSVideoExportSettings KSVideoExportSettings::mediumQuality() {
  KSVideoExportSettings s;
  s.videoEncoders = {"libx264", "mpeg4"};
  s.width = 480;
  s.height = 480;
  s.padToSize = false;
  s.audioEncoders = {"aac"};
  s.audioChannels = 0;
  s.audioSampleRate = 44100;
  s.audioBitRate = 64000;
  return s;
}

KSVideoExportResult KSExportVideo(const std::string& source, const std::string& destination,
                                  const KSVideoExportSettings& settings,
                                  const std::atomic<bool>* cancel) {
  // The encoders' statistics are not for the console; failures come back in the result.
  static const bool quiet = [] {
    // Changes the level only while it is at FFmpeg's default, so a level chosen by the application
    // stays. As the initialiser of a static variable it runs once, even with several threads.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)quiet;
  // The export runs on the calling thread and returns when it is done. The exporter ends with this
  // statement, so its reference to the settings remains valid.
  return Exporter(settings, cancel).run(source, destination);
}

void KSExportVideoAsynchronously(std::string source, std::string destination,
                                 KSVideoExportSettings settings,
                                 std::function<void(KSVideoExportResult)> done) {
  // All arguments are moved into the task because the caller's own may be gone when it runs. The
  // callback is called from the task itself, after success and failure alike.
  base::global_queue().post([source = std::move(source), destination = std::move(destination),
                             settings = std::move(settings), done = std::move(done)] {
    KSVideoExportResult result = KSExportVideo(source, destination, settings);
    if (done) done(std::move(result));
  });
}

// Size, codecs and duration come from the stream parameters, but the frame count comes from
// decoding the whole video, so the time taken grows with its length.
std::optional<KSVideoInfo> KSReadVideoInfo(const std::string& path) {
  Input input = OpenInput(path);
  if (!input) return std::nullopt;
  const int v = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v < 0) return std::nullopt;
  KSVideoInfo info;
  AVStream* video = input->streams[v];
  info.width = video->codecpar->width;
  info.height = video->codecpar->height;
  info.videoCodec = avcodec_get_name(video->codecpar->codec_id);
  // Null when the codec has no name for the profile; the field then keeps its initial value.
  if (const char* profile =
          avcodec_profile_name(video->codecpar->codec_id, video->codecpar->profile)) {
    info.videoProfile = profile;
  }
  // FFmpeg gives this in microseconds, so 2000000 becomes 2.0. An unknown duration leaves the
  // field untouched.
  if (input->duration != AV_NOPTS_VALUE) info.duration = input->duration / double(AV_TIME_BASE);
  const int a = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (a >= 0) {
    const AVCodecParameters* audio = input->streams[a]->codecpar;
    info.audioCodec = avcodec_get_name(audio->codec_id);
    info.audioChannels = audio->ch_layout.nb_channels;
    info.audioSampleRate = audio->sample_rate;
  }
  Codec dec = OpenDecoder(video);
  // A video that cannot be decoded gives no information at all, although its parameters are
  // already known here.
  if (!dec) return std::nullopt;
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  auto drain = [&] {
    while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      ++info.videoFrames;
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    // A packet that the decoder refuses is passed over and adds nothing to the count.
    if (packet->stream_index == v && avcodec_send_packet(dec.get(), packet.get()) >= 0) drain();
    av_packet_unref(packet.get());
  }
  // Decoders hold frames back to put them in display order, and without this end signal the last
  // ones would not be counted.
  avcodec_send_packet(dec.get(), nullptr);
  drain();
  return info;
}

// Decodes from the beginning, without seeking, until the first frame at or after the given time.
// The cost grows with that time, and a time after the last frame gives no picture.
std::optional<media::Bitmap> KSVideoFrame(const std::string& path, double seconds) {
  Input input = OpenInput(path);
  if (!input) return std::nullopt;
  const int v = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v < 0) return std::nullopt;
  AVStream* video = input->streams[v];
  Codec dec = OpenDecoder(video);
  if (!dec) return std::nullopt;
  const double base = av_q2d(video->time_base);
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  std::optional<media::Bitmap> picture;
  auto take = [&]() {
    while (!picture && avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      const int64_t pts = frame->best_effort_timestamp;
      // The small allowance absorbs rounding in the product, so a request for exactly a frame's
      // time does not slip to the next frame. A frame without a timestamp is taken as it comes.
      if (pts == AV_NOPTS_VALUE || pts * base + 1e-6 >= seconds) {
        picture = ToBitmap(frame.get());
      }
      av_frame_unref(frame.get());
    }
  };
  while (!picture && av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == v && avcodec_send_packet(dec.get(), packet.get()) >= 0) take();
    av_packet_unref(packet.get());
  }
  // The wanted frame may be among the last ones, which the decoder gives up only after the end
  // signal.
  if (!picture) {
    avcodec_send_packet(dec.get(), nullptr);
    take();
  }
  return picture;
}
