#include "testkit/storage/owned_files.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/base/container.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<uint64_t> size_of(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

OwnedFiles::OwnedFiles(fs::path files, fs::path owners, FileQuotas quotas, ImpliedOwner implied)
    : files_(std::move(files)),
      owners_(std::move(owners)),
      quotas_(quotas),
      implied_(std::move(implied)) {
  std::error_code ec;
  fs::create_directories(files_, ec);
  if (!ec) fs::create_directories(owners_, ec);
  ok_ = !ec;
  for (const auto& entry : fs::directory_iterator(files_, ec)) {
    const std::string name = entry.path().filename().string();
    auto size = size_of(entry.path());
    if (!size) continue;
    add_locked(owner_locked(name).value_or(""), charge(*size), 0);
  }
}

bool OwnedFiles::valid_member(const std::string& member) {
  if (member.empty() || member.size() > 64) return false;
  return std::all_of(member.begin(), member.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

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

bool OwnedFiles::fits_locked(const std::string& owner, uint64_t added, uint64_t freed) const {
  const auto it = used_.find(owner);
  const uint64_t mine = (it == used_.end() ? 0 : it->second) - freed;
  if (owner.empty()) return mine + added <= quotas_.anonymous_bytes;
  return mine + added <= quotas_.member_bytes &&
         members_used_ - freed + added <= quotas_.total_bytes;
}

void OwnedFiles::add_locked(const std::string& owner, uint64_t added, uint64_t freed) {
  uint64_t& mine = used_[owner];
  mine = mine - freed + added;
  if (!owner.empty()) members_used_ = members_used_ - freed + added;
  if (mine == 0) used_.erase(owner);
}

OwnedFiles::Write OwnedFiles::write_locked(const std::string& name, const std::string& bytes,
                                           const std::string& owner, bool record_owner) {
  const auto found = size_of(files_ / name);
  const uint64_t freed = found ? charge(*found) : 0;
  const uint64_t added = charge(bytes.size());
  if (!fits_locked(owner, added, freed) && owner.empty()) drop_stale_anonymous_locked();
  if (!fits_locked(owner, added, freed)) return Write::kFull;
  // The owner first: a file never stands unowned for a moment where a member's should.
  const bool new_record = record_owner && !read_all(owners_ / name);
  if (record_owner && !base::Container::write_file_atomically(owners_ / name, owner, 0600).ok()) {
    return Write::kFailed;
  }
  if (!base::Container::write_file_atomically(files_ / name, bytes, 0600).ok()) {
    std::error_code ec;
    if (new_record) fs::remove(owners_ / name, ec);
    return Write::kFailed;
  }
  add_locked(owner, added, freed);
  return Write::kStored;
}

void OwnedFiles::drop_stale_anonymous_locked() {
  const auto deadline =
      fs::file_time_type::clock::now() - std::chrono::seconds(quotas_.anonymous_keep_seconds);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(files_, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code time_error;
    const auto written = fs::last_write_time(entry.path(), time_error);
    if (time_error || written > deadline) continue;
    if (auto owner = owner_locked(name); !owner || !owner->empty()) continue;
    auto size = size_of(entry.path());
    std::error_code remove_error;
    if (size && fs::remove(entry.path(), remove_error)) add_locked("", 0, charge(*size));
  }
}

OwnedFiles::Write OwnedFiles::upload(const std::string& name, const std::string& bytes,
                                     const std::string& uploader) {
  if (!uploader.empty() && !valid_member(uploader)) return Write::kTaken;
  std::lock_guard lock(mu_);
  if (auto taken = owner_locked(name); taken && (uploader.empty() || *taken != uploader)) {
    return Write::kTaken;
  }
  return write_locked(name, bytes, uploader, !uploader.empty());
}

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
  if (!base::Container::write_file_atomically(owners_ / name, member, 0600).ok()) return false;
  if (auto size = size_of(files_ / name)) {
    add_locked("", 0, charge(*size));
    add_locked(member, charge(*size), 0);
  }
  return true;
}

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
