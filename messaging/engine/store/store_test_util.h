// Helpers for the store's tests: a temporary folder per test, a second raw SQLite connection
// that reads the file as a peer would, and failures provoked on the store's own connection.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/container.h"
#include "testkit/fake_channel/protocol_log_capture.h"

namespace KeshCloud::testing {

class TempFolder {
 public:
  // Ends with "/", as the store expects.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  base::TempDir dir_;
  const std::string path_ = dir_.path().string() + "/";
};

// A raw connection to a store file, for building fixtures and for checking what was written.
class RawDb {
 public:
  explicit RawDb(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs statements separated by ";"; returns SQLite's error text, empty on success.
  std::string Exec(const std::string& sql) {
    char* error = nullptr;
    std::string result;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      result = error ? error : "failed";
    }
    sqlite3_free(error);
    return result;
  }

  // The first column of every row, as text ("NULL" for SQL NULL).
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      out.push_back("error: " + std::string(sqlite3_errmsg(db_)));
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string Text(const std::string& sql) {
    std::vector<std::string> rows = Column(sql);
    return rows.empty() ? "<none>" : rows.front();
  }
  long long Int(const std::string& sql) { return std::stoll(Text(sql)); }

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// While it lives, statements of `db` that read `table`.`column` cannot be prepared (SQLITE_AUTH),
// as a damaged schema would refuse them; every other statement runs.
class ReadDenied {
 public:
  ReadDenied(sqlite3* db, std::string table, std::string column)
      : db_(db), table_(std::move(table)), column_(std::move(column)) {
    sqlite3_set_authorizer(db_, &ReadDenied::Authorize, this);
  }
  ~ReadDenied() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
  ReadDenied(const ReadDenied&) = delete;
  ReadDenied& operator=(const ReadDenied&) = delete;

 private:
  static int Authorize(void* self, int action, const char* table, const char* column, const char*,
                       const char*) {
    auto* me = static_cast<ReadDenied*>(self);
    const bool denied =
        action == SQLITE_READ && table && column && me->table_ == table && me->column_ == column;
    return denied ? SQLITE_DENY : SQLITE_OK;
  }
  sqlite3* db_;
  std::string table_;
  std::string column_;
};

// While it lives, every statement of `db` prepares but its steps are interrupted
// (SQLITE_INTERRUPT), as an I/O error part-way through would stop them.
class StepsInterrupted {
 public:
  explicit StepsInterrupted(sqlite3* db) : db_(db) {
    sqlite3_progress_handler(
        db_, 1, [](void*) { return 1; }, nullptr);
  }
  ~StepsInterrupted() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  StepsInterrupted(const StepsInterrupted&) = delete;
  StepsInterrupted& operator=(const StepsInterrupted&) = delete;

 private:
  sqlite3* db_;
};

using LogCapture = testkit::ProtocolLogCapture;

}  // namespace KeshCloud::testing
