/*
 * Appends JSON lines to one file and, when the next line would take it past the segment size,
 * renames it to a numbered segment and begins again. The constructor rebuilds its state from the
 * folder: segments found there go to kept_, numbering continues after the highest, and the current
 * file's size is taken over. append() opens the file when needed, so rotation only has to close
 * and rename it. kept_ accounts for the segments and current_bytes_ for the file being written,
 * both under mu_ once construction is done.
 */
#include "testkit/logs/json_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>

#include "platform/base/json_text.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kBlock = 4096;

uint64_t segment_size(const JsonJournal::Options& o) {
  // With a total of 32 KiB and segments of 20 KiB, half the total wins and the result is 16 KiB.
  return std::max<uint64_t>(1, std::min(o.segment_bytes, o.total_bytes / 2));
}

// The kept segments beside `file`, by number.
std::map<uint64_t, fs::path> segments_of(const fs::path& file) {
  std::map<uint64_t, fs::path> out;
  const std::string stem = file.stem().string() + ".";
  const std::string ext = file.extension().string();
  std::error_code ec;
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The length test rejects the journal's own file: "navigation.jsonl" matches both
    // "navigation." and ".jsonl" by sharing one dot, but has 16 characters where the two need 17.
    if (!name.starts_with(stem) || !name.ends_with(ext) ||
        name.size() <= stem.size() + ext.size()) {
      continue;
    }
    const std::string digits = name.substr(stem.size(), name.size() - stem.size() - ext.size());
    // Any number of 18 digits fits in uint64_t, so strtoull cannot overflow.
    if (digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    out.emplace(std::strtoull(digits.c_str(), nullptr, 10), entry.path());
  }
  return out;
}

}  // namespace

JsonJournal::JsonJournal(Options options)
    : options_(std::move(options)),
      // Room for the current file is kept out of what the segments may take.
      kept_({.total_bytes =
                 options_.total_bytes - std::min(options_.total_bytes, segment_size(options_)),
             .owner_bytes = options_.total_bytes,
             .file_floor_bytes = kBlock}) {
  const auto found = segments_of(options_.file);
  for (const auto& [n, path] : found) kept_.add(n, "", {path});
  if (!found.empty()) {
    next_segment_ = found.rbegin()->first + 1;
    // Trims at once, since this run may have a smaller total than the last.
    kept_.trim(found.rbegin()->first);
  }
  std::error_code ec;
  const uintmax_t size = fs::file_size(options_.file, ec);
  current_bytes_ = ec ? 0 : size;
  std::lock_guard lock(mu_);
  if (current_bytes_ >= segment_size(options_)) rotate_locked();
}

JsonJournal::~JsonJournal() {
  if (fd_ >= 0) close(fd_);
}

fs::path JsonJournal::segment(uint64_t n) const {
  fs::path out = options_.file;
  out.replace_filename(options_.file.stem().string() + "." + std::to_string(n) +
                       options_.file.extension().string());
  return out;
}

void JsonJournal::rotate_locked() {
  // An open descriptor would follow the renamed file, and later lines would land in the kept
  // segment.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  const fs::path kept = segment(next_segment_);
  std::error_code ec;
  fs::rename(options_.file, kept, ec);
  if (ec) {
    // A file that cannot be kept aside is begun again: the bound holds before the lines do.
    fs::resize_file(options_.file, 0, ec);
  } else {
    kept_.add(next_segment_, "", {kept});
    kept_.trim(next_segment_);
    ++next_segment_;
  }
  current_bytes_ = 0;
}

bool JsonJournal::append(const base::Json& line) {
  const std::string text = base::json_text(line) + "\n";
  std::lock_guard lock(mu_);
  // A line longer than a whole segment goes into an empty file, as rotating that would gain
  // nothing.
  if (current_bytes_ > 0 && current_bytes_ + text.size() > segment_size(options_)) {
    rotate_locked();
  }
  if (fd_ < 0) {
    fd_ = open(options_.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A line half written would spoil the next one: the file goes back to its last whole line.
      if (done > 0 && ftruncate(fd_, static_cast<off_t>(current_bytes_)) != 0) {
        // The partial line could not be cut off, so its bytes still count towards the size.
        current_bytes_ += done;
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  current_bytes_ += text.size();
  return true;
}

std::vector<fs::path> JsonJournal::files() const {
  std::lock_guard lock(mu_);
  std::vector<fs::path> out;
  // The map orders by number, so segment 9 comes before 10, unlike in a sort by name.
  for (const auto& [n, path] : segments_of(options_.file)) out.push_back(path);
  std::error_code ec;
  if (fs::exists(options_.file, ec)) out.push_back(options_.file);
  return out;
}

uint64_t JsonJournal::bytes() const {
  std::lock_guard lock(mu_);
  std::error_code ec;
  const bool current = fs::exists(options_.file, ec);
  return kept_.bytes() + (current ? std::max(current_bytes_, kBlock) : 0);
}

}  // namespace testkit
