// A prepared SQLite statement for the API server's state, shared by its route families.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace testkit {

// Failures of this thread to read or write the state (a full disk, an I/O error, a lock that
// was never freed; not a refused constraint, which routes use as an answer), counted so that
// the request being answered reports them (ApiServer's handlers) instead of what its route made
// of a row it could not read or a write that did not happen.
inline uint64_t& state_failures() {
  thread_local uint64_t failures = 0;
  return failures;
}
inline void note_state_failure(sqlite3* db, int code) {
  ++state_failures();
  std::fprintf(stderr, "api server: the state failed: %s\n",
               db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}
// Runs `sql`, noting a failure.
inline bool exec_state(sqlite3* db, const char* sql) {
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) note_state_failure(db, code);
  return code == SQLITE_OK;
}

// One prepared statement with bound values; finalised when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (const int code = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); code != SQLITE_OK) {
      note_state_failure(db, code);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& bind_blob(int index, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Binds NULL for an empty text (absent optional columns under a UNIQUE constraint).
  Statement& bind_or_null(int index, const std::string& text) {
    if (text.empty()) {
      sqlite3_bind_null(stmt_, index);
      return *this;
    }
    return bind(index, text);
  }
  bool step() { return advance() == SQLITE_ROW; }
  bool run() { return advance() == SQLITE_DONE; }
  std::string text(int column) const {
    const unsigned char* t = sqlite3_column_text(stmt_, column);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  }
  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string blob(int column) const {
    const void* b = sqlite3_column_blob(stmt_, column);
    return b ? std::string(static_cast<const char*>(b), sqlite3_column_bytes(stmt_, column))
             : std::string();
  }

 private:
  int advance() {
    if (stmt_ == nullptr) return SQLITE_MISUSE;
    const int code = sqlite3_step(stmt_);
    if (code != SQLITE_ROW && code != SQLITE_DONE && (code & 0xff) != SQLITE_CONSTRAINT) {
      note_state_failure(db_, code);
    }
    return code;
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE, then COMMIT only when no statement of this thread failed on the state in
// between: a failed step rolls back the whole (as does going without commit()).
class Transaction {
 public:
  explicit Transaction(sqlite3* db)
      : db_(db), failures_(state_failures()), open_(exec_state(db, "BEGIN IMMEDIATE")) {}
  ~Transaction() {
    if (open_ && !sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool commit() {
    if (!open_ || state_failures() != failures_) return false;
    if (!exec_state(db_, "COMMIT")) return false;
    open_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  uint64_t failures_;
  bool open_;
};

}  // namespace testkit
