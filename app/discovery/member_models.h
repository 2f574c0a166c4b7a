// The records of the member lists, filled by key from the API server's answers: VLHomeModel for
// the browse grids and highlights, VLVFModel for the visitor and favourite lists (and the view
// history), VLWinksModel for the wink lists. Keys a record does not know are ignored; the
// server's "gender" and "isVip" fill gendr and isPremium, as do their own names.
//   auto rows = VLVFModel::parser(result);  // one record per dictionary, in order
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/sources.h"
#include "app/profiles/center_model.h"
#include "platform/base/json.h"
#include "platform/base/record.h"

// The place text of a member: the non-empty parts of city, state and country joined by ", ",
// else the localised "Location Disabled".
std::string VLJoinAddr(const std::string& city, const std::string& state,
                       const std::string& country);
// Whether any of the three parts is non-empty.
bool VLHasAddr(const std::string& city, const std::string& state, const std::string& country);

// Computed on the first read and kept: later changes of the parts do not change it.
class VLAddrText {
 public:
  const std::string& get(const std::string& city, const std::string& state,
                         const std::string& country) const;
  void set(std::string text) { text_ = std::move(text); }

 private:
  mutable std::optional<std::string> text_;
};

struct VLHomeModel {
  std::string userId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  std::string city;
  std::string state;
  std::string country;
  std::optional<VLCenterInfo> info;
  int64_t gendr = 0;
  int64_t age = 0;
  bool isLikee = false;
  bool isPremium = false;
  bool isCollection = false;
  int64_t photoCount = 0;
  int64_t time = 0;
  int64_t authStatus = 0;

  const std::string& vl_addr() const { return addr_.get(city, state, country); }
  void setVl_addr(std::string text) { addr_.set(std::move(text)); }
  // "info": a text is an approved introduction, a dictionary is read by key, anything else
  // leaves no introduction.
  void setInfo(const base::Json& value);

  static const base::RecordTable<VLHomeModel>& table();
  static std::vector<std::shared_ptr<VLHomeModel>> parser(const base::Json& array);

 private:
  VLAddrText addr_;
};

struct VLVFModel {
  std::string userId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  std::string city;
  std::string state;
  std::string country;
  int64_t age = 0;
  int64_t gendr = 0;
  int64_t photoCount = 0;
  int64_t visitNumber = 0;
  int64_t time = 0;
  bool isPremium = false;
  bool notVisit = false;
  int64_t authStatus = 0;

  const std::string& vl_addr() const { return addr_.get(city, state, country); }
  void setVl_addr(std::string text) { addr_.set(std::move(text)); }
  bool vl_hasAddr() const { return VLHasAddr(city, state, country); }

  static const base::RecordTable<VLVFModel>& table();
  static std::vector<std::shared_ptr<VLVFModel>> parser(const base::Json& array);

 private:
  VLAddrText addr_;
};

struct VLWinksModel {
  std::string userId;
  std::string toUserId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  std::string wink;
  bool isPremium = false;
  bool notVisit = false;
  int64_t age = 0;
  int64_t gendr = 0;
  int64_t time = 0;
  int64_t authStatus = 0;
  std::string city;
  std::string state;
  std::string country;

  bool vl_hasAddr() const { return VLHasAddr(city, state, country); }
  // The member the row stands for: toUserId, unless it is missing or names the signed-in
  // member, then userId.
  std::string counterpart() const;

  static const base::RecordTable<VLWinksModel>& table();
  static std::vector<std::shared_ptr<VLWinksModel>> parser(const base::Json& array);
};

// A member on a card of the match finder. "interests" holds 1-based positions in the interest
// catalogue: positions outside it are dropped, and `vl_interests` holds the catalogue entries of
// the kept ones, in the same order.
struct VLMatchModel {
  bool isPremium = false;
  std::string userId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  std::string city;
  std::string state;
  std::string country;
  std::string distance;
  std::vector<int64_t> interests;
  int64_t age = 0;
  int64_t gendr = 0;
  int64_t authStatus = 0;
  std::vector<VLInterestModel> vl_interests;

  void setInterests(const base::Json& values);
  const std::string& vl_addr() const { return addr_.get(city, state, country); }
  void setVl_addr(std::string text) { addr_.set(std::move(text)); }

  static const base::RecordTable<VLMatchModel>& table();
  static std::vector<std::shared_ptr<VLMatchModel>> parser(const base::Json& array);

 private:
  VLAddrText addr_;
};

// An entry of the likes and matches lists ("Liked me", "I liked", "Matched").
struct VLLikeModel {
  std::string userId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  std::string city;
  std::string state;
  std::string country;
  bool isLike = false;
  bool isPremium = false;
  bool notVisit = false;
  int64_t age = 0;
  int64_t time = 0;
  int64_t gender = 0;
  int64_t authStatus = 0;

  const std::string& vl_addr() const { return addr_.get(city, state, country); }
  void setVl_addr(std::string text) { addr_.set(std::move(text)); }

  static const base::RecordTable<VLLikeModel>& table();
  static std::vector<std::shared_ptr<VLLikeModel>> parser(const base::Json& array);

 private:
  VLAddrText addr_;
};

// The profile model a list opens: the fields of the record that the profile has.
template <class Record>
std::shared_ptr<VLCenterModel> VLProfileModel(const Record& record) {
  auto model = std::make_shared<VLCenterModel>();
  model->userId = record.userId;
  model->userName = record.userName;
  model->avatarImg = record.avatarImg;
  model->avatarImgThumb = record.avatarImgThumb;
  model->city = record.city;
  model->state = record.state;
  model->country = record.country;
  model->authStatus = record.authStatus;
  model->age = record.age;
  if constexpr (requires { record.gendr; }) {
    model->gendr = record.gendr;
  } else {
    model->gendr = record.gender;
  }
  return model;
}
