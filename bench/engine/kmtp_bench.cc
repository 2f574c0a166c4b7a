// PUBLISH frames built and parsed for 100 B and 10 KB bodies, each beside a floor written here
// with no code of the engine: OpenSSL's one-shot MD5() for the check field and an XOR of eight
// bytes at a time, the frame laid out by hand. Before timing, the floor's frame must equal the
// codec's byte for byte and both parsers must read back what was sent; the program exits
// non-zero when they do not. Closes with the paired ratios.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

void FloorXor(uint8_t* bytes, size_t length, const KeshCloud::KmtpKey& key) {
  uint64_t k = 0;
  std::memcpy(&k, key.data(), 8);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    w ^= k;
    std::memcpy(bytes + i, &w, 8);
  }
  for (; i < length; ++i) bytes[i] ^= key[i % 8];
}

std::vector<uint8_t> FloorBuild(const std::vector<uint8_t>& payload) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t topic = sizeof kTopic - 1;
  const size_t target = sizeof kTarget - 1;
  const size_t body_length = 8 + 2 + topic + 2 + target + 2 + payload.size();
  uint8_t size[5];
  size_t n = 0;
  for (size_t v = body_length;;) {
    size[n] = v & 0x7F;
    v >>= 7;
    if (v) size[n] |= 0x80;
    ++n;
    if (!v) break;
  }
  std::vector<uint8_t> frame(2 + n + body_length);
  uint8_t* p = frame.data();
  p[0] = 0x32;  // PUBLISH, QoS 1
  p[1] = p[0];
  for (size_t i = 0; i < n; ++i) p[1] ^= size[i];
  std::memcpy(p + 2, size, n);
  uint8_t* body = p + 2 + n;
  uint8_t* at = body + 8;
  *at++ = 0;
  *at++ = static_cast<uint8_t>(topic);
  std::memcpy(at, kTopic, topic);
  at += topic;
  *at++ = 0;
  *at++ = static_cast<uint8_t>(target);
  std::memcpy(at, kTarget, target);
  at += target;
  *at++ = kMessageId >> 8;
  *at++ = kMessageId & 0xFF;
  std::memcpy(at, payload.data(), payload.size());
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(body, body_length - 8, digest);  // the field's own bytes are still zero
  for (int i = 0; i < 4; ++i) {
    body[2 * i] = kHex[digest[8 + i] >> 4];
    body[2 * i + 1] = kHex[digest[8 + i] & 0xF];
  }
  FloorXor(body, body_length, kKey);
  return frame;
}

bool FloorParse(const std::vector<uint8_t>& frame, Parsed* out) {
  if (frame.size() < 3) return false;
  size_t body_length = 0;
  size_t n = 0;
  uint8_t check = frame[0];
  for (;; ++n) {
    if (n == 4 || 2 + n >= frame.size()) return false;
    const uint8_t b = frame[2 + n];
    check ^= b;
    body_length |= static_cast<size_t>(b & 0x7F) << (7 * n);
    if (!(b & 0x80)) break;
  }
  const size_t header = 3 + n;
  if (check != frame[1] || frame.size() - header < body_length) return false;
  std::vector<uint8_t> body(frame.begin() + static_cast<std::ptrdiff_t>(header),
                            frame.begin() + static_cast<std::ptrdiff_t>(header + body_length));
  FloorXor(body.data(), body.size(), kKey);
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
