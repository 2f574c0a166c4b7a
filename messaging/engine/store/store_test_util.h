// Helpers for the store's tests: a temporary folder per test and a second raw SQLite
// connection that reads the file as a peer would.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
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

using LogCapture = testkit::ProtocolLogCapture;

}  // namespace KeshCloud::testing
