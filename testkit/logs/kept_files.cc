/*
 * Four tallies are kept in step: the groups by id, each owner's ids in ascending order, each
 * owner's bytes and the overall bytes. add() charges a group to all four and drop_count() takes it
 * out of all four; trim() deletes a group's files and then calls drop_count(). add() doesn't trim,
 * so the bounds hold again only once trim() has run.
 */
#include "testkit/logs/kept_files.h"

#include <algorithm>
#include <system_error>

namespace testkit {

namespace fs = std::filesystem;

void KeptFiles::add(uint64_t id, const std::string& owner, std::vector<fs::path> files) {
  // Without this, adding an id again would charge its bytes twice.
  if (groups_.count(id) != 0) drop_count(id);
  Group group{owner, std::move(files), 0};
  for (const fs::path& file : group.files) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    // With a floor of 4096, a 100-byte file or one whose size can't be read costs 4096.
    group.bytes += std::max<uint64_t>(ec ? 0 : size, bounds_.file_floor_bytes);
  }
  auto& mine = by_owner_[owner];
  // Sorted insertion keeps the front the oldest, which trim() relies on, even when ids arrive out
  // of order.
  mine.insert(std::upper_bound(mine.begin(), mine.end(), id), id);
  owner_bytes_[owner] += group.bytes;
  bytes_ += group.bytes;
  groups_.emplace(id, std::move(group));
}

uint64_t KeptFiles::owner_bytes(const std::string& owner) const {
  auto it = owner_bytes_.find(owner);
  return it == owner_bytes_.end() ? 0 : it->second;
}

void KeptFiles::drop_count(uint64_t id) {
  auto it = groups_.find(id);
  if (it == groups_.end()) return;
  const std::string owner = it->second.owner;
  auto& mine = by_owner_[owner];
  mine.erase(std::find(mine.begin(), mine.end(), id));
  if (mine.empty()) by_owner_.erase(owner);
  owner_bytes_[owner] -= it->second.bytes;
  if (owner_bytes_[owner] == 0) owner_bytes_.erase(owner);
  bytes_ -= it->second.bytes;
  groups_.erase(it);
}

std::vector<uint64_t> KeptFiles::trim(uint64_t newest) {
  std::vector<uint64_t> gone;
  const auto drop = [&](uint64_t id) {
    for (const fs::path& file : groups_.at(id).files) {
      std::error_code ec;
      fs::remove(file, ec);
    }
    drop_count(id);
    gone.push_back(id);
  };
  // The owner of the newest group pays first, with their own oldest; then the oldest of anyone.
  if (auto it = groups_.find(newest); it != groups_.end()) {
    const std::string owner = it->second.owner;
    // The loop stops at the newest group even when that group alone exceeds the share.
    while (owner_bytes(owner) > bounds_.owner_bytes && by_owner_[owner].front() != newest) {
      drop(by_owner_[owner].front());
    }
  }
  while (bytes_ > bounds_.total_bytes && !groups_.empty() && groups_.begin()->first != newest) {
    drop(groups_.begin()->first);
  }
  std::sort(gone.begin(), gone.end());
  return gone;
}

}  // namespace testkit
