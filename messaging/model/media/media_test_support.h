// The fixture of the media transfer tests: a home folder of its own, the loopback media servers
// over HTTPS with the test CA, and an environment whose engine answers come from a thread of
// their own, as the engine's processing thread answers them.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "messaging/model/media/media_environment.h"
#include "platform/base/container.h"
#include "platform/base/dispatch.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"
#include "testkit/media/media_server.h"

namespace media_test {

inline constexpr char kToken[] = "storage-token-7f3a";

struct MediaFixture {
  explicit MediaFixture(bool private_cloud = false)
      : root(home.path()),
        media({.folder = home.path() / "server",
               .check_token = [](const std::string& t) { return t == kToken; },
               .private_cloud = private_cloud}) {
    auto e = std::make_shared<KSMediaEnvironment>();
    e->currentUserId = [] { return std::string("u1"); };
    e->fileServer = [this] { return media.upload_base(); };
    e->isPrivateCloud = [private_cloud] { return private_cloud; };
    e->fileToken = [this](int32_t type, KeshCloud::TokenListener* l) {
      ++token_requests;
      engine.post([this, type, l] {
        if (type < 1) {
          l->OnComplete(33003, "");
        } else {
          l->OnComplete(token_code.load(), token_code.load() == 0 ? kToken : "");
        }
      });
    };
    e->fileUrl = [this](int32_t, const std::string& key, const std::string& name,
                        KeshCloud::TokenListener* l) {
      ++url_requests;
      last_url_key = key;
      last_url_name = name;
      engine.post([this, key, name, l] {
        l->OnComplete(0, media.download_base() + "/" + net::percent_encode(key) +
                             "?name=" + net::percent_encode(name));
      });
    };
    e->uploadMediaQueue = &upload_queue;
    e->session = std::make_shared<net::HttpSession>(net::HttpSession::Options{
        .extra_ca_file = testkit::HttpPeer::certificates().ca_file});
    env = e;
    KSMediaEnvironment::setShared(env);
  }
  ~MediaFixture() {
    engine.sync([] {});
    upload_queue.sync([] {});
    KSMediaEnvironment::setShared(nullptr);
  }

  // Pumps the main loop until `done` (ten real seconds at most).
  // Short passes, since callbacks of other threads post nothing to the main loop.
  static bool pump(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      if (base::RunLoop::main().run_until(done, std::chrono::milliseconds(20))) return true;
    }
    return done();
  }

  base::TempDir home;
  base::ScopedContainerRoot root;
  testkit::MediaServer media;
  base::SerialQueue engine{"media-test-engine"};
  base::SerialQueue upload_queue{"com.keshcloud.uploadmediaQueue"};
  std::shared_ptr<KSMediaEnvironment> env;
  std::atomic<int> token_code{0};
  std::atomic<int> token_requests{0};
  std::atomic<int> url_requests{0};
  std::string last_url_key, last_url_name;  // written on the caller of fileUrl
};

// Bytes that do not compress to nothing, `size` long.
inline std::string pattern_bytes(size_t size, uint32_t seed = 7) {
  std::string out(size, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace media_test
