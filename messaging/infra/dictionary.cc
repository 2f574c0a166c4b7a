/*
 * Looks up fields of a JSON map and reports a field of an unsuitable kind as missing. Both
 * initWithDictionary and setDictionary admit only maps, which lets the readers search without
 * checking the kind first.
 */
#include "messaging/infra/dictionary.h"

#include "platform/base/json_text.h"

std::optional<KSDictionary> KSDictionary::initWithDictionary(
    const std::optional<base::Json>& value) {
  if (!value || !value->is_object()) return std::nullopt;
  return KSDictionary(*value);
}

std::optional<base::Json> KSDictionary::objectForKey(std::string_view key) const {
  auto it = dictionary_.find(key);
  if (it == dictionary_.end()) return std::nullopt;
  // A stored JSON null is returned as a value, unlike a missing key.
  return *it;
}

std::optional<std::string> KSDictionary::stringObjectForKey(std::string_view key) const {
  auto it = dictionary_.find(key);
  if (it == dictionary_.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object()) return base::json_text(*it);
  return std::nullopt;
}

std::optional<base::Json> KSDictionary::numberObjectForKey(std::string_view key) const {
  auto it = dictionary_.find(key);
  if (it == dictionary_.end()) return std::nullopt;
  // The value keeps its kind: true comes back as true, not as 1.
  if (it->is_number() || it->is_boolean()) return *it;
  return std::nullopt;
}

void KSDictionary::setDictionary(base::Json value) {
  if (value.is_object()) dictionary_ = std::move(value);
}
