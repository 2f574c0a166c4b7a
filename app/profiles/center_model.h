// The profile of one member as every profile screen shows it, filled by key from the API server's
// records. Option fields hold 1-based positions in their VLSources catalogue and carry the display
// text of the position they hold; multi-choice options also keep a bit set of their positions.
//   auto model = std::make_shared<VLCenterModel>();
//   model->setValuesForKeys(result);      // only the keys present change
//   label->setText(model->vl_heightTxt);  // "" when the option is not set
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/user_model.h"
#include "platform/base/json.h"

// A member's introduction: its text and review status (1 in review, 2 rejected, 3 approved).
struct VLCenterInfo {
  std::string content;
  int64_t status = 0;
};

// One album photo. `photoId` is kept as text; a number in the record becomes its decimal text.
struct VLCenterPhotoModel {
  bool invisible = false;
  std::string photoThumb;
  std::string photoId;
  std::string photo;
  int64_t status = 0;

  void setValuesForKeys(const base::Json& dictionary);
  // One record per dictionary of the array; other elements are skipped.
  static std::vector<std::shared_ptr<VLCenterPhotoModel>> parser(const base::Json& array);
};

struct VLCenterModel {
  bool isPremium = false;
  bool isWinked = false;
  bool isBloked = false;
  bool isCollection = false;
  // The signed-in member's own profile; derived by setUserId only.
  bool isSelf = false;

  std::string userId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  std::string city;
  std::string state;
  std::string country;
  // 1-based positions, invalid ones dropped, duplicates kept.
  std::vector<int64_t> interests;
  std::vector<int64_t> lookinFor;
  int64_t age = 0;
  int64_t drink = 0;
  int64_t seek = 0;
  int64_t smoke = 0;
  int64_t height = 0;
  int64_t bodykg = 0;
  int64_t distnce = 0;
  int64_t religion = 0;
  int64_t educates = 0;
  int64_t marryStatus = 0;
  int64_t gendr = 0;
  int64_t avatarImgStatus = 0;
  std::string lastApproveAvatar;
  std::string lastApproveAvatarThumb;
  int64_t authStatus = 0;

  std::string vl_eduTxt, vl_drinkTxt, vl_smokeTxt, vl_weightTxt, vl_heightTxt, vl_maritalTxt,
      vl_religionTxt, vl_distanceTxt;
  int64_t vl_lookFor = 0;
  std::string vl_lookForTxt;
  int64_t vl_interest = 0;
  std::string vl_interestTxt;
  // The album, set by the profile screen.
  std::vector<std::shared_ptr<VLCenterPhotoModel>> vl_photos;

  // Stores the id; isSelf is whether it is the signed-in member's.
  void setUserId(const std::string& id);
  // Each keeps a position within its catalogue and its text, else 0 and "".
  void setDrink(int64_t value);
  void setSmoke(int64_t value);
  void setHeight(int64_t value);
  void setWeight(int64_t value);
  void setDistance(int64_t value);
  void setReligion(int64_t value);
  void setEducation(int64_t value);
  void setMaritalStatus(int64_t value);
  // An array of numbers or numeric texts; anything else clears the option.
  void setLookFor(const base::Json& positions);
  void setInterests(const base::Json& positions);
  // A bit set of 0-based positions (low 32 bits); positions past the catalogue are dropped.
  void setVl_lookFor(int64_t bits);
  void setVl_interest(int64_t bits);
  // A dictionary is merged into the introduction, anything else clears it.
  void setInfo(const base::Json& value);
  // Shares the record (a copy of a list row shares the row's introduction).
  void setInfo(std::shared_ptr<VLCenterInfo> value) { info_ = std::move(value); }
  // The introduction, created empty on first read.
  const std::shared_ptr<VLCenterInfo>& info();

  // City, state and country, the non-empty ones joined by ", ". Kept between reads and built
  // again once any of the three has changed, so a profile that moves never shows the old place.
  const std::string& vl_addr();

  // Key-value filling: every key with a setter here changes its field, other keys are ignored;
  // null sets a number to 0 and a text to "".
  void setValuesForKeys(const base::Json& dictionary);
  // The fields a copy carries (see the .cc), options derived again through their setters; the
  // review states, last approved avatar, verification and album stay behind.
  std::shared_ptr<VLCenterModel> copy() const;

  // A copy of the session's fields (id, name, avatar links, age, gender, seek, looking-for).
  static std::shared_ptr<VLCenterModel> vl_copyModel(const VLUserModel& session);

 private:
  std::shared_ptr<VLCenterInfo> info_;
  struct Addr {
    bool built = false;
    std::string city, state, country, text;
  } addr_;
};

// What the chat tab's root offers the profile screen: opening the private conversation with the
// member of the model. The profile screen looks its root up and checks that it offers this.
class VLChatWithModel {
 public:
  virtual ~VLChatWithModel() = default;
  virtual bool chatWithModel(const std::shared_ptr<VLCenterModel>& model) = 0;
};
