// The root screen of the "Me" tab: the signed-in member's own profile centre.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/profiles/center_model.h"
#include "app/profiles/mine_views.h"
#include "app/profiles/verify_controller.h"
#include "app/ui/asset_protocol.h"
#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/base/notification_center.h"
#include "platform/ui/scroll_view.h"

// Posted without object after each header refresh and after an avatar change.
inline constexpr char kVLUpdateAvatar[] = "updateAvatar";

class VLMineController : public VLViewController,
                         public VLMinePhotosViewProtocol,
                         public VLAssetProtocol {
 public:
  static constexpr double kRetrySeconds = 5;
  static constexpr char kAvatarNotice[] =
      "You need to verify your photo again if you change your avatar photo";

  void viewDidLoad() override;
  void setModel(std::shared_ptr<VLCenterModel> model) { model_ = std::move(model); }
  // Created on first read from the signed-in member's record.
  const std::shared_ptr<VLCenterModel>& model();
  // Own profile and album; a failure tries again after kRetrySeconds, with at most one try
  // waiting per operation however many triggers (load, foreground, deep link) fail meanwhile.
  void getInfo();
  void getPhotos();
  void enterFore();
  // Failed loads so far and whether a try of each operation is waiting.
  int64_t failures() const { return failures_; }
  bool infoRetryPending() const { return info_retry_.pending; }
  bool photosRetryPending() const { return photos_retry_.pending; }
  // "updateInformation" from an editor: only the edited fields it carries change the profile,
  // so fields an editor does not handle (review states, album, verification) stay as loaded.
  void getNewModel(const base::Json& fields);
  void configUserInfo();
  void configVerify();
  void resetFrame();

  // The album grid's requests: the upload screen, and a delete after the member confirmed it.
  void photo_gotoSelectPhotos() override;
  void photo_deletePhoto(const std::shared_ptr<VLCenterPhotoModel>& photo) override;
  void sureDel(const std::shared_ptr<VLCenterPhotoModel>& photo);
  void clickEditPhoto();

  // The avatar change: a verified member is warned first, then the library or the camera, the
  // cropper, cloud storage and the save. The old avatar stays shown and stored until the upload
  // and the save both succeeded.
  void changeAvatar();
  void realChangeAvatar();
  void vl_getAsset(VLImageRef image) override;
  bool vl_needEdit() override { return true; }
  void uploadAvatar(const std::string& key, VLImageRef picture);
  void storeAsset(VLImageRef picture);
  // The last avatar picture that was saved and stored under its links.
  VLImageRef img;

  // Verification: nothing for a verified member, the approved-avatar prompt for a rejected
  // avatar (once the screen has appeared), else the verification screen. The first appearance
  // runs it by itself while VLVerifyModel's scan is NO, once in the screen's life.
  void viewDidAppear(bool animated) override;
  // Each appearance asks for a fresh coin balance, which the card shows.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void gotoVerify();
  // A profile answer has filled the model.
  bool loaded() const { return loaded_; }
  // The member's own profile as others see it, on the profile screen.
  void gotoPreviewVC();
  void pushUpAvView();
  void clickDoIt();
  void cancelUpAvV();
  std::shared_ptr<VLUploadAvView> upAvV;
  bool hasIn = false, hasGoVer = false;

  std::shared_ptr<ui::ScrollView> scol;
  std::shared_ptr<ui::ImageView> avatar_bg, avatar_iv, state_iv;
  std::shared_ptr<VLButton> avatar_btn, left_btn, set_btn, editPhoto;
  std::shared_ptr<VLGradientButton> ver_btn;
  std::shared_ptr<VLLable> name_des, photos_des;
  std::shared_ptr<VLMineAddrView> addr_view;
  std::shared_ptr<VLMineCoinView> coin_view;
  std::shared_ptr<VLMinePhotosView> photo_view;
  std::shared_ptr<VLMineInfoView> info_view;
  const char* className() const override { return "VLMineController"; }

 private:
  struct Retry {
    bool pending = false;
  };
  void retryLater(Retry& retry, void (VLMineController::*again)());
  void pushScreen(const std::string& class_name);
  // The automatic verification check of an appearance, once the profile is in.
  void autoVerify();

  std::shared_ptr<VLCenterModel> model_;
  Retry info_retry_, photos_retry_;
  int64_t failures_ = 0;
  // A profile answer has filled the model (the member then takes its approved avatar).
  bool loaded_ = false;
  base::ObserverToken info_token_, foreground_token_;
  // Between viewDidAppear and viewWillDisappear.
  bool shown_ = false;
  // The editor a tap asked for before the profile was in; opened when it lands.
  std::string waiting_screen_;
  // Photos the member deleted: an album answer read before the deletion reached the server
  // still lists them, and must not put them back.
  std::set<std::string> deleted_;
};
