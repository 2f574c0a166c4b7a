// A journal of JSON lines that a loopback server leaves in its state folder, bounded as the log
// files are (KeptFiles): lines go to the journal's file until it holds `segment_bytes`; it is then
// kept beside it as "<stem>.<n><ext>" (navigation.jsonl → navigation.12.jsonl) and a new one
// begun, and past `total_bytes` the oldest kept segments are deleted. Lines from several threads
// stay whole; a line that cannot be written is lost, never the server's answer.
//   testkit::JsonJournal journal({.file = state / "navigation.jsonl"});
//   journal.append({{"status", 200}});
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/base/json.h"
#include "testkit/logs/kept_files.h"

namespace testkit {

class JsonJournal {
 public:
  struct Options {
    std::filesystem::path file;
    // The journal's files together, and the size at which the current file is kept and a new
    // one begun (at most half the total).
    uint64_t total_bytes = uint64_t{8} << 20;
    uint64_t segment_bytes = uint64_t{1} << 20;
  };

  explicit JsonJournal(Options options);
  ~JsonJournal();
  JsonJournal(const JsonJournal&) = delete;
  JsonJournal& operator=(const JsonJournal&) = delete;

  // Appends `line` as one line of JSON; false when it could not be written.
  bool append(const base::Json& line);
  // The kept segments, oldest first, then the current file.
  std::vector<std::filesystem::path> files() const;
  // Bytes the journal's files take on disk (each at least a block).
  uint64_t bytes() const;

 private:
  // "<stem>.<n><ext>" beside the file.
  std::filesystem::path segment(uint64_t n) const;
  // Keeps the current file as the next segment and deletes the oldest past the total.
  void rotate_locked();

  Options options_;
  mutable std::mutex mu_;
  KeptFiles kept_;
  uint64_t next_segment_ = 1;
  uint64_t current_bytes_ = 0;
  int fd_ = -1;
};

}  // namespace testkit
