// KSDictionary: a read-only view on a map decoded from JSON with typed readers, so that a field
// of the wrong kind reads as missing instead of as a wrong value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/json.h"

class KSDictionary {
 public:
  // A view when `value` is a map; nothing for a missing value or any other kind.
  static std::optional<KSDictionary> initWithDictionary(const std::optional<base::Json>& value);

  std::optional<base::Json> objectForKey(std::string_view key) const;
  // Text as it is, a map as its compact JSON text; nothing for other kinds (numbers included).
  std::optional<std::string> stringObjectForKey(std::string_view key) const;
  // Numbers and booleans; nothing otherwise.
  std::optional<base::Json> numberObjectForKey(std::string_view key) const;

  const base::Json& dictionary() const { return dictionary_; }
  // Ignored when `value` is not a map, so the view always wraps a map.
  void setDictionary(base::Json value);

 private:
  explicit KSDictionary(base::Json value) : dictionary_(std::move(value)) {}
  base::Json dictionary_;
};
