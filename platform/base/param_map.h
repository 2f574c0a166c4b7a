// An insertion-ordered map from text keys to Json values: request parameters, log entry fields
// and anything else whose serialised form (and so a cache key built from it) depends on order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/json.h"

namespace base {

class ParamMap {
 public:
  using Entry = std::pair<std::string, Json>;
  using const_iterator = std::vector<Entry>::const_iterator;

  ParamMap() = default;
  ParamMap(std::initializer_list<Entry> entries);

  // A new key is appended; an existing key keeps its position and takes the new value.
  void set(std::string_view key, Json value);
  // The value under `key`, or nullptr.
  const Json* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Removes the key; later keys keep their relative order.
  bool erase(std::string_view key);
  void clear() { entries_.clear(); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::vector<std::string> keys() const;

  // Compact JSON object text with the keys in insertion order.
  std::string dump() const;
  // An ordered JSON object (keeps order when nested in other ordered values).
  nlohmann::ordered_json to_ordered_json() const;
  // A plain Json object (its keys sorted, as every base::Json object).
  Json to_json() const;
  // The members of a Json object in the object's own (sorted) order; anything else gives empty.
  static ParamMap from_json(const Json& object);

  friend bool operator==(const ParamMap& a, const ParamMap& b) { return a.entries_ == b.entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace base
