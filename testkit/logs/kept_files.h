// What the loopback servers keep on disk, as groups of files that go together (an upload and its
// headers, a journal's segment), within a total and a share per owner: past the owner's share
// that owner's oldest groups go first, past the total the oldest of anyone's. The newest group
// always stays. Each file costs at least `file_floor_bytes`, so the bounds hold the number of
// files too. Not locked: its owner serialises the calls.
//   testkit::KeptFiles kept({.total_bytes = 256 << 20, .owner_bytes = 32 << 20});
//   kept.add(7, "10001", {dir / "7-library.gz", dir / "7-library.headers.json"});
//   for (uint64_t gone : kept.trim(7)) ...  // their files are deleted already
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testkit {

class KeptFiles {
 public:
  struct Bounds {
    uint64_t total_bytes = uint64_t{256} << 20;
    uint64_t owner_bytes = uint64_t{32} << 20;
    uint64_t file_floor_bytes = 4096;
  };

  explicit KeptFiles(Bounds bounds) : bounds_(bounds) {}

  // Counts group `id` (ids grow with age: the newest is the largest) of `owner` with its files
  // as they are on disk now. A group added again is counted again.
  void add(uint64_t id, const std::string& owner, std::vector<std::filesystem::path> files);
  // Deletes the oldest groups (and their files) until the bounds hold, sparing `newest`; the ids
  // of those deleted, oldest first.
  std::vector<uint64_t> trim(uint64_t newest);

  uint64_t bytes() const { return bytes_; }
  uint64_t owner_bytes(const std::string& owner) const;
  size_t size() const { return groups_.size(); }
  const Bounds& bounds() const { return bounds_; }

 private:
  struct Group {
    std::string owner;
    std::vector<std::filesystem::path> files;
    uint64_t bytes = 0;
  };
  // Forgets the group's count (its files stay).
  void drop_count(uint64_t id);

  Bounds bounds_;
  std::map<uint64_t, Group> groups_;
  std::map<std::string, std::deque<uint64_t>> by_owner_;  // oldest first
  std::map<std::string, uint64_t> owner_bytes_;
  uint64_t bytes_ = 0;
};

}  // namespace testkit
