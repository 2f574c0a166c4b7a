/*
 * Keeps the process default environment and supplies the fallbacks for whatever an environment
 * leaves unset. The default sits in one slot behind one mutex, and readers take a shared pointer
 * to it, so an environment in use outlives its replacement. Token and address requests go to the
 * client's functions or are refused at once, and the host check decides where a download token may
 * go.
 */
#include "messaging/model/media/media_environment.h"

#include <mutex>

#include "messaging/infra/navi/navi_settings.h"
#include "platform/net/url.h"

namespace {

std::mutex& shared_mutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const KSMediaEnvironment>& shared_slot() {
  static std::shared_ptr<const KSMediaEnvironment> slot;
  return slot;
}

// A server given as a bare "host:port" is read as https.
std::optional<net::Url> parse_server(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return net::Url::parse(text.find("://") == std::string::npos ? "https://" + text : text);
}

}  // namespace

void KSMediaEnvironment::requestFileToken(int32_t fileType,
                                          KeshCloud::TokenListener* listener) const {
  if (fileToken) {
    fileToken(fileType, listener);
  } else if (listener != nullptr) {
    // The refusal arrives before this call returns, so a listener that deletes itself is already
    // gone afterwards.
    listener->OnComplete(33001, std::string());
  }
}

void KSMediaEnvironment::requestFileUrl(int32_t fileType, const std::string& key,
                                        const std::string& name,
                                        KeshCloud::TokenListener* listener) const {
  if (fileUrl) {
    fileUrl(fileType, key, name, listener);
  } else if (listener != nullptr) {
    listener->OnComplete(33001, std::string());
  }
}

net::HttpSession& KSMediaEnvironment::httpSession() const {
  if (session) return *session;
  // Made once and never destroyed: transfers may still complete while the process exits.
  static net::HttpSession* shared = new net::HttpSession(
      net::HttpSession::Options{.extra_ca_file = KSNaviSettings::fromEnvironment().ca_file});
  return *shared;
}

bool KSMediaEnvironment::isFileServerUrl(const std::string& url) const {
  auto server = parse_server(fileServerText());
  auto target = net::Url::parse(url);
  // Anything that cannot be parsed, or has no host to compare, counts as a foreign address.
  if (!server || !target || !target->is_http() || server->host().empty()) return false;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (lower(server->host()) != lower(target->host())) return false;
  // A server named without a port accepts its scheme's default port only.
  return server->effective_port() == target->effective_port();
}

std::shared_ptr<const KSMediaEnvironment> KSMediaEnvironment::shared() {
  std::lock_guard lock(shared_mutex());
  return shared_slot();
}

void KSMediaEnvironment::setShared(std::shared_ptr<const KSMediaEnvironment> environment) {
  std::lock_guard lock(shared_mutex());
  shared_slot() = std::move(environment);
}

std::shared_ptr<const KSMediaEnvironment> KSMediaEnvironment::orShared(
    std::shared_ptr<const KSMediaEnvironment> environment) {
  if (environment) return environment;
  if (auto env = shared()) return env;
  // Callers therefore get an object in every case, if need be one with nothing set.
  return std::make_shared<const KSMediaEnvironment>();
}

void KSMediaTokenListener::OnComplete(int32_t code, const std::string& text) {
  if (answer_) answer_(code, text);
  // The listener must come from new and be answered once; no member may be touched after this.
  delete this;
}
