// The shapes in which the store runs its statements — one step, every row, one row or none, one
// integer, one statement per batch element — each preparing, binding, stepping and finalizing
// the same way; and "?,?,?" lists for bound IN(...) sets and the LIKE pattern of a keyword search.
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

// The conversation category of a group.
inline constexpr int32_t kCategoryGroup = 3;

// Bound values per statement when a list is split: well below SQLite's variable limit.
constexpr size_t kMaxBoundValues = 500;

using Statement = CMessageStore::Statement;

// Binds nothing, for statements without parameters.
inline constexpr auto kNoBind = [](Statement&) {};

// The code of a statement that could not be prepared: -1 when the store is closed or the text
// holds no statement, else SQLite's prepare code.
inline int PrepareFailure(int code) { return code == SQLITE_OK ? -1 : code; }

// Failures that say nothing about the file itself: the next Open may well succeed, so the file
// stays where it is.
inline bool IsPassingFailure(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

// The *Locked forms need the caller's CMessageStore::Lock; the others take it themselves.

// Prepares `sql` and lets `bind` bind it; an empty statement, with `*code` the prepare failure,
// when it cannot be prepared.
template <typename Bind>
Statement PrepareBound(CMessageStore& store, const char* sql, Bind&& bind, int* code) {
  Statement stmt = store.Prepare(sql, code);
  if (stmt) {
    bind(stmt);
  } else {
    *code = PrepareFailure(*code);
  }
  return stmt;
}

// Prepares `sql`, lets `bind` bind it, steps it once and returns the step code (SQLITE_DONE for
// a completed write), or the prepare failure.
template <typename Bind>
int StepLocked(CMessageStore& store, const char* sql, Bind&& bind) {
  int code = 0;
  Statement stmt = PrepareBound(store, sql, bind, &code);
  return stmt ? stmt.Step() : code;
}

template <typename Bind>
int StepOnce(CMessageStore& store, const char* sql, Bind&& bind) {
  CMessageStore::Lock lock(store);
  return StepLocked(store, sql, bind);
}

// Like StepOnce but calls `row` for every result row. Returns SQLITE_DONE when every row was
// read, else the failing code.
template <typename Bind, typename Row>
int ReadRows(CMessageStore& store, const char* sql, Bind&& bind, Row&& row) {
  CMessageStore::Lock lock(store);
  int code = 0;
  Statement stmt = PrepareBound(store, sql, bind, &code);
  if (!stmt) return code;
  while ((code = stmt.Step()) == SQLITE_ROW) row(static_cast<const Statement&>(stmt));
  return code;
}

// One row or none: steps once and calls `row` when that yields a row. SQLITE_ROW when a row was
// read, SQLITE_DONE when there was none, else the failing code.
template <typename Bind, typename Row>
int ReadFirstRowLocked(CMessageStore& store, const char* sql, Bind&& bind, Row&& row) {
  int code = 0;
  Statement stmt = PrepareBound(store, sql, bind, &code);
  if (!stmt) return code;
  code = stmt.Step();
  if (code == SQLITE_ROW) row(static_cast<const Statement&>(stmt));
  return code;
}

template <typename Bind, typename Row>
int ReadFirstRow(CMessageStore& store, const char* sql, Bind&& bind, Row&& row) {
  CMessageStore::Lock lock(store);
  return ReadFirstRowLocked(store, sql, bind, row);
}

// The first column of the first row into `*value` (left as it is when there is no row or the
// statement fails, and when `value` is null). Codes as ReadFirstRow.
template <typename T, typename Bind>
int ReadIntLocked(CMessageStore& store, const char* sql, Bind&& bind, T* value) {
  return ReadFirstRowLocked(store, sql, bind, [&](const Statement& s) {
    if (value) *value = static_cast<T>(s.ColumnInt(0));
  });
}

template <typename T, typename Bind>
int ReadInt(CMessageStore& store, const char* sql, Bind&& bind, T* value) {
  CMessageStore::Lock lock(store);
  return ReadIntLocked(store, sql, bind, value);
}

// Whether the statement yields a row; a failing statement yields none.
template <typename Bind>
bool HasRow(CMessageStore& store, const char* sql, Bind&& bind) {
  return ReadFirstRow(store, sql, bind, [](const Statement&) {}) == SQLITE_ROW;
}

// One statement prepared once, for a caller that needs the lock beyond the step (the row id of
// an insert) or runs it again for each element of a batch. Lives under the caller's Lock.
class PreparedStatement {
 public:
  PreparedStatement(CMessageStore& store, const char* sql) : stmt_(store.Prepare(sql, &code_)) {}

  explicit operator bool() const { return static_cast<bool>(stmt_); }
  // The prepare failure (see PrepareFailure); meaningful only when the statement is empty.
  int prepare_failure() const { return PrepareFailure(code_); }

  // Resets the statement, lets `bind` bind it and steps it once; the step code.
  template <typename Bind>
  int Run(Bind&& bind) {
    stmt_.Reset();
    bind(stmt_);
    return stmt_.Step();
  }
  const Statement& statement() const { return stmt_; }

 private:
  int code_ = 0;
  Statement stmt_;
};

// Takes every item of a batch.
inline constexpr auto kEveryItem = [](const auto&) { return true; };

// Runs `sql` for each item that `take(item)` accepts, under one hold of the store lock:
// `bind(stmt, item)` binds it, then `result(stmt, item, code)` gets the step code. SQLITE_OK once
// every item was visited, else the prepare failure (and no item was visited).
template <typename Items, typename Take, typename Bind, typename Result>
int StepEach(CMessageStore& store, const char* sql, Items& items, Take&& take, Bind&& bind,
             Result&& result) {
  CMessageStore::Lock lock(store);
  PreparedStatement batch(store, sql);
  if (!batch) return batch.prepare_failure();
  for (auto& item : items) {
    if (!take(item)) continue;
    const int code = batch.Run([&](Statement& s) { bind(s, item); });
    result(batch.statement(), item, code);
  }
  return SQLITE_OK;
}

// Binds an id (a conversation's target, a group's or a user's id) to parameter `first` and its
// conversation type to the next one.
inline void BindConversation(Statement& s, int first, const std::string& id, int32_t category) {
  s.BindText(first, std::string_view(id));
  s.BindInt(first + 1, category);
}

inline bool Done(int code) { return code == SQLITE_DONE; }
inline bool Found(int code) { return code == SQLITE_ROW; }
// The statement ran to its end or to a row: a read that found a row or none.
inline bool Ran(int code) { return code == SQLITE_ROW || code == SQLITE_DONE; }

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
