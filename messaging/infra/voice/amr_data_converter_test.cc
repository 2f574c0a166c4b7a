// The voice converter: whole-file conversions through temporary files, the in-memory AMR-NB
// conversions, 3GP and CAF inputs.
#include "messaging/infra/voice/amr_data_converter.h"

#include <gtest/gtest.h>

#include <thread>

#include "messaging/infra/local_configuration.h"
#include "messaging/infra/voice/amr_file_codecs.h"
#include "messaging/infra/voice/internal/voice_test_util.h"

namespace {

using namespace ks_voice::testing;
namespace fs = std::filesystem;

// Writes the most significant byte first, the order 3GP boxes and CAF fields use, whatever the
// host's own order. Be32(24) gives the bytes 00 00 00 18.
std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string Be64(uint64_t v) {
  return Be32(static_cast<uint32_t>(v >> 32)) + Be32(static_cast<uint32_t>(v));
}

// The size field is 64 bits wide and counts the body alone, not the 12 bytes of type and size
// before it. The type must be four characters long, since its length is not checked here.
std::string CafChunk(const std::string& type, const std::string& body) {
  return type + Be64(body.size()) + body;
}

// A CAF description of 16-bit little-endian integer PCM.
std::string CafDesc(double rate, int channels) {
  // CAF stores the sample rate as a big-endian 64-bit float. Its bits are copied into an integer
  // so that Be64 can order them; a plain cast would store the number 8000 instead of the float's
  // bit pattern.
  uint64_t raw;
  memcpy(&raw, &rate, sizeof raw);
  // After the format flags come bytes per packet, frames per packet, channels and bits per sample.
  // Two channels give 4, 1, 2 and 16.
  return CafChunk("desc", Be64(raw) + "lpcm" + Be32(2 | 4) + Be32(2 * channels) + Be32(1) +
                              Be32(channels) + Be32(16));
}

class Converter : public ::testing::Test {
 protected:
  // Temporary files go to this test's own container.
  base::TempDir home_;
  // Must stay declared after home_: it is built from that directory's path, and members are
  // destroyed in reverse order, so the override ends before the directory goes away.
  base::ScopedContainerRoot root_{home_.path()};
  KSAMRDataConverter& converter_ = KSAMRDataConverter::sharedAMRDataConverter();

  // An empty list after a test means that the conversions removed both their input and their
  // output files.
  std::vector<std::string> leftovers() const {
    return base::Container::list(KSAMRDataConverter::temporaryFolder());
  }
};

// One second is 50 frames of 20 ms. At 12.65 kbit/s a wide frame takes 1 header byte and 32
// payload bytes, at 12.2 kbit/s a narrow one takes 1 and 31, hence the strides of 33 and 32.
TEST_F(Converter, WholeFileEncodingPicksTheBandByTheWav) {
  const std::vector<int16_t> speech16 = SpeechLike(16000, 1.0);
  auto wide = converter_.encodeWAVEToAMR(Wav(speech16, 16000));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->substr(0, 9), "#!AMR-WB\n");
  EXPECT_EQ(wide->size(), 9u + 50u * 33u);

  const std::vector<int16_t> speech8 = SpeechLike(8000, 1.0);
  auto narrow = converter_.encodeWAVEToAMR(Wav(speech8, 8000));
  ASSERT_TRUE(narrow.has_value());
  EXPECT_EQ(narrow->substr(0, 6), "#!AMR\n");
  ASSERT_EQ(narrow->size(), 6u + 50u * 32u);
  // The frame type sits in bits 3 to 6 of the header byte and the quality bit is 4, so mode 7
  // gives (7 << 3) | 4 = 0x3C. A wrong frame length would soon land on a payload byte instead.
  for (size_t at = 6; at < narrow->size(); at += 32) EXPECT_EQ((*narrow)[at], '\x3C');

  // Back to WAV: the narrow band at 8000 Hz with the 48-byte header, the wide at 16000 Hz.
  auto nb_wav = converter_.decodeAMRToWAVE(*narrow);
  ASSERT_TRUE(nb_wav.has_value());
  // 50 frames of 160 samples at 2 bytes each make the 16000 bytes of data.
  ASSERT_EQ(nb_wav->size(), 48u + 16000u);
  EXPECT_EQ(Le32At(*nb_wav, 24), 8000u);
  ExpectFollows(speech8, 8000, SamplesOf(*nb_wav, 48), 8000);
  auto wb_wav = converter_.decodeAMRToWAVE(*wide);
  ASSERT_TRUE(wb_wav.has_value());
  EXPECT_EQ(Le32At(*wb_wav, 24), 16000u);
  ExpectFollows(speech16, 16000, SamplesOf(*wb_wav, 44), 16000);
  EXPECT_TRUE(leftovers().empty());
}

// 22050 samples at 22050 Hz are one second, so about 8000 samples or 50 frames remain after
// resampling. One frame of slack is allowed because the resampled length need not be exact and a
// partial last frame is dropped.
TEST_F(Converter, AWavAtAnotherRateIsResampledToTheNarrowBand) {
  const std::vector<int16_t> speech = SpeechLike(22050, 1.0);
  auto amr = converter_.encodeWAVEToAMR(Wav(speech, 22050));
  ASSERT_TRUE(amr.has_value());
  EXPECT_NEAR((amr->size() - 6) / 32.0, 50, 1);
  auto wav = converter_.decodeAMRToWAVE(*amr);
  ASSERT_TRUE(wav.has_value());
  ExpectFollows(speech, 22050, SamplesOf(*wav, 48), 8000);
}

TEST_F(Converter, ForeignBytesGiveNothingAndLeaveNoTemporaryFile) {
  EXPECT_FALSE(converter_.encodeWAVEToAMR(std::string("no wav at all")).has_value());
  EXPECT_FALSE(converter_.encodeWAVEToAMR(std::string()).has_value());
  EXPECT_FALSE(converter_.decodeAMRToWAVE(std::string("no amr")).has_value());
  EXPECT_FALSE(converter_.decodeAMRToWAVE(std::string()).has_value());
  std::string float_wav = Wav(SpeechLike(8000, 0.1), 8000);
  // Byte 20 is the low byte of the format tag. Setting it to 3 declares IEEE float, so a WAV that
  // is otherwise well formed is refused for its format alone.
  float_wav[20] = 3;
  EXPECT_FALSE(converter_.encodeWAVEToAMR(float_wav).has_value());
  // Checked after failures only, so the clean-up has to run on the failing paths as well as on
  // success.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Converter, ConcurrentConversionsUseTheirOwnFiles) {
  std::vector<std::vector<int16_t>> inputs;
  for (int i = 0; i < 6; ++i) inputs.push_back(SpeechLike(8000, 0.2 + 0.1 * i));
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // reallocate under them.
  std::vector<std::optional<std::string>> outputs(inputs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run;
    // the rest is shared by reference and outlives the joins.
    threads.emplace_back([&, i] {
      auto amr = converter_.encodeWAVEToAMR(Wav(inputs[i], 8000));
      if (amr) outputs[i] = converter_.decodeAMRToWAVE(*amr);
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_TRUE(outputs[i].has_value()) << i;
    // The inputs differ in length by 0.1 s, 800 samples or 5 frames, so a thread that picked up
    // another's file would show a wrong size. All lengths are whole frames, which makes the size
    // exact.
    EXPECT_EQ(outputs[i]->size(), 48u + inputs[i].size() * 2) << i;
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Converter, WavClassification) {
  const fs::path file = home_.path() / "c.wav";
  struct Case {
    std::string bytes;
    int expected;
  };
  // The answer is 2 for 16-bit samples at 16000 Hz whatever the channel count, 1 for another
  // readable WAV, such as 8 bits at 16000 Hz, and 0 for bytes that are not a complete WAV header.
  const Case cases[] = {
      {wave_pcm_header(16000, 16, 1, 0), 2},
      {wave_pcm_header(16000, 16, 2, 0), 2},
      {wave_pcm_header(16000, 8, 1, 0), 1},
      {wave_pcm_header(8000, 16, 1, 0), 1},
      {"RIFF", 0},
      {"#!AMR-WB\n", 0},
  };
  for (const Case& c : cases) {
    WriteFile(file, c.bytes);
    EXPECT_EQ(KSAMRDataConverter::wavSampleRate(file.string()), c.expected);
  }
  WriteFile(file, "#!AMR-WB\nxx");
  EXPECT_TRUE(KSAMRDataConverter::isAMEWb(file.string()));
  // Without the newline only eight of the nine magic bytes are there, and that is not enough.
  WriteFile(file, "#!AMR-WB");
  EXPECT_FALSE(KSAMRDataConverter::isAMEWb(file.string()));
  EXPECT_FALSE(KSAMRDataConverter::isAMEWb((home_.path() / "none").string()));
  EXPECT_EQ(KSAMRDataConverter::wavSampleRate((home_.path() / "none").string()), 0);
}

TEST_F(Converter, InMemoryEncodingAtTheConfiguredMode) {
  const std::string pcm = BytesOf(SpeechLike(8000, 0.2));  // 3200 bytes
  // 3200 bytes are 1600 samples, exactly 10 frames. The 100 bytes added in the second round are 50
  // samples, less than a frame, so the result has the same size.
  for (size_t length : {3200u, 3300u}) {
    auto amr = converter_.encodeWAVEToAMR(pcm + std::string(length - 3200, '\0'), 1, 16);
    ASSERT_TRUE(amr.has_value());
    ASSERT_EQ(amr->size(), 216u);  // 10 frames of 7.95 kbit/s
    // Mode 5 takes 21 bytes a frame, so 6 + 10 * 21 = 216, and its header byte is (5 << 3) | 4 =
    // 0x2C.
    for (size_t at = 6; at < amr->size(); at += 21) EXPECT_EQ((*amr)[at], '\x2C');
  }
  // Input shorter than one frame is not an error: the 50 samples are dropped and the magic alone
  // comes back. Missing input and a 12-bit depth give no value.
  auto just_magic = converter_.encodeWAVEToAMR(std::string(100, '\0'), 1, 16);
  EXPECT_EQ(just_magic, "#!AMR\n");
  EXPECT_FALSE(converter_.encodeWAVEToAMR(std::nullopt, 1, 16).has_value());
  EXPECT_FALSE(converter_.encodeWAVEToAMR(pcm, 1, 12).has_value());

  KSLocalConfiguration& config = KSLocalConfiguration::sharedInstance();
  // The configuration is shared by the whole process, so the mode is saved and put back before the
  // assertion below, which could otherwise leave the test with mode 7 still set.
  const int32_t mode = config.voiceEncodeBitRate();
  config.setVoiceEncodeBitRate(7);
  auto best = converter_.encodeWAVEToAMR(pcm, 1, 16);
  config.setVoiceEncodeBitRate(mode);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->size(), 6u + 10u * 32u);
}

TEST_F(Converter, InMemoryDecodingOfStorageBytes) {
  const std::vector<int16_t> speech = SpeechLike(8000, 1.0);
  auto amr = converter_.encodeWAVEToAMR(BytesOf(speech), 1, 16);
  ASSERT_TRUE(amr.has_value());
  auto pcm = converter_.decodeAMRToWAVEWithoutHeader(*amr);
  ASSERT_TRUE(pcm.has_value());
  EXPECT_EQ(pcm->size(), 50u * 320u);
  ExpectFollows(speech, 8000, SamplesOf(*pcm), 8000);

  // A hand-made mode 7 frame of the right length. The payload is arbitrary, since only the decoded
  // size is checked.
  const std::string one_frame = amr->substr(0, 6) + std::string("\x3C") + std::string(31, '\x11');
  EXPECT_EQ(converter_.decodeAMRToWAVEWithoutHeader(one_frame)->size(), 320u);
  // When no whole frame is found the input comes back unchanged, so a caller can receive AMR bytes
  // here rather than PCM.
  EXPECT_EQ(converter_.decodeAMRToWAVEWithoutHeader("#!AMR\n"), "#!AMR\n");
  // A frame cut short is not decoded; no-data frames are.
  EXPECT_EQ(converter_.decodeAMRToWAVEWithoutHeader("#!AMR\n\x3C\x01"), "#!AMR\n\x3C\x01");
  // 0x7C is frame type 15, no data, which has no payload. Each single byte still decodes to 160
  // samples, so three give 960 bytes.
  EXPECT_EQ(converter_.decodeAMRToWAVEWithoutHeader("#!AMR\n\x7C\x7C\x7C")->size(), 960u);
  EXPECT_FALSE(converter_.decodeAMRToWAVEWithoutHeader("").has_value());
  EXPECT_FALSE(converter_.decodeAMRToWAVEWithoutHeader("#!AMR-WB\n").has_value());
}

TEST_F(Converter, ThreeGppRecordingsAreUnwrapped) {
  const std::vector<int16_t> speech = SpeechLike(8000, 0.5);
  const std::string amr = *converter_.encodeWAVEToAMR(BytesOf(speech), 1, 16);
  // The media data holds bare frames, so the six magic bytes are cut off here and have to be put
  // back when the recording is unwrapped.
  const std::string frames = amr.substr(6);
  // A box size includes its own 8-byte header: 4 + 8 + 4 + 8 = 24 here, and 8 more than the frames
  // for the media data.
  const std::string ftyp = Be32(24) + "ftyp3gp4" + Be32(0) + "isom3gp4";
  const std::string mdat = Be32(static_cast<uint32_t>(8 + frames.size())) + "mdat" + frames;
  const std::string moov = Be32(16) + "moov" + std::string(8, '\0');

  auto decoded = converter_.decodeAMRToWAVEWithoutHeader(ftyp + mdat + moov);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->size(), 25u * 320u);
  ExpectFollows(speech, 8000, SamplesOf(*decoded), 8000);
  // A box between the file type and the media data is walked over.
  const std::string free_box = Be32(12) + "free" + std::string(4, '\0');
  EXPECT_EQ(converter_.decodeAMRToWAVEWithoutHeader(ftyp + free_box + mdat), decoded);
  EXPECT_EQ(KSAMRDataConverter::unwrap3gp(ftyp + mdat), amr);

  // 40 bytes leave the file type box, the media data header and 8 bytes of frames, far fewer than
  // the box declares. The second input has no media data at all.
  EXPECT_FALSE(converter_.decodeAMRToWAVEWithoutHeader((ftyp + mdat).substr(0, 40)).has_value());
  EXPECT_FALSE(converter_.decodeAMRToWAVEWithoutHeader(ftyp + moov + moov).has_value());
}

TEST_F(Converter, CafRecordingsAreEncodedFromTheirAudioOnly) {
  const std::vector<int16_t> speech = SpeechLike(8000, 0.4);
  const std::string pcm = BytesOf(speech);
  const std::string expected = *converter_.encodeWAVEToAMR(pcm, 1, 16);
  // The data chunk starts with a 4-byte edit count that is not audio. Encoded as samples it would
  // shift the speech by two samples, and the result would differ from the expected bytes.
  const std::string data = CafChunk("data", Be32(0) + pcm);
  const std::string head = "caff" + Be32(0x00010000);

  struct Case {
    const char* name;
    std::string file;
  };
  // A data size of all ones means unknown, and the audio then runs to the end of the file.
  const Case cases[] = {
      {"desc free data", head + CafDesc(8000, 1) + CafChunk("free", std::string(16, '\0')) + data},
      {"a channel layout before data",
       head + CafDesc(8000, 1) + CafChunk("chan", std::string(12, '\0')) + data},
      {"data of unknown size", head + CafDesc(8000, 1) + "data" + Be64(UINT64_MAX) + Be32(0) + pcm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments claim two 8-bit channels while the file describes one 16-bit channel. Equal
    // output shows that the arguments are ignored for a CAF file.
    EXPECT_EQ(converter_.encodeWAVEToAMR(c.file, 2, 8), expected);
  }
  // Its own description wins: 16 kHz stereo is mixed and resampled.
  std::vector<int16_t> stereo16;
  // Both channels carry the same sample, so averaging them gives back the original speech.
  for (int16_t s : SpeechLike(16000, 0.4)) stereo16.insert(stereo16.end(), {s, s});
  auto resampled = converter_.encodeWAVEToAMR(
      head + CafDesc(16000, 2) + CafChunk("data", Be32(0) + BytesOf(stereo16)), 1, 16);
  ASSERT_TRUE(resampled.has_value());
  EXPECT_NEAR((resampled->size() - 6) / 21.0, 20, 1);

  // A description without a data chunk, and a data chunk too short for its edit count, both give
  // no value.
  EXPECT_FALSE(converter_.encodeWAVEToAMR(head + CafDesc(8000, 1), 1, 16).has_value());
  EXPECT_FALSE(converter_.encodeWAVEToAMR(head + CafDesc(8000, 1) + CafChunk("data", ""), 1, 16)
                   .has_value());
}

}  // namespace
