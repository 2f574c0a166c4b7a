// KSTSMutableDictionary: a text-keyed map that several threads may use at once. Every operation
// holds one recursive lock; lock()/unlock() let a caller make several operations (or a walk over
// the keys) atomic, and the operations it calls meanwhile do not block it.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

template <class V = base::Json>
class KSTSMutableDictionary {
 public:
  KSTSMutableDictionary() = default;
  // The capacity is a hint only; the ordered map has no use for it.
  explicit KSTSMutableDictionary(size_t /*capacity*/) {}
  // The pairs whose key and value are both present; of equal keys the first stays.
  KSTSMutableDictionary(const std::vector<std::optional<V>>& values,
                        const std::vector<std::optional<std::string>>& keys, size_t count) {
    for (size_t i = 0; i < count && i < values.size() && i < keys.size(); ++i) {
      if (!values[i] || !keys[i]) continue;
      dictionary_.try_emplace(*keys[i], *values[i]);
    }
  }
  KSTSMutableDictionary(const KSTSMutableDictionary&) = delete;
  KSTSMutableDictionary& operator=(const KSTSMutableDictionary&) = delete;

  size_t count() const {
    std::lock_guard guard(safe_lock_);
    return dictionary_.size();
  }

  std::optional<V> objectForKey(std::optional<std::string_view> key) const {
    if (!key) return std::nullopt;
    std::lock_guard guard(safe_lock_);
    auto it = dictionary_.find(*key);
    if (it == dictionary_.end()) return std::nullopt;
    return it->second;
  }

  // The keys at the moment of the call; hold lock() around the walk when others may write.
  std::vector<std::string> keyEnumerator() const {
    std::lock_guard guard(safe_lock_);
    std::vector<std::string> keys;
    keys.reserve(dictionary_.size());
    for (const auto& [k, v] : dictionary_) keys.push_back(k);
    return keys;
  }

  void setObject(std::optional<V> value, std::optional<std::string_view> key) {
    if (!value || !key) return;
    std::lock_guard guard(safe_lock_);
    dictionary_.insert_or_assign(std::string(*key), std::move(*value));
  }

  void removeObjectForKey(std::optional<std::string_view> key) {
    if (!key) return;
    std::lock_guard guard(safe_lock_);
    auto it = dictionary_.find(*key);
    if (it != dictionary_.end()) dictionary_.erase(it);
  }

  void removeAllObjects() {
    std::lock_guard guard(safe_lock_);
    dictionary_.clear();
  }

  void lock() const { safe_lock_.lock(); }
  void unlock() const { safe_lock_.unlock(); }

 private:
  mutable std::recursive_mutex safe_lock_;
  std::map<std::string, V, std::less<>> dictionary_;
};
