/*
 * Writes and reads the JSON maps that archived objects are kept in. A writer starts from
 * archiveOf(), which stamps class and version, then adds its keys with the put functions or by
 * plain assignment. A reader comes only from open(), which checks that stamp first, so the getters
 * can count on root_ being an object.
 */
#include "messaging/model/coder.h"

#include <limits>

base::Json KSCoder::archiveOf(std::string_view className) {
  base::Json coder = base::Json::object();
  coder[kClassKey] = std::string(className);
  coder[kVersionKey] = kFormatVersion;
  return coder;
}

std::optional<std::string> KSCoder::classOf(const base::Json& coder) {
  if (!coder.is_object()) return std::nullopt;
  auto version = coder.find(kVersionKey);
  auto name = coder.find(kClassKey);
  if (version == coder.end() || !version->is_number_integer() ||
      version->get<int64_t>() != kFormatVersion || name == coder.end() || !name->is_string()) {
    return std::nullopt;
  }
  return name->get<std::string>();
}

std::optional<KSCoder> KSCoder::open(const base::Json& coder, std::string_view className) {
  auto name = classOf(coder);
  if (!name || *name != className) return std::nullopt;
  // The reader keeps a pointer to `coder`, not a copy, so the JSON must outlive it.
  return KSCoder(coder);
}

void KSCoder::putText(base::Json& coder, std::string_view key,
                      const std::optional<std::string>& value) {
  if (value) coder[std::string(key)] = *value;
}

void KSCoder::putTextList(base::Json& coder, std::string_view key,
                          const std::optional<std::vector<std::string>>& value) {
  if (value) coder[std::string(key)] = *value;
}

std::optional<std::string> KSCoder::text(std::string_view key) const {
  auto it = root_->find(key);
  if (it == root_->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::vector<std::string>> KSCoder::textList(std::string_view key) const {
  auto it = root_->find(key);
  if (it == root_->end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const base::Json& element : *it) {
    // One element of another kind voids the whole list: ["a", 7] reads as absent, not as ["a"].
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

int64_t KSCoder::integer(std::string_view key) const {
  auto it = root_->find(key);
  if (it == root_->end()) return 0;
  if (it->is_number_unsigned()) {
    // Unsigned numbers are handled before the signed case so that one too large for int64_t is
    // caught: 9223372036854775808 reads as 0, not as a negative number.
    const uint64_t u = it->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0
                                                                          : static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return 0;
}

uint64_t KSCoder::unsignedInteger(std::string_view key) const {
  auto it = root_->find(key);
  if (it == root_->end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  // -1 falls through to 0; converted without this check it would become 18446744073709551615.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<int64_t>();
  return 0;
}

bool KSCoder::boolean(std::string_view key) const {
  auto it = root_->find(key);
  return it != root_->end() && it->is_boolean() && it->get<bool>();
}

std::optional<base::Json> KSCoder::map(std::string_view key) const {
  auto it = root_->find(key);
  if (it == root_->end() || !it->is_object()) return std::nullopt;
  return *it;
}
