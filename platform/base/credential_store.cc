/*
 * Keeps the whole store in memory as nested JSON, reads it from disk once in the constructor, and
 * rewrites the complete file when an item is set or removed. get() answers from memory alone, so a
 * change another object makes to the same file stays unseen; standard() therefore hands out one
 * shared instance per path. The _locked methods expect their caller to hold mu_.
 */
#include "platform/base/credential_store.h"

#include <sys/stat.h>

#include <map>
#include <memory>

#include "platform/base/container.h"
#include "platform/base/json_text.h"
#include "platform/base/log.h"

namespace base {
namespace {

constexpr mode_t kFileMode = 0600;

}  // namespace

CredentialStore::CredentialStore(std::filesystem::path file) : file_(std::move(file)) {
  std::lock_guard lock(mu_);
  load_locked();
}

CredentialStore& CredentialStore::standard() {
  // Never destroyed: work on the global queues may still read them while the process exits.
  static auto* mu = new std::mutex;
  static auto* by_file = new std::map<std::filesystem::path, std::unique_ptr<CredentialStore>>;
  std::filesystem::path file = Container::library() / "Keychains" / kFileName;
  std::lock_guard lock(*mu);
  // Keyed by path, so a new container root gets its own store; entries are not removed, so
  // references returned earlier stay valid.
  auto& slot = (*by_file)[file];
  if (!slot) slot = std::make_unique<CredentialStore>(file);
  return *slot;
}

void CredentialStore::load_locked() {
  items_ = Json::object();
  struct stat st {};
  // Tests the group and other bits: 0644 & 0077 is 044, so such a file is narrowed before its
  // content is read.
  if (::stat(file_.c_str(), &st) == 0 && (st.st_mode & 0077) != 0) {
    ::chmod(file_.c_str(), kFileMode);
    log_warning("credentials", "store was readable by others; narrowed to owner only");
  }
  auto bytes = Container::read_file(file_);
  if (!bytes.ok()) {
    // A missing file is the normal first start and stays silent.
    if (bytes.error().code != kIoNotFound) {
      log_warning("credentials", "cannot read: " + bytes.error().message);
    }
    return;
  }
  Json parsed = parse_json(*bytes);
  if (parsed.is_object()) {
    items_ = std::move(parsed);
  } else {
    log_warning("credentials", "store file is damaged; starting empty");
  }
}

Status CredentialStore::write_locked() {
  std::filesystem::path dir = file_.parent_path();
  if (Status s = Container::create_directories(dir); !s.ok()) return s;
  ::chmod(dir.c_str(), 0700);
  Status s = Container::write_file_atomically(file_, base::json_text(items_), kFileMode);
  if (!s.ok()) log_warning("credentials", "write failed: " + s.error().message);
  return s;
}

std::optional<std::string> CredentialStore::get(std::string_view service,
                                                std::string_view account) const {
  std::lock_guard lock(mu_);
  auto svc = items_.find(service);
  if (svc == items_.end() || !svc->is_object()) return std::nullopt;
  auto it = svc->find(account);
  if (it == svc->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Status CredentialStore::set(std::string_view service, std::string_view account,
                            std::string_view secret) {
  std::lock_guard lock(mu_);
  // operator[] adds the service when it is absent; a value of another type, as a damaged file may
  // hold, is replaced by an object.
  Json& svc = items_[std::string(service)];
  if (!svc.is_object()) svc = Json::object();
  svc[std::string(account)] = std::string(secret);
  return write_locked();
}

Status CredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  auto svc = items_.find(service);
  // The erase happens inside the condition; when it removes nothing, the file is not rewritten.
  if (svc == items_.end() || !svc->is_object() || svc->erase(std::string(account)) == 0) {
    return {};
  }
  if (svc->empty()) items_.erase(svc);
  return write_locked();
}

}  // namespace base
