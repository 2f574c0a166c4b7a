// The WAV reader and writer and the four AMR file codecs on real files.
#include "messaging/infra/voice/amr_file_codecs.h"

#include <gtest/gtest.h>

#include "messaging/infra/voice/amr_frames.h"
#include "messaging/infra/voice/internal/voice_test_util.h"
#include "messaging/infra/voice/wave_file.h"
#include "platform/base/log.h"

extern "C" {
#include <opencore-amrnb/interf_enc.h>
}

namespace {

using namespace ks_voice::testing;
namespace fs = std::filesystem;

// The directory belongs to a single test, so a check that an output does not exist cannot be upset
// by a file from another test.
class VoiceFiles : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  base::TempDir dir_;
};

TEST_F(VoiceFiles, WriterFinishesItsHeaderOnClose) {
  auto writer = wave_writer_open(path("w.wav"), 16000, 16, 1);
  ASSERT_NE(writer, nullptr);
  const std::string samples(640, '\x01');
  wave_writer_write(*writer, samples.data(), samples.size());
  wave_writer_close(std::move(writer));
  const std::string file = ReadFile(path("w.wav"));
  ASSERT_EQ(file.size(), 44u + 640u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  // The RIFF size is the file less its first 8 bytes: 44 + 640 - 8 = 676. The byte rate further on
  // is 16000 samples of 2 bytes, 32000.
  EXPECT_EQ(Le32At(file, 4), 676u);
  EXPECT_EQ(Le32At(file, 24), 16000u);
  EXPECT_EQ(Le32At(file, 28), 32000u);
  EXPECT_EQ(Le32At(file, 40), 640u);
  // The writer does not create a missing folder; it returns null.
  EXPECT_EQ(wave_writer_open((dir_.path() / "missing" / "w.wav").string(), 8000, 16, 1), nullptr);
}

TEST_F(VoiceFiles, ReaderFindsChunksAndStopsAtTheDataSize) {
  struct Case {
    const char* name;
    std::string file;
    uint32_t expected_data;
    int expected_rate;
  };
  // Skips the 12 bytes of RIFF header and takes the 8-byte chunk header with its 16-byte body.
  const std::string fmt = wave_pcm_header(8000, 16, 1, 0).substr(12, 24);  // "fmt " chunk
  auto riff = [](const std::string& body) {
    std::string h = "RIFF";
    // The RIFF size also counts the four letters "WAVE", hence the 4.
    const uint32_t n = static_cast<uint32_t>(body.size() + 4);
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return h + "WAVE" + body;
  };
  // Takes the declared and the actual size apart, so that a case can make the header disagree with
  // the bytes that follow.
  auto data_chunk = [](uint32_t declared, size_t actual) {
    std::string h = "data";
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((declared >> (8 * i)) & 0xFF));
    return h + std::string(actual, '\x02');
  };
  // The reader takes the smaller of the declared and the available size, and treats a declared 0
  // as running to the end of the file. The LIST chunk of 3 bytes has a padding byte after it;
  // without skipping that, the next chunk would be looked for one byte too early.
  const Case cases[] = {
      {"plain", riff(fmt + data_chunk(1000, 1000)), 1000, 8000},
      // Bytes past the declared data (a trailing chunk or junk) are not samples.
      {"longer than declared", riff(fmt + data_chunk(1000, 2000)), 1000, 8000},
      {"cut short", riff(fmt + data_chunk(4000, 1000)), 1000, 8000},
      {"never finished", riff(fmt + data_chunk(0, 1500)), 1500, 8000},
      {"odd chunk before fmt",
       riff(std::string("LIST\x03\0\0\0abc\0", 12) + fmt + data_chunk(10, 10)), 10, 8000},
      {"no fmt", riff(data_chunk(10, 10)), 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path("r.wav"), c.file);
    auto reader = wave_reader_open(path("r.wav"));
    ASSERT_NE(reader, nullptr);
    WaveHeader header;
    // Without a format chunk the call returns false, yet the data length is still filled in and
    // the samples can be read.
    EXPECT_EQ(wave_reader_header(*reader, &header), c.expected_rate != 0);
    EXPECT_EQ(header.sampleRate, c.expected_rate);
    EXPECT_EQ(header.dataLength, c.expected_data);
    // Larger than the data in every case, so the first read must stop at the end of the samples by
    // itself and the second must return 0.
    std::string got(5000, '\0');
    EXPECT_EQ(wave_reader_read(*reader, got.data(), got.size()), c.expected_data);
    // The samples are all 0x02, so a chunk header or padding byte that slipped in would show.
    EXPECT_EQ(got.substr(0, c.expected_data), std::string(c.expected_data, '\x02'));
    EXPECT_EQ(wave_reader_read(*reader, got.data(), got.size()), 0u);
  }
  EXPECT_EQ(wave_reader_open(path("none.wav")), nullptr);
}

TEST_F(VoiceFiles, NarrowBandEncodingCountsWholeFramesOnly) {
  // 4000 samples are exactly 25 frames of 160. Of 4100 the last 100 do not fill a frame and are
  // dropped, so both give the same count.
  for (size_t samples : {4000u, 4100u}) {
    SCOPED_TRACE(samples);
    WriteFile(path("in.wav"), Wav(SpeechLike(8000, samples / 8000.0), 8000));
    EXPECT_EQ(amr_nb_encode_file(path("in.wav"), path("out.amr"), 1, 16), 25);
    const std::string amr = ReadFile(path("out.amr"));
    ASSERT_EQ(amr.size(), 6u + 25u * 32u);
    EXPECT_EQ(amr.substr(0, 6), "#!AMR\n");
    for (size_t at = 6; at < amr.size(); at += 32) {
      EXPECT_EQ(ks_voice::AmrFrameType(static_cast<uint8_t>(amr[at])), 7);
    }
  }
  // The input is opened first, so a missing one does not even create the output.
  EXPECT_EQ(amr_nb_encode_file(path("missing.wav"), path("out2.amr"), 1, 16), 0);
  EXPECT_FALSE(fs::exists(path("out2.amr")));
}

TEST_F(VoiceFiles, NarrowBandRoundTripKeepsDurationAndLoudness) {
  const std::vector<int16_t> speech = SpeechLike(8000, 2.0);
  WriteFile(path("in.wav"), Wav(speech, 8000));
  // Two seconds are 16000 samples, or 100 frames of 160.
  ASSERT_EQ(amr_nb_encode_file(path("in.wav"), path("s.amr"), 1, 16), 100);
  ASSERT_EQ(amr_nb_decode_file(path("s.amr"), path("out.wav")), 100);
  const std::string wav = ReadFile(path("out.wav"));
  ASSERT_EQ(wav.size(), 48u + 100u * 320u);
  EXPECT_EQ(wav.substr(0, 48), amr_nb_wave_header(100));
  // 100 frames decode to 32000 bytes, and the 48-byte header adds 40 to the RIFF size.
  EXPECT_EQ(Le32At(wav, 4), 40u + 32000u);
  EXPECT_EQ(Le32At(wav, 24), 8000u);
  EXPECT_EQ(Le32At(wav, 44), 32000u);
  ExpectFollows(speech, 8000, SamplesOf(wav, 48), 8000);
}

TEST_F(VoiceFiles, WideBandRoundTripKeepsDurationAndLoudness) {
  const std::vector<int16_t> speech = SpeechLike(16000, 2.0);
  WriteFile(path("in.wav"), Wav(speech, 16000));
  ASSERT_EQ(amr_wb_encode_file(path("in.wav"), path("s.awb")), 1);
  const std::string amr = ReadFile(path("s.awb"));
  ASSERT_EQ(amr.substr(0, 9), "#!AMR-WB\n");
  // Mode 2: 32 payload bytes a frame, 100 frames.
  EXPECT_EQ(amr.size(), 9u + 100u * 33u);
  ASSERT_EQ(amr_wb_decode_file(path("s.awb"), path("out.wav")), 1);
  const std::string wav = ReadFile(path("out.wav"));
  // A wide frame is 320 samples, 640 bytes, so the data comes to 64000 bytes.
  ASSERT_EQ(wav.size(), 44u + 100u * 640u);
  EXPECT_EQ(Le32At(wav, 24), 16000u);
  EXPECT_EQ(Le32At(wav, 40), 64000u);
  ExpectFollows(speech, 16000, SamplesOf(wav, 44), 16000);
}

TEST_F(VoiceFiles, OtherRatesAndChannelsAreMixedAndResampledNotEncodedAsGarbage) {
  // 1.5 s of the same speech at 44.1 kHz in both channels.
  const std::vector<int16_t> mono = SpeechLike(44100, 1.5);
  std::vector<int16_t> stereo;
  // Equal channels average to the original, so the mono speech can serve as the reference below.
  for (int16_t s : mono) stereo.insert(stereo.end(), {s, s});
  WriteFile(path("in.wav"), Wav(stereo, 44100, 2));

  // 1.5 s are 75 frames of 20 ms. Had the 132300 stereo values been taken for 8000 Hz mono, the
  // count would have been 826.
  const int nb_frames = amr_nb_encode_file(path("in.wav"), path("s.amr"), 1, 16);
  EXPECT_NEAR(nb_frames, 75, 1);
  ASSERT_GT(amr_nb_decode_file(path("s.amr"), path("nb.wav")), 70);
  ExpectFollows(mono, 44100, SamplesOf(ReadFile(path("nb.wav")), 48), 8000);

  ASSERT_EQ(amr_wb_encode_file(path("in.wav"), path("s.awb")), 1);
  ASSERT_EQ(amr_wb_decode_file(path("s.awb"), path("wb.wav")), 1);
  const std::string wb = ReadFile(path("wb.wav"));
  // The same 75 frames in the wide band, counted from the bytes because the wide encoder returns
  // only success or failure.
  EXPECT_NEAR((wb.size() - 44) / 640.0, 75, 1);
  ExpectFollows(mono, 44100, SamplesOf(wb, 44), 16000);
}

TEST_F(VoiceFiles, EightBitSamplesAreCentredOnZero) {
  const std::vector<int16_t> speech = SpeechLike(8000, 1.0);
  // The data length is one byte per sample, so it equals the number of samples.
  std::string wav = wave_pcm_header(8000, 8, 1, static_cast<uint32_t>(speech.size()));
  // 8-bit WAV samples are unsigned with silence at 128. A sample of -256 becomes -1 after the
  // shift and is stored as 127; without the offset silence would be stored as 0, the lowest value.
  for (int16_t s : speech) wav.push_back(static_cast<char>((s >> 8) + 128));
  WriteFile(path("in.wav"), wav);
  ASSERT_EQ(amr_nb_encode_file(path("in.wav"), path("s.amr"), 1, 8), 50);
  ASSERT_EQ(amr_nb_decode_file(path("s.amr"), path("out.wav")), 50);
  ExpectFollows(speech, 8000, SamplesOf(ReadFile(path("out.wav")), 48), 8000);
}

TEST_F(VoiceFiles, UnsupportedLayoutsAreRefusedWithoutOutput) {
  std::string float_wav = wave_pcm_header(8000, 32, 1, 3200) + std::string(3200, '\0');
  float_wav[20] = 3;  // IEEE float
  WriteFile(path("float.wav"), float_wav);
  EXPECT_EQ(amr_nb_encode_file(path("float.wav"), path("a.amr"), 1, 16), 0);
  EXPECT_FALSE(fs::exists(path("a.amr")));
  EXPECT_EQ(amr_wb_encode_file(path("float.wav"), path("a.awb")), 0);
  EXPECT_FALSE(fs::exists(path("a.awb")));
  // 24-bit PCM has format tag 1 and so passes the format check. It is refused later, when the
  // converter is created, which is still before the output is opened.
  WriteFile(path("24.wav"), wave_pcm_header(8000, 24, 1, 4800) + std::string(4800, '\0'));
  EXPECT_EQ(amr_nb_encode_file(path("24.wav"), path("b.amr"), 1, 16), 0);
  EXPECT_FALSE(fs::exists(path("b.amr")));
}

TEST_F(VoiceFiles, NarrowBandDecoderWalksEachFrameByItsOwnHeader) {
  // Half speech, half silence, encoded with discontinuous transmission: the silence becomes
  // comfort-noise and no-data frames of other sizes than the speech frames.
  std::vector<int16_t> samples = SpeechLike(8000, 1.0);
  // Adds a second of zeros after the second of speech.
  samples.resize(16000, 0);
  // The 1 turns on discontinuous transmission, which the file encoder leaves off, so the stream is
  // built here directly with the library.
  void* encoder = Encoder_Interface_init(1);
  std::string amr = "#!AMR\n";
  unsigned char frame[64];
  for (size_t at = 0; at < samples.size(); at += 160) {
    const int n = Encoder_Interface_Encode(encoder, MR122, samples.data() + at, frame, 0);
    amr.append(reinterpret_cast<char*>(frame), static_cast<size_t>(n));
  }
  Encoder_Interface_exit(encoder);
  // Guards the test itself: if all 100 frames were full speech frames, fixed steps of 32 bytes
  // would also pass the checks below.
  ASSERT_LT(amr.size(), 6u + 100u * 32u) << "the encoder sent no comfort noise";
  WriteFile(path("dtx.amr"), amr);
  // Each frame decodes to 160 samples whatever its coded size, so the silence keeps its full
  // length.
  EXPECT_EQ(amr_nb_decode_file(path("dtx.amr"), path("dtx.wav")), 100);
  EXPECT_EQ(ReadFile(path("dtx.wav")).size(), 48u + 100u * 320u);

  // A reserved frame type ends the stream; the frames before it are kept.
  WriteFile(path("cut.amr"), amr.substr(0, 6 + 3 * 32) + "\x64" + std::string(40, '\0'));
  // 0x64 carries type 12. Decoding stops there and does not try the zero bytes behind it as
  // frames, though each would be a valid header.
  EXPECT_EQ(amr_nb_decode_file(path("cut.amr"), path("cut.wav")), 3);
}

TEST_F(VoiceFiles, MagicAloneAndForeignInput) {
  WriteFile(path("magic.amr"), "#!AMR\n");
  // The return value 0 covers both an empty stream and a refused one. What tells them apart is the
  // output: the magic alone gives a WAV with no samples, a foreign file gives none.
  EXPECT_EQ(amr_nb_decode_file(path("magic.amr"), path("m.wav")), 0);
  const std::string wav = ReadFile(path("m.wav"));
  ASSERT_EQ(wav.size(), 48u);
  EXPECT_EQ(Le32At(wav, 4), 40u);
  EXPECT_EQ(Le32At(wav, 44), 0u);

  WriteFile(path("foreign.amr"), "#!AMR-WB\n\x14");
  EXPECT_EQ(amr_nb_decode_file(path("foreign.amr"), path("f.wav")), 0);
  EXPECT_FALSE(fs::exists(path("f.wav")));
  WriteFile(path("nb.amr"), "#!AMR\n");
  // The narrow-band magic is only six bytes, so reading nine already fails.
  EXPECT_EQ(amr_wb_decode_file(path("nb.amr"), path("g.wav")), 0);
  EXPECT_EQ(amr_wb_decode_file(path("none.amr"), path("g.wav")), 0);
  EXPECT_FALSE(fs::exists(path("g.wav")));
}

TEST_F(VoiceFiles, WhatTheCodecsSayGoesToTheLogNotToTheStandardStreams) {
  WriteFile(path("in.wav"), Wav(SpeechLike(8000, 0.2), 8000));
  ASSERT_EQ(amr_nb_encode_file(path("in.wav"), path("s.amr"), 1, 16), 10);
  WriteFile(path("nb.amr"), "#!AMR\n");
  // Starts after the encoding, so only the lines of the two decoders are captured.
  base::ScopedLogCapture log;
  // The log's own echo on stderr stays out of what is checked here.
  base::set_stderr_log_level(base::LogLevel::kError);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The results are kept and checked only after the capture has ended, because a failed
  // expectation prints its message to standard output and would change what is compared.
  const int frames = amr_nb_decode_file(path("s.amr"), path("out.wav"));
  const int refused = amr_wb_decode_file(path("nb.amr"), path("g.wav"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  base::reset_stderr_log_level();
  EXPECT_EQ(frames, 10);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(out, "");
  // Only the codec's own message is looked for, so other output on stderr does not fail the test.
  EXPECT_EQ(err.find("Bad header"), std::string::npos) << err;
  // The frame count is a line for developers, the refused file a warning.
  std::vector<std::string> lines;
  for (const base::LogEntry& e : log.entries()) {
    if (e.tag != "voice") continue;
    lines.push_back(std::string(1, base::log_level_letter(e.level)) + " " + e.message);
  }
  // The comparison is exact: one debug line and one warning, in the order of the calls.
  EXPECT_EQ(lines, (std::vector<std::string>{"D frame = 10", "W Bad header"}));
}

TEST_F(VoiceFiles, WideBandStreamEndsAtAReservedFrameType) {
  const std::vector<int16_t> speech = SpeechLike(16000, 0.4);
  WriteFile(path("in.wav"), Wav(speech, 16000));
  ASSERT_EQ(amr_wb_encode_file(path("in.wav"), path("s.awb")), 1);
  std::string amr = ReadFile(path("s.awb"));
  ASSERT_EQ(amr.size(), 9u + 20u * 33u);
  // Overwrites the header byte of the tenth frame, at 9 + 9 * 33 = 306, with reserved type 12. The
  // payload behind it stays in place.
  amr[9 + 9 * 33] = static_cast<char>((12 << 3) | 0x04);  // the tenth frame
  WriteFile(path("cut.awb"), amr);
  ASSERT_EQ(amr_wb_decode_file(path("cut.awb"), path("out.wav")), 1);
  const std::string wav = ReadFile(path("out.wav"));
  // The nine frames before it are kept: 9 * 640 = 5760 bytes.
  EXPECT_EQ(Le32At(wav, 40), 5760u);
  EXPECT_EQ(wav.size(), 44u + 5760u);
  // Comfort-noise and no-data frames decode.
  WriteFile(path("quiet.awb"), std::string("#!AMR-WB\n") + "\x7C" + "\x4C" + std::string(5, '\0'));
  // 0x7C is a no-data frame without payload, 0x4C is type 9, comfort noise, with the five bytes
  // that follow. Each gives a full 640 bytes of samples.
  ASSERT_EQ(amr_wb_decode_file(path("quiet.awb"), path("q.wav")), 1);
  EXPECT_EQ(ReadFile(path("q.wav")).size(), 44u + 2u * 640u);
}

TEST(PcmToMono, StereoPairsAreAveragedAndLayoutsChecked) {
  auto pcm = ks_voice::PcmToMono::create(2, 16, 8000, 8000);
  ASSERT_NE(pcm, nullptr);
  std::vector<int16_t> out;
  // The bytes live in a temporary string that lasts until the push has returned. Its 10 bytes are
  // two stereo pairs and half of a third.
  pcm->push(std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(BytesOf({30000, 30000, -3, 0, 7}).data()), 10),
            out);
  // 30000 + 30000 does not fit 16 bits, so the sum has to be taken in a wider type. The average of
  // -3 and 0 is rounded down to -2, where integer division would give -1. The lone 7 has no
  // partner yet and yields no sample.
  EXPECT_EQ(out, (std::vector<int16_t>{30000, -2}));
  // An unsupported depth, zero channels and a zero rate each give null, and the error text may be
  // left out.
  EXPECT_EQ(ks_voice::PcmToMono::create(1, 24, 8000, 8000), nullptr);
  EXPECT_EQ(ks_voice::PcmToMono::create(0, 16, 8000, 8000), nullptr);
  EXPECT_EQ(ks_voice::PcmToMono::create(1, 16, 0, 8000), nullptr);
}

}  // namespace
