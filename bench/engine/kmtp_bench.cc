// PUBLISH frames built and parsed for 100 B and 10 KB bodies, each beside a floor written here
// with no code of the engine: OpenSSL's one-shot MD5() for the check field and an XOR of eight
// bytes at a time, the frame laid out by hand. Before timing, the floor's frame must equal the
// codec's byte for byte and both parsers must read back what was sent; the program exits
// non-zero when they do not. Closes with the paired ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/engine/floor_frames.h"
#include "bench/paired_ratio.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/kmtp_package.h"
#include "messaging/engine/transport/kmtp_reader.h"

namespace {

const KeshCloud::KmtpKey kKey = {0x21, 0x93, 0x4E, 0x17, 0xB8, 0x54, 0xC2, 0x0B};
constexpr char kTopic[] = "ppMsgP";
constexpr char kTarget[] = "member-b";
constexpr uint16_t kMessageId = 0x1234;
constexpr size_t kSizes[] = {100, 10240};

std::vector<uint8_t> Payload(size_t size) {
  std::vector<uint8_t> payload(size);
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>('a' + i % 26);
  return payload;
}

// What a parser reads back from a PUBLISH body.
struct Parsed {
  std::string topic;
  std::string target;
  uint16_t id = 0;
  std::vector<uint8_t> payload;
  bool operator==(const Parsed&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The codec, as the engine builds and receives frames.

std::vector<uint8_t> CodecBuild(const std::vector<uint8_t>& payload) {
  KeshCloud::CKmtpPublish p(kMessageId, payload.data(), payload.size(), kTopic, kTarget, 1,
                            nullptr, kKey);
  return std::vector<uint8_t>(p.Data(), p.Data() + p.Length());
}

// Decodes the frame, unscrambles a copy of its body (as the socket keeps each packet) and reads
// the fields.
bool CodecParse(const std::vector<uint8_t>& frame, Parsed* out) {
  KeshCloud::KmtpFrame f;
  if (KeshCloud::DecodeKmtpFrame(frame, &f) != KeshCloud::KmtpParse::kFrame) return false;
  std::vector<uint8_t> body(f.body.begin(), f.body.end());
  KeshCloud::ScrambleBody(body, kKey);
  KeshCloud::CKmtpReader r(body.data(), body.size());
  r.Skip(KeshCloud::kKmtpCheckFieldLength);
  std::optional<std::string> topic = r.ReadString();
  std::optional<std::string> target = r.ReadString();
  if (!topic || !target) return false;
  out->topic = std::move(*topic);
  out->target = std::move(*target);
  out->id = static_cast<uint16_t>(r.ReadInt(2));
  const size_t left = r.Remaining();
  const uint8_t* rest = r.ReadBytes(left);
  out->payload.assign(rest, rest + (rest ? left : 0));
  return true;
}

// ---------------------------------------------------------------------------------------------
// The floor: the same frame by hand.

std::vector<uint8_t> FloorBuild(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame;
  velmora_bench::floor::AppendPublish(kMessageId, kTopic, kTarget, payload.data(), payload.size(),
                                      kKey, &frame);
  return frame;
}

bool FloorParse(const std::vector<uint8_t>& frame, Parsed* out) {
  uint8_t type = 0;
  const uint8_t* scrambled = nullptr;
  size_t body_length = 0, frame_length = 0;
  if (velmora_bench::floor::SplitFrame(frame.data(), frame.size(), &type, &scrambled, &body_length,
                                       &frame_length) != 1) {
    return false;
  }
  std::vector<uint8_t> body(scrambled, scrambled + body_length);
  velmora_bench::floor::Xor(body.data(), body.size(), kKey);
  size_t at = 8;
  auto text = [&](std::string* s) {
    if (at + 2 > body.size()) return false;
    const size_t len = (body[at] << 8) | body[at + 1];
    at += 2;
    if (len == 0 || at + len > body.size()) return false;
    s->assign(reinterpret_cast<const char*>(body.data() + at), len);
    at += len;
    return true;
  };
  if (!text(&out->topic) || !text(&out->target) || at + 2 > body.size()) return false;
  out->id = static_cast<uint16_t>((body[at] << 8) | body[at + 1]);
  at += 2;
  out->payload.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  return true;
}

// ---------------------------------------------------------------------------------------------

// Both sides agree on every size: the same frame bytes, the same fields read back.
bool CheckAgreement() {
  bool ok = true;
  for (size_t size : kSizes) {
    const std::vector<uint8_t> payload = Payload(size);
    const std::vector<uint8_t> codec = CodecBuild(payload);
    const std::vector<uint8_t> floor = FloorBuild(payload);
    const Parsed expected{kTopic, kTarget, kMessageId, payload};
    Parsed from_codec, from_floor;
    if (codec != floor) {
      std::printf("CHECK FAILED: %zu B: the floor's frame differs from the codec's\n", size);
      ok = false;
    }
    if (!CodecParse(codec, &from_codec) || !(from_codec == expected)) {
      std::printf("CHECK FAILED: %zu B: the codec did not read back what was sent\n", size);
      ok = false;
    }
    if (!FloorParse(floor, &from_floor) || !(from_floor == expected)) {
      std::printf("CHECK FAILED: %zu B: the floor did not read back what was sent\n", size);
      ok = false;
    }
  }
  return ok;
}

void BM_CodecBuild(benchmark::State& state) {
  const std::vector<uint8_t> payload = Payload(state.range(0));
  for (auto _ : state) {
    KeshCloud::CKmtpPublish p(kMessageId, payload.data(), payload.size(), kTopic, kTarget, 1,
                              nullptr, kKey);
    benchmark::DoNotOptimize(p.Data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_FloorBuild(benchmark::State& state) {
  const std::vector<uint8_t> payload = Payload(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(FloorBuild(payload));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CodecParse(benchmark::State& state) {
  const std::vector<uint8_t> frame = CodecBuild(Payload(state.range(0)));
  Parsed parsed;
  for (auto _ : state) benchmark::DoNotOptimize(CodecParse(frame, &parsed));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_FloorParse(benchmark::State& state) {
  const std::vector<uint8_t> frame = FloorBuild(Payload(state.range(0)));
  Parsed parsed;
  for (auto _ : state) benchmark::DoNotOptimize(FloorParse(frame, &parsed));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CodecBuild)->Arg(100)->Arg(10240);
BENCHMARK(BM_FloorBuild)->Arg(100)->Arg(10240);
BENCHMARK(BM_CodecParse)->Arg(100)->Arg(10240);
BENCHMARK(BM_FloorParse)->Arg(100)->Arg(10240);

// Paired ratios for the closing table.
void PrintRatios() {
  std::printf("\n== codec against its floor (median of 5 interleaved rounds)\n");
  for (size_t size : kSizes) {
    const double goal = size <= 100 ? 2.0 : 1.5;
    const std::vector<uint8_t> payload = Payload(size);
    const std::vector<uint8_t> frame = CodecBuild(payload);
    const auto build = velmora_bench::RunPaired(
        [&] {
          KeshCloud::CKmtpPublish p(kMessageId, payload.data(), payload.size(), kTopic, kTarget,
                                    1, nullptr, kKey);
          benchmark::DoNotOptimize(p.Data());
        },
        [&] { benchmark::DoNotOptimize(FloorBuild(payload)); });
    velmora_bench::PrintRatio("build, " + std::to_string(size) + " B body", build, goal);
    Parsed a, b;
    const auto parse = velmora_bench::RunPaired(
        [&] { benchmark::DoNotOptimize(CodecParse(frame, &a)); },
        [&] { benchmark::DoNotOptimize(FloorParse(frame, &b)); });
    velmora_bench::PrintRatio("parse, " + std::to_string(size) + " B body", parse, goal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!CheckAgreement()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
