/*
 * Keeps settings as one JSON object in memory, guarded by a mutex, and mirrors it to a file.
 * Loading replaces the whole object. Readers copy a value out under the lock and convert the copy
 * afterwards. The typed setters and remove() go through set_object(), which changes the object and
 * rewrites the complete file before it releases the lock.
 */
#include "platform/base/user_defaults.h"

#include <map>
#include <memory>

#include "platform/base/container.h"
#include "platform/base/json_text.h"
#include "platform/base/log.h"
#include "platform/base/record.h"

namespace base {

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  std::lock_guard lock(mu_);
  load_locked();
}

// The path is worked out on each call, so a changed container root gets a store of its own, while
// references handed out earlier stay valid because entries are not erased. Creating the store
// under the map's lock keeps two threads from making two stores for one file, which would
// overwrite each other's keys.
UserDefaults& UserDefaults::standard() {
  // Never destroyed: work on the global queues may still read them while the process exits.
  static auto* mu = new std::mutex;
  static auto* by_file = new std::map<std::filesystem::path, std::unique_ptr<UserDefaults>>;
  std::filesystem::path file = Container::preferences() / kFileName;
  std::lock_guard lock(*mu);
  auto& slot = (*by_file)[file];
  if (!slot) slot = std::make_unique<UserDefaults>(file);
  return *slot;
}

void UserDefaults::load_locked() {
  // Emptied first, so that each early return leaves an empty store. On reload() this also drops
  // values whose write had failed.
  values_ = Json::object();
  auto bytes = Container::read_file(file_);
  if (!bytes.ok()) {
    if (bytes.error().code != kIoNotFound) {
      log_warning("defaults", "cannot read: " + bytes.error().message);
    }
    return;
  }
  Json parsed = parse_json(*bytes);
  // Valid JSON of another kind, such as [1], counts as damaged too, since keys need an object.
  if (parsed.is_object()) {
    values_ = std::move(parsed);
    return;
  }
  std::filesystem::path aside = file_;
  aside += ".damaged";
  std::error_code ec;
  // Moved away because the next setter would otherwise write over it. An earlier file of that name
  // is replaced.
  std::filesystem::rename(file_, aside, ec);
  log_warning("defaults", "damaged settings file moved to " + aside.string());
}

void UserDefaults::reload() {
  std::lock_guard lock(mu_);
  load_locked();
}

// Needs mu_ held, so that files are written in the order of the changes and an older state cannot
// land last.
Status UserDefaults::write_locked() {
  Status s = Container::write_file_atomically(file_, base::json_text(values_, 2) + "\n");
  if (!s.ok()) log_warning("defaults", "write failed: " + s.error().message);
  return s;
}

std::optional<Json> UserDefaults::object(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return record_internal::number_text(*v);
  return std::nullopt;
}

// A stored 0, a missing key and a value that does not convert all read as 0; contains() tells
// whether the key is there.
int64_t UserDefaults::integer(std::string_view key) const {
  auto v = object(key);
  int64_t n = 0;
  if (v && record_internal::to_int64(*v, n)) return n;
  return 0;
}

double UserDefaults::real(std::string_view key) const {
  auto v = object(key);
  double d = 0;
  if (v && record_internal::to_double(*v, d)) return d;
  return 0;
}

bool UserDefaults::boolean(std::string_view key) const {
  auto v = object(key);
  if (!v) return false;
  // Text follows the rules of bool_value(); other kinds count as true when they convert to a
  // number other than 0.
  if (v->is_string()) return bool_value(v->get_ref<const std::string&>());
  double d = 0;
  return record_internal::to_double(*v, d) && d != 0;
}

bool UserDefaults::contains(std::string_view key) const {
  std::lock_guard lock(mu_);
  return values_.contains(key);
}

Json UserDefaults::dictionary() const {
  std::lock_guard lock(mu_);
  return values_;
}

Status UserDefaults::set_object(std::string_view key, Json value) {
  if (key.empty()) return {};
  std::lock_guard lock(mu_);
  if (value.is_null()) {
    // Removing a key that is not there succeeds without touching the file.
    if (values_.erase(std::string(key)) == 0) return {};
  } else {
    values_[std::string(key)] = std::move(value);
  }
  // The whole store is written, so a later successful write also carries values whose own write
  // failed.
  return write_locked();
}

Status UserDefaults::set_string(std::string_view key, std::string_view value) {
  return set_object(key, Json(std::string(value)));
}
Status UserDefaults::set_integer(std::string_view key, int64_t value) {
  return set_object(key, Json(value));
}
Status UserDefaults::set_double(std::string_view key, double value) {
  return set_object(key, Json(value));
}
Status UserDefaults::set_bool(std::string_view key, bool value) {
  return set_object(key, Json(value));
}
// The nullptr becomes a JSON null, which set_object() takes as a removal.
Status UserDefaults::remove(std::string_view key) { return set_object(key, nullptr); }

}  // namespace base
