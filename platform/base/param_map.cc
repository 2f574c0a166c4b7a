/*
 * Keeps parameters as a vector of key and value pairs, searched from the front, so that insertion
 * order survives into the serialised text. Keys stay unique because the constructor adds through
 * set; from_json can append directly, since a Json object holds each key once.
 */
#include "platform/base/param_map.h"

#include "platform/base/json_text.h"

#include <algorithm>

namespace base {

ParamMap::ParamMap(std::initializer_list<Entry> entries) {
  // A key repeated in the list keeps its first position and takes its last value.
  for (const auto& [k, v] : entries) set(k, v);
}

void ParamMap::set(std::string_view key, Json value) {
  for (auto& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::string(key), std::move(value));
}

const Json* ParamMap::find(std::string_view key) const {
  for (const auto& e : entries_) {
    // The pointer leads into the vector, so a later set that appends, or an erase, can leave it
    // dangling.
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

bool ParamMap::erase(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::vector<std::string> ParamMap::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

nlohmann::ordered_json ParamMap::to_ordered_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The value crosses into the ordered type as text that is parsed again.
  for (const auto& [k, v] : entries_) out[k] = nlohmann::ordered_json::parse(base::json_text(v));
  return out;
}

std::string ParamMap::dump() const {
  // Values are dumped one by one so that only the top level needs an ordered container.
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : entries_) {
    if (!first) out.push_back(',');
    first = false;
    // Wrapping the key as Json gets it quoted and escaped by the same routine as the values.
    out += base::json_text(Json(k));
    out.push_back(':');
    out += base::json_text(v);
  }
  out.push_back('}');
  return out;
}

Json ParamMap::to_json() const {
  Json out = Json::object();
  for (const auto& [k, v] : entries_) out[k] = v;
  return out;
}

ParamMap ParamMap::from_json(const Json& object) {
  ParamMap out;
  if (!object.is_object()) return out;
  for (const auto& [k, v] : object.items()) out.entries_.emplace_back(k, v);
  return out;
}

}  // namespace base
