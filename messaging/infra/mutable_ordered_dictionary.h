// KSMutableOrderedDictionary: a text-keyed map that remembers insertion order, so that what is
// serialised from it (log entries) lists its keys in the order they were first set.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

class KSMutableOrderedDictionary {
 public:
  using OrderedJson = nlohmann::ordered_json;

  size_t count() const { return keys_.size(); }
  // The keys in insertion order.
  const std::vector<std::string>& keyEnumerator() const { return keys_; }
  std::optional<OrderedJson> objectForKey(std::string_view key) const;
  // A missing value does nothing; a new key is appended; an existing key keeps its position
  // and takes the new value. Plain base::Json values convert (their maps sorted by key).
  void setObject(std::optional<OrderedJson> value, std::string_view key);

  // The map as JSON in insertion order.
  OrderedJson toOrderedJson() const;
  // Compact UTF-8 JSON text; invalid UTF-8 in texts is replaced rather than failing.
  std::string toJSONString() const;

 private:
  std::vector<std::string> keys_;
  std::vector<OrderedJson> values_;
};
