// Short member summaries beside names in lists, chat rows and comments: one shared record for the
// signed-in member (loaded once per run, announced with "getUserVipInfo") and a process-wide cache
// of other members by user id, filled from the server, from the URL cache or seeded by chat.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/record.h"

inline constexpr char kVLGetUserVipInfo[] = "getUserVipInfo";

class VLVipModel : public std::enable_shared_from_this<VLVipModel> {
 public:
  // Seconds before a failed load of the signed-in member's summary is tried again.
  static constexpr double kRetrySeconds = 5;

  std::string userId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  std::string city;
  std::string state;
  std::string country;
  int64_t age = 0;
  int64_t gendr = 0;
  bool isPremium = false;
  bool isBloked = false;
  bool isDelete = false;
  bool vl_suc = false;  // filled from a server answer during this run

  using Done = std::function<void(const std::optional<base::Error>&, std::shared_ptr<VLVipModel>)>;

  // The signed-in member's record, created on first call; vl_clear drops it.
  static std::shared_ptr<VLVipModel> shared();
  static void vl_clear();

  // Loads this record from the server unless it already was during this run; failures retry.
  void pullVip();

  // Other members' records by user id; nothing is ever removed.
  static std::map<std::string, std::shared_ptr<VLVipModel>>& ID_vips();
  // One member: the record in memory at once (if any), then the server's; an empty id fails.
  static void pullVip(const std::string& userId, Done done);
  // A fresh record from `dictionary`, stored under `ID` with vl_suc = `suc`.
  static std::shared_ptr<VLVipModel> parser(const base::Json& dictionary, bool suc,
                                            const std::string& ID);
  // Seeds the memory cache and the URL cache with what chat already knows of a member; a text
  // that is not given leaves its key out of the cached answer.
  static void save(const std::string& userId, const std::optional<std::string>& name,
                   const std::optional<std::string>& origin,
                   const std::optional<std::string>& thumb, bool isVip);

  // Key-value filling; unknown keys are ignored.
  void setValuesForKeys(const base::Json& dictionary);
  static const base::RecordTable<VLVipModel>& table();
};
