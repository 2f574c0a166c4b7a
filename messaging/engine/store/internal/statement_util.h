// Small helpers the store's query files share: running one bound statement under the store lock,
// reading its rows, building "?,?,?" lists for bound IN(...) sets, and the LIKE pattern of a
// keyword search. Every value still goes in as a bound parameter.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_util.h"

namespace KeshCloud::store_internal {

// Bound values per statement when a list is split: well below SQLite's variable limit.
constexpr size_t kMaxBoundValues = 500;

// Prepares `sql` under the store lock, lets `bind` bind it, steps it once and returns the step
// code (SQLITE_DONE for a completed write); -1 when the store is closed, else the prepare code.
template <typename Bind>
int StepOnce(CMessageStore& store, const char* sql, Bind&& bind) {
  CMessageStore::Lock lock(store);
  int code = 0;
  CMessageStore::Statement stmt = store.Prepare(sql, &code);
  if (!stmt) return code == SQLITE_OK ? -1 : code;
  bind(stmt);
  return stmt.Step();
}

// Like StepOnce but calls `row` for every result row. Returns SQLITE_DONE when every row was
// read, else the failing code.
template <typename Bind, typename Row>
int ReadRows(CMessageStore& store, const char* sql, Bind&& bind, Row&& row) {
  CMessageStore::Lock lock(store);
  int code = 0;
  CMessageStore::Statement stmt = store.Prepare(sql, &code);
  if (!stmt) return code == SQLITE_OK ? -1 : code;
  bind(stmt);
  while ((code = stmt.Step()) == SQLITE_ROW) row(stmt);
  return code;
}

inline bool Done(int code) { return code == SQLITE_DONE; }

// "?,?,?" with `n` placeholders (empty for 0, which SQLite accepts as an empty IN set).
inline std::string Placeholders(size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    out.push_back('?');
  }
  return out;
}

// The conversation types that take part in a type filter: 1 to 99.
inline std::vector<int32_t> KeptCategories(const std::vector<int32_t>& categories) {
  std::vector<int32_t> kept;
  for (int32_t c : categories) {
    if (c > 0 && c < 100) kept.push_back(c);
  }
  return kept;
}

// The id list as a JSON array of integers, for "IN (SELECT value FROM json_each(?))": one bound
// parameter whatever the list's length. Ids of 0 or less are left out.
inline std::string JsonIdArray(const std::vector<int64_t>& ids) {
  std::string out = "[";
  bool first = true;
  for (int64_t id : ids) {
    if (id <= 0) continue;
    if (!first) out.push_back(',');
    first = false;
    out += std::to_string(id);
  }
  out.push_back(']');
  return out;
}

// The bound LIKE pattern that finds `keyword` anywhere, for "LIKE ? ESCAPE '/'".
inline std::string ContainsPattern(const std::string& keyword) {
  std::string pattern = "%";
  pattern += EscapeLike(keyword, nullptr);
  pattern += '%';
  return pattern;
}

}  // namespace KeshCloud::store_internal
