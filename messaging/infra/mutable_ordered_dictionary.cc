/*
 * Keeps keys and values in two parallel vectors, where one index names a pair, and finds a key by
 * linear search.
 */
#include "messaging/infra/mutable_ordered_dictionary.h"

#include "platform/base/json_text.h"

#include <algorithm>

std::optional<KSMutableOrderedDictionary::OrderedJson> KSMutableOrderedDictionary::objectForKey(
    std::string_view key) const {
  auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it == keys_.end()) return std::nullopt;
  return values_[static_cast<size_t>(it - keys_.begin())];
}

void KSMutableOrderedDictionary::setObject(std::optional<OrderedJson> value, std::string_view key) {
  if (!value) return;
  auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it != keys_.end()) {
    values_[static_cast<size_t>(it - keys_.begin())] = std::move(*value);
    return;
  }
  // Both vectors grow together, so that equal indexes keep belonging to the same pair.
  keys_.emplace_back(key);
  values_.push_back(std::move(*value));
}

KSMutableOrderedDictionary::OrderedJson KSMutableOrderedDictionary::toOrderedJson() const {
  OrderedJson out = OrderedJson::object();
  // Keys are unique, so each assignment appends a new member and the output keeps insertion order.
  for (size_t i = 0; i < keys_.size(); ++i) out[keys_[i]] = values_[i];
  return out;
}

std::string KSMutableOrderedDictionary::toJSONString() const {
  return base::json_text(toOrderedJson());
}
