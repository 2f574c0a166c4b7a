/*
 * Keeps files by name in one folder and, in a second, a small record naming the owner of a file
 * that belongs to a member. The disk is the source of truth: the constructor scans the files
 * folder to rebuild the byte counters, which live only in memory and are guarded by one mutex.
 * Uploads and server writes both settle the owner first and then go through a shared write step
 * that checks quotas, writes the record, writes the file and only then charges it. Files of nobody
 * are also indexed by source and age, so that older ones can be deleted to make room. Helpers
 * ending in "_locked" expect the mutex to be held, except in the constructor.
 */
#include "testkit/storage/owned_files.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/container.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

// Doubles as the existence test: a directory, a missing path or an unreadable size all give
// nullopt, so only regular files are ever counted or served.
std::optional<uint64_t> size_of(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

std::optional<std::string> read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

OwnedFiles::OwnedFiles(fs::path files, fs::path owners, FileQuotas quotas, ImpliedOwner implied)
    : files_(std::move(files)),
      owners_(std::move(owners)),
      quotas_(quotas),
      implied_(std::move(implied)) {
  std::error_code ec;
  fs::create_directories(files_, ec);
  if (!ec) fs::create_directories(owners_, ec);
  ok_ = !ec;
  std::vector<std::pair<fs::file_time_type, std::string>> anonymous;
  for (const auto& entry : fs::directory_iterator(files_, ec)) {
    const std::string name = entry.path().filename().string();
    auto size = size_of(entry.path());
    if (!size) continue;
    const std::string owner = owner_locked(name).value_or("");
    // Charged at the floor or more: with the default quotas a 100-byte file costs 4096, a
    // 5000-byte file 5000.
    add_locked(owner, charge(*size), 0);
    if (owner.empty()) {
      std::error_code time_error;
      anonymous.emplace_back(fs::last_write_time(entry.path(), time_error), name);
    }
  }
  // Files of nobody from before this start: their source is unknown, their age their order.
  std::sort(anonymous.begin(), anonymous.end());
  for (const auto& [time, name] : anonymous) {
    note_anonymous_locked(name, "", charge(size_of(files_ / name).value_or(0)));
  }
}

// Also applied to records read back from disk, so a record holding anything else, even a trailing
// newline, counts as no record.
bool OwnedFiles::valid_member(const std::string& member) {
  if (member.empty() || member.size() > 64) return false;
  return std::all_of(member.begin(), member.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The order decides: a valid record wins, then the implied owner, and only then does a stored file
// count as nobody's. The first two answer even when no file is stored, so such a name is already
// reserved for its member.
std::optional<std::string> OwnedFiles::owner_locked(const std::string& name) const {
  if (auto recorded = read_all(owners_ / name); recorded && valid_member(*recorded)) {
    return *recorded;
  }
  if (implied_) {
    if (std::string implied = implied_(name); !implied.empty()) return implied;
  }
  if (size_of(files_ / name)) return std::string();
  return std::nullopt;
}

std::optional<std::string> OwnedFiles::owner(const std::string& name) const {
  std::lock_guard lock(mu_);
  return owner_locked(name);
}

OwnedFiles::Write OwnedFiles::room_locked(const std::string& owner, uint64_t added,
                                          uint64_t freed) const {
  const auto it = used_.find(owner);
  // `freed` must already be part of what the owner is charged, as the arithmetic is unsigned. A
  // member at 250 MiB replacing a 10 MiB file with a 16 MiB one lands on 256 MiB, which still fits
  // the default quota.
  const uint64_t mine = (it == used_.end() ? 0 : it->second) - freed + added;
  if (owner.empty()) return mine <= quotas_.anonymous_bytes ? Write::kStored : Write::kFull;
  if (mine > quotas_.member_bytes) return Write::kFull;
  // With the defaults of 2048 MiB in total and 512 MiB in reserve, a member who would hold more
  // than 32 MiB is refused once all members would pass 1536 MiB; a smaller one may go on up to
  // 2048 MiB.
  const uint64_t all = members_used_ - freed + added;
  if (all > quotas_.total_bytes) return Write::kServerFull;
  // Past the small holdings a member stays out of the reserve.
  if (mine > quotas_.small_member_bytes && all + quotas_.reserve_bytes > quotas_.total_bytes) {
    return Write::kServerFull;
  }
  return Write::kStored;
}

// Keeps `members_used_` equal to the sum of the entries with a non-empty owner, so both must
// change together. An entry that reaches zero is erased.
void OwnedFiles::add_locked(const std::string& owner, uint64_t added, uint64_t freed) {
  uint64_t& mine = used_[owner];
  mine = mine - freed + added;
  if (!owner.empty()) members_used_ = members_used_ - freed + added;
  if (mine == 0) used_.erase(owner);
}

OwnedFiles::Write OwnedFiles::write_locked(const std::string& name, const std::string& bytes,
                                           const std::string& owner, bool record_owner,
                                           const std::string& source) {
  const uint64_t added = charge(bytes.size());
  if (owner.empty()) {
    // A file no share could hold makes no room.
    if (added > std::min(quotas_.anonymous_bytes, quotas_.anonymous_source_bytes)) {
      return Write::kFull;
    }
    const auto found = size_of(files_ / name);
    const uint64_t freed = found ? charge(*found) : 0;
    // Expired files go first, and only when the share is short; live ones are evicted after that,
    // and only as far as still needed.
    if (room_locked(owner, added, freed) != Write::kStored) drop_stale_anonymous_locked();
    make_anonymous_room_locked(name, source, added, freed);
  }
  // Measured again, because the sweep above may have deleted the very file being replaced.
  const auto found = size_of(files_ / name);
  const uint64_t freed = found ? charge(*found) : 0;
  if (const Write room = room_locked(owner, added, freed); room != Write::kStored) return room;
  if (owner.empty()) {
    const auto was = anonymous_.find(name);
    // The old charge offsets the new one only if it was booked to the same source; otherwise this
    // source pays in full.
    const uint64_t source_freed =
        was != anonymous_.end() && was->second.source == source ? was->second.charge : 0;
    if (source_bytes_[source] - source_freed + added > quotas_.anonymous_source_bytes) {
      // The lookup above creates an entry for an unknown source, so a zero one is removed before
      // refusing.
      if (source_bytes_[source] == 0) source_bytes_.erase(source);
      return Write::kFull;
    }
  }
  // The owner first: a file never stands unowned for a moment where a member's should.
  const bool new_record = record_owner && !read_all(owners_ / name);
  if (record_owner && !base::Container::write_file_atomically(owners_ / name, owner, 0600).ok()) {
    return Write::kFailed;
  }
  if (!base::Container::write_file_atomically(files_ / name, bytes, 0600).ok()) {
    std::error_code ec;
    // Only a record made by this call is undone; one that was there before still names the
    // rightful owner.
    if (new_record) fs::remove(owners_ / name, ec);
    return Write::kFailed;
  }
  add_locked(owner, added, freed);
  if (owner.empty()) {
    // Forgetting before noting prevents a double charge to the source and makes a rewritten file
    // the newest in the eviction order.
    forget_anonymous_locked(name);
    note_anonymous_locked(name, source, added);
  }
  return Write::kStored;
}

// The name must not be indexed already, or its old order and charge would linger under the source.
void OwnedFiles::note_anonymous_locked(const std::string& name, const std::string& source,
                                       uint64_t charged) {
  const uint64_t order = next_order_++;
  anonymous_[name] = Anonymous{source, charged, order};
  by_source_[source][order] = name;
  source_bytes_[source] += charged;
}

void OwnedFiles::forget_anonymous_locked(const std::string& name) {
  const auto it = anonymous_.find(name);
  if (it == anonymous_.end()) return;
  const Anonymous& a = it->second;
  auto& mine = by_source_[a.source];
  mine.erase(a.order);
  if (mine.empty()) by_source_.erase(a.source);
  source_bytes_[a.source] -= a.charge;
  if (source_bytes_[a.source] == 0) source_bytes_.erase(a.source);
  // Erased last, since `a` refers into this entry.
  anonymous_.erase(it);
}

void OwnedFiles::drop_anonymous_locked(const std::string& name) {
  std::error_code ec;
  const auto size = size_of(files_ / name);
  // The size is taken before the removal, and the charge is released only if the file really went.
  // The index entry goes either way, so the eviction loops cannot pick the same file forever.
  if (size && fs::remove(files_ / name, ec)) add_locked("", 0, charge(*size));
  forget_anonymous_locked(name);
}

void OwnedFiles::make_anonymous_room_locked(const std::string& name, const std::string& source,
                                            uint64_t added, uint64_t freed) {
  // The oldest file of `from` other than `name`, or "".
  const auto oldest = [&](const std::string& from) -> std::string {
    const auto it = by_source_.find(from);
    if (it == by_source_.end()) return "";
    for (const auto& [order, file] : it->second) {
      if (file != name) return file;
    }
    return "";
  };
  const auto was = anonymous_.find(name);
  const uint64_t source_freed =
      was != anonymous_.end() && was->second.source == source ? was->second.charge : 0;
  const auto source_after = [&] {
    const auto it = source_bytes_.find(source);
    return (it == source_bytes_.end() ? 0 : it->second) - source_freed + added;
  };
  // With a 16 MiB share, a source holding 15 MiB that adds 3 MiB would reach 18 MiB; deleting its
  // oldest file of 2 MiB brings that to exactly 16 MiB and ends the loop.
  while (source_after() > quotas_.anonymous_source_bytes) {
    const std::string file = oldest(source);
    if (file.empty()) break;
    drop_anonymous_locked(file);
  }
  const auto nobody = [&] {
    const auto it = used_.find("");
    return it == used_.end() ? uint64_t{0} : it->second;
  };
  while (nobody() - freed + added > quotas_.anonymous_bytes) {
    // The source holding most pays, with its oldest.
    std::string crowded, file;
    uint64_t most = 0;
    for (const auto& [from, bytes] : source_bytes_) {
      // A source whose only file is the one being written is passed over, and on a tie the first
      // in key order pays.
      if (bytes > most && !oldest(from).empty()) {
        most = bytes;
        crowded = from;
      }
    }
    file = most > 0 ? oldest(crowded) : "";
    // Nothing is left to delete; the caller's own quota check then decides.
    if (file.empty()) break;
    drop_anonymous_locked(file);
  }
}

void OwnedFiles::drop_stale_anonymous_locked() {
  const auto deadline =
      fs::file_time_type::clock::now() - std::chrono::seconds(quotas_.anonymous_keep_seconds);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(files_, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code time_error;
    const auto written = fs::last_write_time(entry.path(), time_error);
    // A file whose time cannot be read is kept.
    if (time_error || written > deadline) continue;
    if (auto owner = owner_locked(name); !owner || !owner->empty()) continue;
    drop_anonymous_locked(name);
  }
}

OwnedFiles::Write OwnedFiles::upload(const std::string& name, const std::string& bytes,
                                     const std::string& uploader, const std::string& source) {
  if (!uploader.empty() && !valid_member(uploader)) return Write::kTaken;
  std::lock_guard lock(mu_);
  // An upload for nobody fails on any name with an owner, even the empty one, so it never
  // overwrites.
  if (auto taken = owner_locked(name); taken && (uploader.empty() || *taken != uploader)) {
    return Write::kTaken;
  }
  return write_locked(name, bytes, uploader, !uploader.empty(), source);
}

// No owner record is written, so an implied owner stays implied; a name without any owner is
// charged to nobody, under the empty source.
OwnedFiles::Write OwnedFiles::put(const std::string& name, const std::string& bytes) {
  std::lock_guard lock(mu_);
  return write_locked(name, bytes, owner_locked(name).value_or(""), false);
}

bool OwnedFiles::claim(const std::string& name, const std::string& member) {
  if (!valid_member(member)) return false;
  std::lock_guard lock(mu_);
  auto current = owner_locked(name);
  if (!current) return false;
  if (!current->empty()) return *current == member;
  // Written before the charge moves, so a failure leaves the file nobody's and the counters as
  // they were.
  if (!base::Container::write_file_atomically(owners_ / name, member, 0600).ok()) return false;
  if (auto size = size_of(files_ / name)) {
    add_locked("", 0, charge(*size));
    add_locked(member, charge(*size), 0);
  }
  // Out of the index, the file can no longer be evicted to make room for uploads of nobody.
  forget_anonymous_locked(name);
  return true;
}

// This and the next two lookups go straight to the disk without the mutex, as they use none of the
// counters.
bool OwnedFiles::has(const std::string& name) const { return size_of(files_ / name).has_value(); }

std::optional<uint64_t> OwnedFiles::size(const std::string& name) const {
  return size_of(files_ / name);
}

std::optional<std::string> OwnedFiles::read(const std::string& name) const {
  auto bytes = base::Container::read_file(files_ / name);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

uint64_t OwnedFiles::used(const std::string& owner) const {
  std::lock_guard lock(mu_);
  const auto it = used_.find(owner);
  return it == used_.end() ? 0 : it->second;
}

uint64_t OwnedFiles::members_used() const {
  std::lock_guard lock(mu_);
  return members_used_;
}

}  // namespace testkit
