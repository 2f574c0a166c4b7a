// Files kept by name in a folder for the loopback stores (the image host, the media servers),
// each one a member's or nobody's. An upload for a member writes that member's files and new
// ones; an upload for nobody (a token of no member) only adds files under names not taken. Who
// owns a file is kept beside it, so that it holds across restarts. Every member has a quota of
// their own within the members' total, part of which stays for members who hold little, and the
// files of nobody a small share of their own, in which each source (client address) has a share
// and a new file makes room from the oldest of the source holding most: neither anonymous
// uploads nor a few members can stop every member's.
//   testkit::OwnedFiles files(dir / "files", dir / "owners", {});
//   files.upload("k.jpg", bytes, "10001");   // kStored; later kTaken for anyone else
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace testkit {

struct FileQuotas {
  // The members' files together.
  uint64_t total_bytes = uint64_t{2} << 30;
  // One member's files.
  uint64_t member_bytes = uint64_t{256} << 20;
  // The part of the total kept for members who hold at most `small_member_bytes` (far more
  // than a person's avatar, album and moments): a member past that adds only while the members'
  // files leave the reserve free, so that those who filled their quotas cannot fill the total.
  uint64_t reserve_bytes = uint64_t{512} << 20;
  uint64_t small_member_bytes = uint64_t{32} << 20;
  // The files of nobody together (uploads before sign-up, tokens of no member), and those of
  // one source. A new one past either makes room by deleting the oldest of the source (past
  // its share) or of the source holding most (past the total), never refusing a sign-up's
  // avatar because others filled the share.
  uint64_t anonymous_bytes = uint64_t{64} << 20;
  uint64_t anonymous_source_bytes = uint64_t{16} << 20;
  // What a file costs at least (a block of the disk), so that the quotas bound the number of
  // files too.
  uint64_t file_floor_bytes = 4096;
  // A file of nobody that no member has taken up within this time (an upload token's
  // lifetime) is deleted when the share has no room for a new one, so that a filled share
  // does not stop the uploads of those signing up after.
  int64_t anonymous_keep_seconds = 3600;
};

// The bytes of `file`; nullopt when it cannot be read.
std::optional<std::string> read_all(const std::filesystem::path& file);

class OwnedFiles {
 public:
  // kFull: the uploader's own quota or share; kServerFull: the members' total (or, for a
  // member past the small holdings, the part of it outside the reserve).
  enum class Write { kStored, kTaken, kFull, kServerFull, kFailed };
  // The owner of a name that has no owner record (as a picture drawn for a member), or "".
  using ImpliedOwner = std::function<std::string(const std::string& name)>;

  // `files` holds the files, `owners` one record per owned file; both are made when missing.
  // Names are one path component the caller has checked.
  OwnedFiles(std::filesystem::path files, std::filesystem::path owners, FileQuotas quotas,
             ImpliedOwner implied = {});
  OwnedFiles(const OwnedFiles&) = delete;
  OwnedFiles& operator=(const OwnedFiles&) = delete;

  // False when the folders could not be made.
  bool ok() const { return ok_; }
  // A member id as owners are kept: 1 to 64 letters, digits and "-".
  static bool valid_member(const std::string& member);

  // The member a file is, "" for a stored file of nobody, or nothing for a name neither stored
  // nor implied.
  std::optional<std::string> owner(const std::string& name) const;
  // Writes `bytes` under `name` for `uploader` ("" for nobody, from client address `source`):
  // kTaken when the name is anyone's but the uploader's (a file of nobody is replaced by
  // nobody), kFull or kServerFull when it would pass a bound, kFailed when it cannot be written.
  Write upload(const std::string& name, const std::string& bytes, const std::string& uploader,
               const std::string& source = "");
  // Writes (or replaces) a file as the server itself makes it, whoever owns it, within its
  // owner's quota.
  Write put(const std::string& name, const std::string& bytes);
  // Makes a stored file of nobody the member's (moved from the share to the member's quota).
  // True when the name is (now) the member's.
  bool claim(const std::string& name, const std::string& member);

  bool has(const std::string& name) const;
  // Where a file is, and its size (nothing when not stored).
  std::filesystem::path path(const std::string& name) const { return files_ / name; }
  std::optional<uint64_t> size(const std::string& name) const;
  std::optional<std::string> read(const std::string& name) const;
  // Bytes charged to `owner` ("" for nobody), and to all members together.
  uint64_t used(const std::string& owner) const;
  uint64_t members_used() const;
  const std::filesystem::path& folder() const { return files_; }

 private:
  std::optional<std::string> owner_locked(const std::string& name) const;
  uint64_t charge(uint64_t size) const { return std::max(size, quotas_.file_floor_bytes); }
  // Whether `owner` may hold `added` more bytes once `freed` of theirs are gone: kStored when
  // it may, else the bound it would pass.
  Write room_locked(const std::string& owner, uint64_t added, uint64_t freed) const;
  Write write_locked(const std::string& name, const std::string& bytes, const std::string& owner,
                     bool record_owner, const std::string& source = "");
  void add_locked(const std::string& owner, uint64_t added, uint64_t freed);
  // Deletes the files of nobody older than the share keeps them.
  void drop_stale_anonymous_locked();
  // Makes room among the files of nobody for `added` bytes from `source` that replace `freed`
  // of `name`: the source's oldest past its share, then the oldest of the source holding most.
  void make_anonymous_room_locked(const std::string& name, const std::string& source,
                                  uint64_t added, uint64_t freed);
  // Deletes a file of nobody and forgets it.
  void drop_anonymous_locked(const std::string& name);
  void forget_anonymous_locked(const std::string& name);
  void note_anonymous_locked(const std::string& name, const std::string& source, uint64_t charged);

  std::filesystem::path files_;
  std::filesystem::path owners_;
  FileQuotas quotas_;
  ImpliedOwner implied_;
  bool ok_ = false;
  mutable std::mutex mu_;
  std::map<std::string, uint64_t> used_;  // by owner, "" for nobody
  uint64_t members_used_ = 0;
  // The files of nobody: each one's source and charge, and each source's, oldest first (files
  // from before a start have the source "" and their age as order).
  struct Anonymous {
    std::string source;
    uint64_t charge = 0;
    uint64_t order = 0;
  };
  std::map<std::string, Anonymous> anonymous_;
  std::map<std::string, std::map<uint64_t, std::string>> by_source_;
  std::map<std::string, uint64_t> source_bytes_;
  uint64_t next_order_ = 0;
};

}  // namespace testkit
