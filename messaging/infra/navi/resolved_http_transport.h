// KSResolvedHttpTransport: HTTP(S) exchanges on libcurl that connect to the address the host
// resolver has cached for an allow-listed host, while the Host header, TLS server name and the
// certificate check keep the host name. Redirects (301, 302, 303, 307) are followed here: never
// from https to http, never to a host other than the request's own or an allow-listed one; a
// relative Location keeps scheme, host and port; 307 keeps method and body. Gzip answers are
// inflated. Each transport runs one thread; destroying it fails what is still running.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "messaging/infra/navi/dns_manager.h"
#include "platform/base/error.h"
#include "platform/base/executor.h"
#include "platform/net/http_response.h"

struct KSHttpExchange {
  std::string url;
  std::string method = "GET";
  net::Headers headers;
  std::string body;
  double timeout_seconds = 5;
};

struct KSHttpAnswer {
  int status = 0;  // 0 when no answer came
  std::string url;  // the URL that answered, after redirects
  net::Headers headers;
  std::string body;
  std::optional<base::Error> error;  // "net" domain codes of platform/net/error.h
};

class KSResolvedHttpTransport {
 public:
  // Redirects followed at most; one more fails the exchange.
  static constexpr int kMaxRedirects = 8;
  // Largest inflated answer taken.
  static constexpr size_t kMaxBody = 16u << 20;

  struct Options {
    // A PEM file of the only certificate authorities trusted (test configuration: the test
    // CA); none trusts the system's bundle.
    std::optional<std::filesystem::path> ca_file;
  };

  KSResolvedHttpTransport(KSDNSManager& dns, Options options);
  ~KSResolvedHttpTransport();
  KSResolvedHttpTransport(const KSResolvedHttpTransport&) = delete;
  KSResolvedHttpTransport& operator=(const KSResolvedHttpTransport&) = delete;

  // The process's transport over KSDNSManager::sharedInstance, trusting the CA file of
  // KSNaviSettings::fromEnvironment when one is set.
  static KSResolvedHttpTransport& sharedInstance();

  // Starts the exchange; `done` runs once on `answer_on`, which must outlive it.
  void send(KSHttpExchange exchange, base::Executor& answer_on,
            std::function<void(KSHttpAnswer)> done);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
};
