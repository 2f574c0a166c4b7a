// velmora-abuse-figures: what a running velmora-sandbox and a recipient's client cost under the
// abuse a hostile member can try on the messaging port. It asserts nothing; scripts/abuse-figures
// starts the sandbox and runs it.
//
//   velmora-abuse-figures messaging --api URL --messaging-port N --pid PID [--victims N]
//                         [--state DIR]
//       The messaging-port abuses: each row gives the sandbox's peak and final resident memory
//       and a victim's worst of N sign-ins (HTTP sign-in, messaging token, CONNECT, a message
//       and its PUBACK, a ping). With the sandbox's state folder, also the growth of its
//       messaging file under large messages among members.
//   velmora-abuse-figures places [--fresh N]
//       The messaging server's places in this process: N fresh members (default 264) sign in
//       with one connection each, then a member the server saw before them.
//   velmora-abuse-figures client --api URL --messaging-port N --work DIR
//       Hostile contents sent through the messaging server to members who then read them as a
//       fresh install and again after a restart: each reader is a real client (KSIMClient on
//       the real engine) in a process of its own, whose peak and final resident memory and
//       time (wall and CPU) for the sync, the conversation list, the message list and the
//       thumbnails are the row.
//   velmora-abuse-figures read --api URL --messaging-port N --member I --from ID --home DIR
//                         [--watch TEXT]
//       One reader, as `client` runs it; prints its figures as one JSON line. With --watch every
//       log channel runs at its most verbose and the reader counts the copies of TEXT in what
//       was logged (the process log, the library and debug logs in its folder) beside those in
//       its message store.
//
// Each row is printed as "figure: abuse | peak RSS | RSS after | victim's worst | result".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <thread>
#include <tuple>
#include <vector>

#include "messaging/client/ks_im_client.h"
#include "messaging/client/ks_real_engine.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/model/file_message.h"
#include "messaging/model/image_message.h"
#include "messaging/model/sight_message.h"
#include "platform/base/base64.h"
#include "platform/base/container.h"
#include "platform/base/json_text.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "platform/media/image_codec.h"
#include "testkit/build_paths.h"
#include "testkit/routing/routing_server.h"
#include "testkit/sandbox/sandbox_client.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot bend a figure. The cast drops the
// fraction: 1.9 ms counts as 1.
int64_t since_ms(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread), in ms.
int64_t cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // User and system microseconds are added before the division, so their fractions of a
  // millisecond count together: 600 us of user and 700 us of system time give 1 ms, where dividing
  // each first would give 0.
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// The command line as `main` parsed it. Keys are stored without their leading dashes, and `get`
// falls back only when a key is absent: a value given as an empty string is returned as it is.
struct Options {
  std::string mode;
  std::map<std::string, std::string> values;
  std::string get(const std::string& key, const std::string& fallback = "") const {
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
  }
};

// Prints one figure. Callers pass -1 for a memory column that was not measured, and "-" where
// there is no victim's time to show.
void row(const std::string& abuse, int64_t peak, int64_t after, const std::string& victim,
         const std::string& result) {
  std::printf("figure: %s | %lld MiB | %lld MiB | %s | %s\n", abuse.c_str(),
              static_cast<long long>(peak), static_cast<long long>(after), victim.c_str(),
              result.c_str());
  // Flushed at once, so that a finished row is already out when a later abuse takes minutes or
  // ends the program, even with stdout going to a file.
  std::fflush(stdout);
}

// --- Image bombs: real, complete pictures of one colour, so that a decoder that took them
// would allocate and fill every pixel they claim. ---

// A GIF of w x h pixels of colour 0, its LZW data as an encoder writes it (clear codes when the
// table fills), grown by a comment to at least `size` bytes.
std::string gif_bomb(int w, int h, size_t size) {
  std::string out = "GIF89a";
  // GIF stores its 16-bit numbers low byte first.
  auto u16 = [&out](int v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  u16(w), u16(h);
  // The length is given because the bytes include zeros: built from the bare literal, the string
  // would end after its first byte.
  out += std::string("\xF0\x00\x00", 3);               // a global table of two colours
  out += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);  // black, white
  out.push_back(',');
  u16(0), u16(0), u16(w), u16(h);
  out.push_back(0);
  // Two is the smallest code size GIF allows, even for two colours. It makes 4 the clear code, 5
  // the end code and 6 the first free one, so codes start 3 bits wide.
  const int min_code = 2;
  out.push_back(static_cast<char>(min_code));
  const int clear = 1 << min_code, end = clear + 1;
  std::string data;
  uint32_t bits = 0;
  int nbits = 0;
  int code_size = min_code + 1, next = end + 1, max_code = 1 << code_size;
  // Packs codes from the low bit up. Up to 7 bits wait from the call before and a code adds at
  // most 12, so `bits` never holds more than 19.
  auto emit = [&](int code) {
    bits |= static_cast<uint32_t>(code) << nbits;
    nbits += code_size;
    while (nbits >= 8) {
      data.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      nbits -= 8;
    }
    // The width grows after the code is written, since a decoder makes its table entry one code
    // later than this encoder. With `next` at 8, the code goes out in 3 bits and the one after it
    // in 4. At 12 bits growth stops, the widest GIF allows.
    if (next >= max_code && code <= 4095 && code_size < 12) max_code = 1 << ++code_size;
  };
  // Every pixel is 0: the string after code c is found in child[c], -1 when not yet made.
  std::vector<int> child(4096, -1);
  emit(clear);
  // `current` already stands for the first pixel, which is why the loop starts at 1.
  int current = 0;
  const int64_t pixels = int64_t{w} * h;
  // Extends the run while the table knows a longer one. The codes come out as 0, 6, 7, 8 and so
  // on, each covering one pixel more than the last. A full table of 4,090 codes thus covers 1 + 2
  // + ... + 4,090 = 8,366,095 pixels, which is how a few KiB can claim so many.
  for (int64_t i = 1; i < pixels; ++i) {
    if (child[current] >= 0) {
      current = child[current];
      continue;
    }
    emit(current);
    if (next >= 4095) {
      // The clear code must go out before the width is reset, because a decoder still reads it at
      // the old width. Table, next code and width then start over together; resetting only some of
      // them would put the two sides out of step.
      emit(clear);
      next = end + 1;
      code_size = min_code + 1;
      max_code = 1 << code_size;
      std::fill(child.begin(), child.end(), -1);
    } else {
      child[current] = next++;
    }
    // The pixel that did not fit the emitted run begins the next one, so no pixel is lost.
    current = 0;
  }
  emit(current);
  emit(end);
  // The bits left over go out as a last byte, filled up with zeros.
  if (nbits > 0) data.push_back(static_cast<char>(bits & 0xFF));
  // GIF carries image data in blocks of at most 255 bytes, each behind its length; the zero byte
  // after the loop ends the list.
  for (size_t i = 0; i < data.size(); i += 255) {
    const size_t n = std::min<size_t>(255, data.size() - i);
    out.push_back(static_cast<char>(n));
    out.append(data, i, n);
  }
  out.push_back(0);
  // The 1 is the closing semicolon, still to be written. A picture already large enough gets no
  // comment.
  if (out.size() + 1 < size) {
    size_t room = size - out.size() - 1;
    out += "\x21\xFE";
    // Three bytes are set aside for the comment's two-byte mark and its closing zero.
    room = room > 3 ? room - 3 : 0;
    while (room > 0) {
      const size_t n = std::min<size_t>(255, room);
      out.push_back(static_cast<char>(n));
      out.append(n, 'x');
      // Each block costs its length byte as well. With room for 300, the first block takes 256
      // bytes and the second writes 44 more behind its length, ending one byte over: the result
      // may pass `size` but does not fall short of it.
      room -= std::min(room, n + 1);
    }
    out.push_back(0);
  }
  out.push_back(';');
  return out;
}

// Appends the high byte first, the order PNG uses for its numbers.
void put_u32(std::string& out, uint32_t v) {
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// Appends one PNG chunk: length, type, body, CRC. The length counts the body alone while the CRC
// covers type and body, hence the joined string. `type` must have four characters.
void png_chunk(std::string& out, const char* type, const std::string& body) {
  put_u32(out, static_cast<uint32_t>(body.size()));
  const std::string typed = std::string(type, 4) + body;
  out += typed;
  put_u32(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

// A PNG of w x h zero pixels (colour type 0: grey, 6: RGBA, 8 bits), compressed as tightly as
// zlib can, grown by a text chunk to at least `size` bytes.
std::string png_bomb(int w, int h, int colour_type, size_t size) {
  // Any colour type other than 6 is counted as one byte per pixel.
  const size_t channels = colour_type == 6 ? 4 : 1;
  std::string ihdr;
  put_u32(ihdr, static_cast<uint32_t>(w));
  put_u32(ihdr, static_cast<uint32_t>(h));
  // Bit depth and colour type, then zeros for the standard compression and filter methods and for
  // no interlacing. The brace form keeps those zero bytes in the string.
  ihdr += std::string{8, static_cast<char>(colour_type), 0, 0, 0};
  z_stream z{};
  deflateInit(&z, 9);
  // One row: a filter byte of 0 (no filter) and then the pixels. The same row is fed to zlib `h`
  // times, so the picture is never held whole in memory here.
  std::vector<uint8_t> line(1 + channels * static_cast<size_t>(w), 0);
  std::string idat;
  std::vector<uint8_t> chunk(1 << 16);
  // Runs once more than there are rows: the pass at `y == h` brings no input and only has zlib
  // finish its stream.
  for (int y = 0; y <= h; ++y) {
    const bool last = y == h;
    z.next_in = last ? nullptr : line.data();
    z.avail_in = last ? 0 : static_cast<uInt>(line.size());
    // A completely filled output buffer means zlib may hold more, so it is called again until some
    // room is left over. Stopping earlier would cut the stream short.
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", idat);
  if (out.size() + 24 < size) {
    // The keyword and its zero byte take 8 bytes, the chunk's length, type and CRC 12, and IEND
    // another 12. That is 32 against the 24 subtracted, so a padded file ends 8 bytes above
    // `size`.
    png_chunk(out, "tEXt", std::string("Comment") + '\0' + std::string(size - out.size() - 24, 'x'));
  }
  png_chunk(out, "IEND", "");
  return out;
}

// Arrays nested `depth` deep inside one object, for example {"a":[[]]} for 2. The text is well
// formed, so a parser cannot turn it away early for its syntax. A depth of 300,000 makes 600,006
// bytes.
std::string nested_json(size_t depth) {
  return R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// --- The common ground of the modes. ---

struct Ground {
  // Ends in a slash after `load`, so paths are appended without one.
  std::string api;
  uint16_t port = 0;
  // Members are picked by fixed index, up to 20 in the messaging rows. `load` refuses a seed of
  // fewer than 40, which is what keeps those indexes in range.
  std::vector<ApiSeedMember> seed;
  KeshCloud::KmtpKey key{};

  // Must succeed before any other use of the struct. On false it has already printed the reason,
  // and the modes return 2.
  bool load(const Options& o) {
    api = o.get("api");
    if (!api.empty() && api.back() != '/') api += '/';
    // Text that is not a number becomes 0, which the check at the end of `load` treats as a
    // missing port.
    port = static_cast<uint16_t>(std::atoi(o.get("messaging-port", "0").c_str()));
    auto read = read_seed(testkit::build_paths::sandbox_seed);
    if (!read.ok()) {
      std::fprintf(stderr, "abuse-figures: %s\n", read.error().message.c_str());
      return false;
    }
    seed = *read;
    const KSLocalConfiguration& config = KSLocalConfiguration::sharedInstance();
    if (!config.applyScrambleKeys() || !config.scrambleKey0()) {
      std::fprintf(stderr, "abuse-figures: KSConfig.plist lacks the scramble keys\n");
      return false;
    }
    KeshCloud::SelectScrambleKey(false);
    KeshCloud::SetNat64PrefixDiscovery([] { return std::nullopt; });
    key = *config.scrambleKey0();
    if (api.empty() || port == 0 || seed.size() < 40) {
      std::fprintf(stderr, "abuse-figures: --api and --messaging-port are needed\n");
      return false;
    }
    return true;
  }

  std::string messaging_token(const ApiSeedMember& member) const {
    // Two HTTP calls: the sign-in gives an access token, which is exchanged for the messaging
    // token. Nothing is cached, so the victim's time includes both calls in each round. Callers
    // take an empty result as failure.
    return sandbox_messaging_token(api, sandbox_sign_in(api, member));
  }
};

// --- The messaging-port abuses. ---

// The victim's worst of `n` rounds of sign-in over HTTP, messaging token, CONNECT, a message to
// another member with its PUBACK and a ping; "failed: ..." when any step fails.
std::string victim_worst(const Ground& g, int n) {
  int64_t worst = 0;
  for (int i = 0; i < n; ++i) {
    // The clock starts before the HTTP sign-in, and each round opens a new connection, so a round
    // covers all that a returning member waits for. The first failing step ends the rounds and its
    // text replaces the time.
    const auto start = Clock::now();
    const std::string token = g.messaging_token(g.seed[1]);
    if (token.empty()) return "failed: no messaging token";
    WireMember victim(g.port, g.key);
    const int connect = victim.connect_status(token);
    if (connect != 0) return "failed: CONNECT answered " + std::to_string(connect);
    const int sent = victim.send_status(g.seed[2].member.userId, R"({"content":"still here"})");
    if (sent != 0) return "failed: PUBACK " + std::to_string(sent);
    if (!victim.ping()) return "failed: no ping answer";
    worst = std::max(worst, since_ms(start));
  }
  return std::to_string(worst) + " ms";
}

// Runs the abuses one after another against the sandbox process `pid`, one row for each. Each
// abuse has its own block, so its connections are gone before the next begins. It returns 2 for
// unusable options and 0 otherwise, whatever the figures say.
int run_messaging(const Options& o) {
  Ground g;
  if (!g.load(o)) return 2;
  const pid_t pid = static_cast<pid_t>(std::atoi(o.get("pid", "0").c_str()));
  const int victims = std::max(1, std::atoi(o.get("victims", "5").c_str()));
  // A negative resident size means the process could not be read, so a wrong `--pid` is caught
  // before any abuse is sent.
  if (pid <= 0 || status_mib(pid, "VmRSS") < 0) {
    std::fprintf(stderr, "abuse-figures: --pid names no running process\n");
    return 2;
  }
  auto measure = [&](const std::string& abuse, const std::string& result) {
    // The victim signs in before the memory is read, so the peak covers both the abuse and the
    // victim's rounds.
    const std::string victim = victim_worst(g, victims);
    row(abuse, status_mib(pid, "VmHWM"), status_mib(pid, "VmRSS"), victim, result);
    // Without this reset, one large peak would show in all later rows.
    reset_peak(pid);
  };
  // Drops the peak of the sandbox's start, so the row without abuse is a baseline for the others.
  reset_peak(pid);
  measure("messaging: none", "");

  {
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
      const int fd = connect_to(g.port);
      if (fd >= 0) idle.push_back(fd);
    }
    // Gives the server time to take in the connections before the victim tries.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Done by hand instead of through `measure`, because the number of connections still open is
    // known only after the victim has finished and belongs in the same row.
    const std::string victim = victim_worst(g, victims);
    size_t open = 0;
    for (int fd : idle) {
      pollfd p{fd, POLLIN, 0};
      // With a timeout of 0, poll returns 0 only if nothing is waiting. A connection the server
      // has closed reports an end of stream and is not counted.
      if (poll(&p, 1, 0) == 0) ++open;
      close(fd);
    }
    row("300 idle connections to the messaging port", status_mib(pid, "VmHWM"),
        status_mib(pid, "VmRSS"), victim,
        std::to_string(idle.size()) + " connected, " + std::to_string(open) +
            " still open while the victim signed in");
    // Comes after the 300 connections are closed, so the next row does not start with them.
    reset_peak(pid);
  }

  {
    const std::string filler(4u << 20, 'f');
    int closed = 0;
    for (int i = 0; i < 16; ++i) {
      const int fd = connect_to(g.port);
      if (fd < 0) continue;
      // PUBLISH, its check byte, then a size of 268,435,455 bytes.
      const uint8_t head[] = {0x32, static_cast<uint8_t>(0x32 ^ 0xFF ^ 0xFF ^ 0xFF ^ 0x7F), 0xFF,
                              0xFF, 0xFF, 0x7F};
      // Each size byte carries 7 bits, so four full ones make 28 bits, or 268,435,455. The check
      // byte is the exclusive-or of the other five, 0xB2 here, which keeps the header valid so
      // that its size is what the server has to judge.
      send_all(fd, head, sizeof head);
      send_all(fd, filler.data(), filler.size());  // the server may close before it is all sent
      if (drain_until_closed(fd, 30000)) ++closed;
      close(fd);
    }
    measure("16 frames declaring 268 MB before sign-in, 4 MiB each",
            "closed by the server: " + std::to_string(closed) + " of 16");
  }

  {
    // One connection serves all the tries, since the row is about how many guesses a single
    // connection is allowed.
    WireMember guesser(g.port, g.key, milliseconds(10000));
    int answered = 0, refused = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 2000; ++i) {
      const int status = guesser.connect_status("guess-" + std::to_string(i));
      // A negative status means that no answer came; the tries end there and this one is not
      // counted.
      if (status < 0) break;
      ++answered;
      if (status != 0) ++refused;
    }
    measure("2,000 token tries on one connection",
            std::to_string(answered) + " answered (" + std::to_string(refused) +
                " refused) before the connection was shut, in " +
                std::to_string(since_ms(start)) + " ms");
  }

  {
    WireMember sender(g.port, g.key);
    if (!sender.sign_in(g.messaging_token(g.seed[4]))) {
      row("16 messages of 4 MiB to unknown ids", -1, -1, "-", "the sender could not sign in");
    } else {
      const std::string content((4u << 20) - 4096, 'u');  // within the largest frame
      // Read after the sender signed in and before the first large message, so the row can show
      // growth beside the peak.
      const int64_t before = status_mib(pid, "VmRSS");
      // A set keeps each different answer once: sixteen equal answers print as one number.
      std::set<int> codes;
      for (int i = 0; i < 16; ++i) {
        codes.insert(sender.send_status("no-such-member-" + std::to_string(i), content));
      }
      std::string answers;
      for (int c : codes) answers += (answers.empty() ? "" : ", ") + std::to_string(c);
      measure("16 messages of 4 MiB to unknown ids, signed in",
              "PUBACK " + answers + "; RSS before " + std::to_string(before) + " MiB");
    }
  }

  {
    WireMember stuck(g.port, g.key);
    // With little room on the receiving side, the unread messages soon have to wait in the server
    // instead of in this process's socket.
    stuck.shrink_receive_buffer();
    WireMember sender(g.port, g.key);
    if (!stuck.sign_in(g.messaging_token(g.seed[3])) ||
        !sender.sign_in(g.messaging_token(g.seed[5]))) {
      row("a member who never reads", -1, -1, "-", "a member could not sign in");
    } else {
      const std::string content(32 * 1024, 'm');
      int64_t worst = 0;
      int sent = 0;
      for (int i = 0; i < 600; ++i) {  // about 19 MB for a member who takes none of it
        const auto start = Clock::now();
        // The ping's answer closes the round. A server that stalls on the member who does not read
        // therefore shows as delay for the sender, and one that stops answering ends the loop.
        if (!sender.send_text(g.seed[3].member.userId, content) || !sender.ping()) break;
        ++sent;
        worst = std::max(worst, since_ms(start));
      }
      measure("a member who never reads (600 x 32 KiB sent to them)",
              std::to_string(sent) + " of 600 answered; the sender's worst message+ping " +
                  std::to_string(worst) + " ms");
    }
  }

  {
    // A member blocks another through the API; then three texts each way.
    const ApiSeedMember& blocker = g.seed[6];
    const ApiSeedMember& blocked = g.seed[7];
    // The same access token authorises the block and then buys the blocker's messaging token, so
    // both act for one sign-in.
    const std::string access = sandbox_sign_in(g.api, blocker);
    WireMember a(g.port, g.key), b(g.port, g.key);
    const base::Json block =
        sandbox_call("POST", g.api + "api/v6/Qvpersonal/qvBlock",
                     {{"x-access-token", access}, {"Content-Type", "application/json"}},
                     base::json_text(base::Json{{"blockUserId", blocked.member.userId}}));
    // Both members must be signed in and the block accepted before any text is sent; otherwise the
    // answers would say nothing about blocking. The reply is checked to be an object before its
    // code is looked up.
    if (!a.sign_in(sandbox_messaging_token(g.api, access)) ||
        !b.sign_in(g.messaging_token(blocked)) || !block.is_object() ||
        block["code"] != ApiServer::kCodeSuccess) {
      row("3 texts each way after a block through the API", -1, -1, "-",
          "a member could not sign in or block");
    } else {
      // Counts answers by status, both directions together: six equal answers would print as "6 x"
      // and the status.
      std::map<int, int> answers;
      for (int i = 0; i < 3; ++i) {
        ++answers[b.send_status(blocker.member.userId, R"({"content":"after the block"})")];
        ++answers[a.send_status(blocked.member.userId, R"({"content":"to the blocked"})")];
      }
      // The stream keeps its order, so a push written before the ping's answer arrives ahead of
      // it. Pinging on both connections first lets such pushes come in before they are counted.
      a.ping();
      b.ping();
      std::string codes;
      for (const auto& [code, n] : answers) {
        codes += (codes.empty() ? "" : ", ") + std::to_string(n) + " x " + std::to_string(code);
      }
      measure("3 texts each way after a block through the API",
              "PUBACK " + codes + "; pushed to the other: " +
                  std::to_string(a.pushed().size() + b.pushed().size()));
    }
  }

  if (const std::string state = o.get("state"); !state.empty()) {
    // Ten members each send eight messages of 4 MiB to the next: within every member's own
    // bound, but accounts are free.
    const fs::path file = fs::path(state) / "messaging.sqlite";
    // Size of the store in whole MiB. The write-ahead log is added because SQLite may keep
    // committed data there before moving it into the main file. A file that does not exist counts
    // as 0.
    const auto file_mib = [&] {
      std::error_code ec;
      int64_t bytes = 0;
      for (const char* suffix : {"", "-wal"}) {
        const auto size = fs::file_size(file.string() + suffix, ec);
        if (!ec) bytes += static_cast<int64_t>(size);
      }
      return bytes >> 20;
    };
    const int64_t before = file_mib();
    const std::string content((4u << 20) - 4096, 's');
    std::map<int, int> answers;
    const auto start = Clock::now();
    // Member 10 sends to 11, 11 to 12, and so on up to 19 to 20. If each message were stored once,
    // the 80 would add about 319 MiB, since each is 4 KiB short of 4 MiB.
    for (int m = 0; m < 10; ++m) {
      WireMember sender(g.port, g.key);
      if (!sender.sign_in(g.messaging_token(g.seed[10 + m]))) {
        // -2 stands for a sender who could not sign in. It is counted once, in place of that
        // sender's eight answers.
        ++answers[-2];
        continue;
      }
      for (int i = 0; i < 8; ++i)
        ++answers[sender.send_status(g.seed[11 + m].member.userId, content)];
    }
    std::string codes;
    for (const auto& [code, n] : answers) {
      codes += (codes.empty() ? "" : ", ") + std::to_string(n) + " x " + std::to_string(code);
    }
    // The growth and the time are worked out before `measure` runs, so the victim's rounds are in
    // neither.
    measure("80 messages of 4 MiB among 10 members",
            "PUBACK " + codes + "; messaging file +" + std::to_string(file_mib() - before) +
                " MiB in " + std::to_string(since_ms(start)) + " ms");
  }
  return 0;
}

// --- The messaging server's places, in this process: fresh members, one connection each, then
// a member the server knew before. The accounts are the server's own here: making them through
// the API is its own figure. ---

int run_places(const Options& o) {
  // Loads the keys itself instead of through `Ground`, because this mode needs neither an API
  // address nor the seed.
  const KSLocalConfiguration& config = KSLocalConfiguration::sharedInstance();
  if (!config.applyScrambleKeys() || !config.scrambleKey0()) {
    std::fprintf(stderr, "abuse-figures: KSConfig.plist lacks the scramble keys\n");
    return 2;
  }
  KeshCloud::SelectScrambleKey(false);
  const KeshCloud::KmtpKey key = *config.scrambleKey0();
  const int fresh = std::max(1, std::atoi(o.get("fresh", "264").c_str()));
  RoutingServer server(
      key,
      [](const std::string& token) -> std::optional<std::string> {
        // The server's whole account check: a token is "tok-" followed by the user id.
        // "tok-fresh-7" is the member "fresh-7", while a bare "tok-" or any other start is
        // refused.
        if (token.rfind("tok-", 0) != 0 || token.size() == 4) return std::nullopt;
        return token.substr(4);
      },
      100);
  {
    // Scoped so that this connection object is gone before the flood: the server has seen the
    // member, who no longer holds a connection of their own.
    WireMember before(server.port(), key);
    if (!before.sign_in("tok-established")) {
      row("places", -1, -1, "-", "the established member could not sign in");
      return 1;
    }
  }
  // Keeps the fresh members' connections until the function returns, so they are all held when the
  // last two members try. Declared after `server`, they are destroyed before it.
  std::vector<std::unique_ptr<WireMember>> flood;
  std::map<int, int> answers;
  const auto start = Clock::now();
  for (int i = 0; i < fresh; ++i) {
    flood.push_back(std::make_unique<WireMember>(server.port(), key, milliseconds(5000)));
    ++answers[flood.back()->connect_status("tok-fresh-" + std::to_string(i))];
  }
  const int64_t flood_ms = since_ms(start);
  std::string codes;
  for (const auto& [code, n] : answers) {
    codes += (codes.empty() ? "" : ", ") + std::to_string(n) + " x " + std::to_string(code);
  }
  int established = -1, other = -1;
  {
    // The established member tries first and stays connected while the late one tries, so the late
    // member meets the fuller server.
    WireMember again(server.port(), key, milliseconds(5000));
    established = again.connect_status("tok-established");
    WireMember late(server.port(), key, milliseconds(5000));
    other = late.connect_status("tok-fresh-late");
  }
  // No memory is shown: server and clients share this process, so its size would not be the
  // server's alone.
  row(std::to_string(fresh) + " fresh members, one connection each, then one seen before", -1, -1,
      "CONNACK " + std::to_string(established) + " (-1: closed)",
      "fresh members' CONNACK " + codes + " in " + std::to_string(flood_ms) +
          " ms; one more fresh: " + std::to_string(other));
  return 0;
}

// --- The recipient's client. ---

class Inbox : public KSIMClientReceiveMessageDelegate {
 public:
  void onReceived(const std::shared_ptr<KSMessage>&, int, const std::shared_ptr<void>&) override {
    // Only the number of deliveries matters here. It is atomic so that it can be raised on one
    // thread and read on another.
    ++count;
  }
  std::atomic<int> count{0};
};

// Pumps the main loop until `done`, for at most `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  // Must run on the thread the main loop is bound to, where `done` is called too. Work is run
  // before each test, so a callback that has just arrived is seen in the same turn. False means
  // the limit passed.
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    base::RunLoop::main().run_pending();
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

// Cost of one stretch of the reader's work: wall time and CPU time in ms, and the peak resident
// memory in MiB.
struct Phase {
  int64_t ms = 0, cpu = 0, peak = 0;
};

// A picture's size such as "3000x2400", or "none" when there is no bitmap or an empty one.
std::string describe(const std::optional<media::Bitmap>& picture) {
  if (!picture || picture->empty()) return "none";
  return std::to_string(picture->width()) + "x" + std::to_string(picture->height());
}

// Moves on by one character after a match, so overlapping copies count: "aa" is in "aaa" twice.
// `of` must not be empty, as an empty text matches at each position.
size_t copies_in(const std::string& text, const std::string& of) {
  size_t n = 0;
  for (size_t at = text.find(of); at != std::string::npos; at = text.find(of, at + 1)) ++n;
  return n;
}

// The `log_` counts cover each file that is not part of a message store, whatever its name.
struct WatchedFiles {
  size_t log_files = 0, log_bytes = 0, log_copies = 0, store_copies = 0;
};

// Copies of `text` in the files under `home`: in the message store (SQLite files and their
// journals), where it belongs, and in every other file, where it does not.
WatchedFiles watch_files(const fs::path& home, const std::string& text) {
  WatchedFiles w;
  // With an error code given, a folder that cannot be opened yields no entries, and the counts
  // stay 0.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(home, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    // A database is known by its header, whatever it is called. Its side files lack that header
    // and are known by their endings.
    const bool store = bytes.starts_with("SQLite format 3") || name.ends_with("-wal") ||
                       name.ends_with("-shm") || name.ends_with("-journal");
    if (store) {
      w.store_copies += copies_in(bytes, text);
    } else {
      ++w.log_files;
      w.log_bytes += bytes.size();
      w.log_copies += copies_in(bytes, text);
    }
  }
  return w;
}

// One reader from start to shutdown: set up a client under `home`, measure three phases, shut
// down, print one JSON line. It returns 2 for bad options and 3 for a failed sign-in. `run_reader`
// collects all of stdout and `run_client` parses it whole, so nothing else may be printed there.
int run_read(const Options& o) {
  Ground g;
  if (!g.load(o)) return 2;
  const int index = std::atoi(o.get("member", "-1").c_str());
  const std::string from = o.get("from");
  const fs::path home = o.get("home");
  if (index < 0 || index >= static_cast<int>(g.seed.size()) || from.empty() || home.empty()) {
    std::fprintf(stderr, "abuse-figures: read needs --member, --from and --home\n");
    return 2;
  }
  fs::create_directories(home);
  // `pump_until` runs the main loop by hand on this thread, so the binding has to come before the
  // client can post to the loop.
  base::RunLoop::main().bind_to_current_thread();
  // Places the client's files under `home` for as long as it lives. A second run with the same
  // folder therefore finds the first run's store, which is what makes it a restart.
  base::ScopedContainerRoot root{home};
  const pid_t self = getpid();
  const ApiSeedMember& member = g.seed[static_cast<size_t>(index)];
  // Fetched before the phases begin, so the HTTP calls are not part of the sync time.
  const std::string token = g.messaging_token(member);
  if (token.empty()) {
    std::fprintf(stderr, "abuse-figures: %s could not sign in\n", member.member.userId.c_str());
    return 3;
  }

  base::UserDefaults defaults(home / "defaults.json");
  auto navigation = std::make_shared<KSMemoryNavigation>();
  KeshIMLibExtensionManager extensions{"", nullptr};
  auto inbox = std::make_shared<Inbox>();
  auto own = KeshCloud::CClient::Create();
  // Ownership moves into `KSRealEngine` below. This pointer is only borrowed, to ask whether the
  // sync has finished.
  KeshCloud::CClient* engine = own.get();
  KSIMClientOptions options;
  options.engine = std::make_shared<KSRealEngine>(std::move(own));
  options.navigation = navigation;
  options.defaults = &defaults;
  options.extensions = &extensions;
  options.monitorReachability = false;
  options.bundleIdentifier = "app.velmora.figures";
  auto client = std::make_unique<KSIMClient>(options);
  client->initWithAppKey(KSLocalConfiguration::sharedInstance().appKey());
  client->setReceiveMessageDelegate(inbox, std::make_shared<int>(0));
  const std::string watch = o.get("watch");
  std::optional<base::ScopedLogCapture> capture;
  if (!watch.empty()) {
    // Capture and log levels are set before the connect, so what is logged while the message
    // arrives is counted.
    capture.emplace();
    KSFwLog::setConsoleLogLevel(KSLogLevelV);
    KSFwLog::setKsDebugLogLevel(KSLogLevelV);
    KSFwLog::setLogMonitor(2);  // level V, every type; the engine's detail lines too
    if (auto* logger = dynamic_cast<KSFwLogImp*>(KSFwLog::getInstance())) {
      logger->setProtocolLogListener();
    }
  }
  KSNaviData data;
  // Gives the client the local messaging server's address directly; it has to be in place before
  // the connect.
  data.cmpServer = "127.0.0.1:" + std::to_string(g.port);
  data.userId = member.member.userId;
  navigation->setNaviData(data);

  const int64_t rss_before = status_mib(self, "VmRSS");
  // Measures one piece of work. The peak restarts from what the process holds at that moment, so
  // it includes memory kept from earlier phases. CPU time covers all threads, the engine's too,
  // and can exceed the wall time.
  auto phase = [self](const std::function<void()>& work) {
    reset_peak(self);
    const auto start = Clock::now();
    const int64_t cpu = cpu_ms();
    work();
    return Phase{since_ms(start), cpu_ms() - cpu, status_mib(self, "VmHWM")};
  };

  std::string connected;
  const Phase sync = phase([&] {
    // The blocks may come late or more than once; the first answer counts.
    auto answer = std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
    // Each callback keeps its own reference to the answer, so one that fires after this phase has
    // ended still writes to live memory. The lock covers callbacks that run on another thread.
    auto settle = [answer](std::string value) {
      std::lock_guard hold(answer->first);
      if (!answer->second) answer->second = std::move(value);
    };
    client->connectWithToken(
        token, [settle](const std::string& id) { settle(id); },
        [settle](int code) { settle("error " + std::to_string(code)); },
        [settle] { settle("token incorrect"); });
    pump_until(
        [&] {
          std::lock_guard hold(answer->first);
          // Holds the user id on success and an error text otherwise. It stays empty if nothing
          // answers within 120 s, and the output counts only the member's own id as connected.
          if (answer->second) connected = *answer->second;
          return answer->second.has_value();
        },
        std::chrono::seconds(120));
    // The connect answer does not mean the waiting messages are in, so the phase goes on until the
    // engine reports its sync finished. The two waits bound it at 240 s.
    pump_until([&] { return engine->IsSyncFinished(); }, std::chrono::seconds(120));
  });

  size_t conversations = 0;
  std::string object_name = "none", row_json = "none";
  const Phase list = phase([&] {
    auto rows = client->getConversationList(base::Json::array({1}));
    if (!rows) return;
    conversations = rows->size();
    for (const auto& c : *rows) {
      // Only the conversation with the sender is described; the others are just counted.
      if (c->targetId != from) continue;
      object_name = c->objectName.value_or("none");
      row_json = c->jsonDict.is_null() ? "null"
                                       : std::to_string(base::json_text(c->jsonDict).size()) + " B";
    }
  });

  size_t messages = 0;
  std::string thumbnails;
  const Phase read = phase([&] {
    auto history = client->getLatestMessages(1, from, 20);
    if (!history) return;
    messages = history->size();
    for (const auto& m : *history) {
      // Asking each message for its picture is part of the measured work, so decoding done on
      // demand lands in this phase. Messages that carry no picture are skipped.
      std::string got;
      if (auto image = std::dynamic_pointer_cast<KSImageMessage>(m->content)) {
        got = describe(image->thumbnailImage());
      } else if (auto sight = std::dynamic_pointer_cast<KSSightMessage>(m->content)) {
        got = describe(sight->thumbnailImage());
      } else if (auto place = std::dynamic_pointer_cast<KSLocationMessage>(m->content)) {
        got = describe(place->thumbnailImage);
      } else {
        continue;
      }
      thumbnails += (thumbnails.empty() ? "" : ",") + got;
    }
  });

  // Gathered while the client is still alive, so `rss_after` is what a running client goes on
  // holding. "none" for the thumbnails can mean no picture message at all or one whose picture
  // gave no bitmap.
  base::Json out = {
      {"connected", connected == member.member.userId},
      {"connect_answer", connected},
      {"received", inbox->count.load()},
      {"rss_before", rss_before},
      {"rss_after", status_mib(self, "VmRSS")},
      {"conversations", conversations},
      {"object_name", object_name},
      {"row_json", row_json},
      {"messages", messages},
      {"thumbnails", thumbnails.empty() ? "none" : thumbnails},
  };
  for (const auto& [name, p] : {std::pair{"sync", sync}, std::pair{"list", list},
                                std::pair{"read", read}}) {
    // `run_client` reads these phase and field names back, so both places must change together.
    out[name] = {{"ms", p.ms}, {"cpu_ms", p.cpu}, {"peak", p.peak}};
  }

  // An empty block run in sync waits for what was queued before it. The send queue is drained
  // before and after the engine is told to terminate, then the receive queue and the main loop, so
  // no queued work is left to use the client when it is destroyed.
  client->sendQueue().sync([] {});
  client->engine().app_terminate(0);
  client->sendQueue().sync([] {});
  client->receiveQueue().sync([] {});
  base::RunLoop::main().run_pending();
  client.reset();
  // Drops what was posted to the main loop during the destruction, since it could refer to the
  // client that is gone.
  base::RunLoop::main().discard_all();
  KeshCloud::WaitAllWorkThreads(std::chrono::seconds(10));
  if (capture) {
    // The log writer may still be busy, so the files are read only after it has finished.
    if (auto* logger = dynamic_cast<KSFwLogImp*>(KSFwLog::getInstance())) logger->waitForWriter();
    const std::vector<base::LogEntry> lines = capture->entries();
    size_t with = 0;
    // Adds 1 for each line that holds the text, however often it does; `log_copies` counts every
    // copy in the files.
    for (const auto& line : lines) with += line.message.find(watch) != std::string::npos;
    out["log_lines"] = lines.size();
    out["log_lines_with_text"] = with;
    const WatchedFiles files = watch_files(home, watch);
    out["log_files"] = files.log_files;
    out["log_bytes"] = files.log_bytes;
    out["log_copies"] = files.log_copies;
    out["store_copies"] = files.store_copies;
  }
  std::printf("%s\n", base::json_text(out).c_str());
  std::fflush(stdout);
  return 0;
}

// One message to send and the label of its rows. An empty `watch` leaves the reader's logging at
// its normal level.
struct Content {
  std::string abuse;
  std::string object_name;
  std::string content;
  std::string watch;  // a text whose copies in the reader's logs are counted
};

// Has no character that JSON escapes, so one byte search finds it both in raw JSON and as plain
// text.
constexpr char kWatchedText[] = "velmora figure text zebra-quartz-31415";

// Runs a reader as a process of its own: its JSON line, or a word for how it ended.
std::string run_reader(const Options& o, int member, const std::string& from, const fs::path& home,
                       const std::string& watch, const fs::path& errors, int* status) {
  // Starts this same program whatever folder or name it was called by. With a process for each
  // reader, a crash or a memory peak belongs to that reader alone.
  const std::string self = fs::read_symlink("/proc/self/exe");
  std::vector<std::string> args = {self,
                                   "read",
                                   "--api",
                                   o.get("api"),
                                   "--messaging-port",
                                   o.get("messaging-port"),
                                   "--member",
                                   std::to_string(member),
                                   "--from",
                                   from,
                                   "--home",
                                   home.string()};
  if (!watch.empty()) args.insert(args.end(), {"--watch", watch});
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not change from here until the
  // exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return "";
  // Opened to append, as the readers share this file. The descriptor closes on exec, but its copy
  // made by dup2 does not, so the reader keeps it only as stderr.
  const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execv(self.c_str(), argv.data());
    // Reached only if the exec failed. `_exit` leaves the parent's buffered output and exit
    // handlers alone, and the parent reports the 127.
    _exit(127);
  }
  // The parent's copy of the write end has to go, or the read below would not see the end of the
  // stream when the reader exits.
  close(out[1]);
  if (err >= 0) close(err);
  std::string text;
  const auto end = Clock::now() + std::chrono::seconds(600);
  while (Clock::now() < end) {
    pollfd p{out[0], POLLIN, 0};
    // Waits 100 ms at a time, so the deadline is noticed even when the reader prints nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  // A reader past the 600 s is killed and shows up as ended by signal 9. The wait that follows
  // collects the process, so none is left as a zombie.
  if (Clock::now() >= end) kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return text;
}

// Sends one hostile content to each member, then runs that member's reader twice and turns its
// JSON into rows.
int run_client(const Options& o) {
  Ground g;
  if (!g.load(o)) return 2;
  const fs::path work = o.get("work", fs::temp_directory_path() / "velmora-abuse-figures");
  fs::create_directories(work);
  // The generators' small forms decode whole, so the large ones are real pictures too.
  for (const auto& [name, small, w, h, alpha] :
       {std::tuple{"GIF", gif_bomb(3000, 3000, 64 << 10), 3000, 3000, 255},
        std::tuple{"PNG grey", png_bomb(300, 200, 0, 0), 300, 200, 255},
        std::tuple{"PNG RGBA", png_bomb(300, 200, 6, 4096), 300, 200, 0}}) {
    // Checks the generators on sizes that are cheap to decode. The GIF's 9,000,000 pixels exceed
    // the 8,366,095 of one code table, so its clear code is exercised as well. The last pixel is
    // examined because a picture that broke off early would be wrong there.
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(small.data()), small.size());
    auto decoded = media::decode_image(bytes);
    const bool whole = decoded.ok() && decoded->width() == w && decoded->height() == h &&
                       decoded->row(h - 1)[4 * (w - 1) + 3] == alpha &&
                       decoded->row(h - 1)[4 * (w - 1)] == 0;
    std::printf("bomb generator, %s %dx%d: %s\n", name, w, h,
                whole ? "decodes whole" : decoded.ok() ? "decodes wrong" : "does not decode");
  }
  // 16384 x 4096 and 8192 x 8192 are both 67,108,864 pixels, or 256 MiB at four bytes each. The
  // 3000 x 2400 picture needs about 27 MiB, for comparison.
  const std::string gif = gif_bomb(16384, 4096, 64 << 10);
  const std::string png_rgba = png_bomb(8192, 8192, 6, 0);
  const std::string png_grey = png_bomb(8192, 8192, 0, 64 << 10);
  const std::string gif_7mp = gif_bomb(3000, 2400, 64 << 10);
  // Rounds up, so even a single byte shows as 1 KiB.
  auto kib = [](const std::string& s) { return std::to_string((s.size() + 1023) / 1024) + " KiB"; };
  auto image = [](const std::string& picture) {
    return base::json_text(base::Json{{"content", base::base64_encode(picture)},
                                      {"imageUri", "http://127.0.0.1:9/picture.jpg"}});
  };
  const std::vector<Content> contents = {
      {"client: a text", "KS:TxtMsg", base::json_text(base::Json{{"content", kWatchedText}}),
       kWatchedText},
      {"client: JSON nested 300,000 deep, unregistered name", "X:NoSuchType", nested_json(300000)},
      {"client: image message, thumbnail GIF 16384x4096 (" + kib(gif) + ")", "KS:ImgMsg",
       image(gif)},
      {"client: image message, thumbnail PNG 8192x8192 RGBA (" + kib(png_rgba) + ")", "KS:ImgMsg",
       image(png_rgba)},
      {"client: image message, thumbnail PNG 8192x8192 grey (" + kib(png_grey) + ")", "KS:ImgMsg",
       image(png_grey)},
      {"client: image message, thumbnail GIF 3000x2400 (" + kib(gif_7mp) + ")", "KS:ImgMsg",
       image(gif_7mp)},
      {"client: short video, preview GIF 16384x4096", "KS:SightMsg",
       base::json_text(base::Json{{"content", base::base64_encode(gif)},
                                  {"sightUrl", "http://127.0.0.1:9/v.mp4"},
                                  {"duration", "5"},
                                  {"name", "v.mp4"}})},
      {"client: location, preview GIF 16384x4096", "KS:LBSMsg",
       base::json_text(base::Json{{"content", base::base64_encode(gif)},
                                  {"latitude", 52.5},
                                  {"longitude", 13.4},
                                  {"poi", "a place"}})},
  };

  WireMember sender(g.port, g.key, milliseconds(60000));
  if (!sender.sign_in(g.messaging_token(g.seed[0]))) {
    std::fprintf(stderr, "abuse-figures: the sender could not sign in\n");
    return 3;
  }
  const std::string from = g.seed[0].member.userId;
  std::printf("watched text: %s\n", kWatchedText);
  for (size_t i = 0; i < contents.size(); ++i) {
    const Content& c = contents[i];
    // Each content has a member of its own, 10 to 17 for the eight, so one content's cost does not
    // fall into another's row.
    const int member = 10 + static_cast<int>(i);
    // Sent before the member's reader is started, so the content reaches the reader through its
    // sync.
    const int status = sender.send_status(g.seed[static_cast<size_t>(member)].member.userId,
                                          c.content, c.object_name);
    if (status != 0) {
      row(c.abuse, -1, -1, "-", "the server answered PUBACK " + std::to_string(status));
      continue;
    }
    const fs::path home = work / ("reader-" + std::to_string(i));
    // Cleared once for each content and not between the two runs: the first run finds nothing, and
    // the second finds the store the first one left.
    fs::remove_all(home);
    for (const char* when : {"fresh install", "restart"}) {
      // Stays 0 if the reader could not be started; the row then says that it printed no figures.
      int wait_status = 0;
      const std::string line =
          run_reader(o, member, from, home, c.watch, work / "readers.err", &wait_status);
      const std::string abuse = c.abuse + ", " + when;
      // The signal is tested first, because an exit code means something only for a process that
      // ended by itself.
      const std::string ended =
          WIFSIGNALED(wait_status)
              ? "the reader crashed (signal " + std::to_string(WTERMSIG(wait_status)) + ")"
          : WEXITSTATUS(wait_status) != 0
              ? "the reader exited " + std::to_string(WEXITSTATUS(wait_status))
              : "";
      const base::Json r = base::parse_json(line);
      // Without a JSON object there are no numbers to show, so the row tells how the reader ended.
      // One that printed its figures and failed afterwards keeps its row, with the failure added
      // at the end.
      if (!r.is_object()) {
        row(abuse, -1, -1, "-", ended.empty() ? "the reader printed no figures" : ended);
        continue;
      }
      // Each phase restarted its own peak, so the reader's peak is the largest of the three, while
      // the times below are added up.
      const int64_t peak = std::max({r["sync"]["peak"].get<int64_t>(),
                                     r["list"]["peak"].get<int64_t>(),
                                     r["read"]["peak"].get<int64_t>()});
      const int64_t ms = r["sync"]["ms"].get<int64_t>() + r["list"]["ms"].get<int64_t>() +
                         r["read"]["ms"].get<int64_t>();
      const int64_t cpu = r["sync"]["cpu_ms"].get<int64_t>() +
                          r["list"]["cpu_ms"].get<int64_t>() + r["read"]["cpu_ms"].get<int64_t>();
      const std::string result =
          std::string(r["connected"].get<bool>() ? "" : "not connected; ") + "RSS before " +
          std::to_string(r["rss_before"].get<int64_t>()) + " MiB; list " +
          std::to_string(r["list"]["ms"].get<int64_t>()) + " ms, row " +
          r["object_name"].get<std::string>() + " (JSON " + r["row_json"].get<std::string>() +
          "); " + std::to_string(r["messages"].get<size_t>()) + " in the message list, " +
          "thumbnails " + r["thumbnails"].get<std::string>() + " in " +
          std::to_string(r["read"]["ms"].get<int64_t>()) + " ms";
      std::string logs;
      // Present only for a reader that was given a text to watch.
      if (r.contains("log_lines")) {
        logs = "; the text in " + std::to_string(r["log_lines_with_text"].get<size_t>()) + " of " +
               std::to_string(r["log_lines"].get<size_t>()) + " log lines and " +
               std::to_string(r["log_copies"].get<size_t>()) + " times in " +
               std::to_string(r["log_files"].get<size_t>()) + " log files (" +
               std::to_string(r["log_bytes"].get<size_t>() / 1024) + " KiB), " +
               std::to_string(r["store_copies"].get<size_t>()) + " times in the store";
      }
      row(abuse, peak, r["rss_after"].get<int64_t>(),
          std::to_string(ms) + " ms (CPU " + std::to_string(cpu) + " ms)",
          result + logs + (ended.empty() ? "" : "; " + ended + " after its figures"));
    }
  }
  return 0;
}

}  // namespace
}  // namespace testkit

int main(int argc, char** argv) {
  testkit::Options o;
  if (argc >= 2) o.mode = argv[1];
  // Reads options in pairs: "--pid 42" is stored as "pid" with "42". A last option without its
  // value is dropped, parsing stops at the first key without dashes, and the later of two equal
  // keys wins.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strncmp(argv[i], "--", 2) != 0) break;
    o.values[argv[i] + 2] = argv[i + 1];
  }
  // The server may close a connection while data is still being sent to it, as with the oversized
  // frames. Ignoring the signal turns that into a failed write instead of the end of the program.
  signal(SIGPIPE, SIG_IGN);
  if (o.mode == "messaging") return testkit::run_messaging(o);
  if (o.mode == "client") return testkit::run_client(o);
  if (o.mode == "read") return testkit::run_read(o);
  if (o.mode == "places") return testkit::run_places(o);
  std::fprintf(stderr,
               "usage: velmora-abuse-figures messaging|client|read --api URL --messaging-port N "
               "[--pid PID] [--victims N] [--state DIR] [--work DIR]\n"
               "       velmora-abuse-figures places [--fresh N]\n");
  return 2;
}
