// A member's profile screen: the photo strip, the details panel and, for another member, the
// action bar with block and report in the navigation bar. The same screen previews the member's
// own profile, then without any action and with the device's place.
//   auto screen = std::make_shared<VLOtherController>();
//   screen->setModel(row_copy);
//   screen->from = 3;  // opened from "Favorites"; -1 sends no "type"
//   nav->pushViewController(screen, true);
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/profiles/center_model.h"
#include "app/profiles/other/center_handle_view.h"
#include "app/profiles/other/center_info_view.h"
#include "app/profiles/other/scan_photo_view.h"
#include "app/ui/view_controller.h"
#include "platform/base/json.h"

class VLOtherController : public VLViewController {
 public:
  static constexpr double kRetrySeconds = 5;
  static constexpr int64_t kBlockedCode = 1000;
  static constexpr char kExamRefresh[] = "examRefresh";

  int64_t from = -1;
  std::shared_ptr<VLCenterInfoView> infos_vieu;
  std::shared_ptr<VLScanPhotoView> photos_vieu;
  std::shared_ptr<VLWinkPopView> winkPopView;
  std::shared_ptr<VLCenterHandleView> handleeView;
  std::shared_ptr<ui::View> title_vieu;
  std::shared_ptr<VLLable> des_wrte;
  std::shared_ptr<ui::ScrollView> scrol_vieu;

  // The profile shown; an empty one is made on first read.
  const std::shared_ptr<VLCenterModel>& model();
  void setModel(std::shared_ptr<VLCenterModel> m) { model_ = std::move(m); }
  void setFrom(int64_t f) { from = f; }

  void viewDidLoad() override;
  void getInfoDetail();
  void getPhotos();
  void parserInfo(const base::Json& record);
  void parserAlbum(const base::Json& array);
  void configPhotoCover();
  void getLocation();
  void configNaviItem();
  void blockUser();
  void callBlock();
  void reportUser();
  void gotoDynamic();
  // The 1000 answer: "Oops" with the server's text, "OK" leaves.
  void isBlockUser(const std::string& message);

  // Profile actions.
  void addHandleView();
  void clickFavour();
  void getFavour(const base::Json& info);
  void clickWink();
  void sendWink(const std::string& phrase);
  void removeWinkView();
  void clickChat();
  void clickGift();

  const char* className() const override { return "VLOtherController"; }

 private:
  enum Load { kInfo, kAlbum };
  // Schedules one retry of the load; a load that already has one waiting gets no second.
  void retryLater(Load load);
  bool own() const { return model_ && model_->isSelf; }

  std::shared_ptr<VLCenterModel> model_;
  // Favourites and winks the member made here: a profile answer asked for before one of them
  // still says what the server had then, and must not undo the choice.
  int64_t choices_ = 0;
  bool retry_pending_[2] = {false, false};
  bool leaving_ = false;
};

// The profile screen every member list opens (installed at start-up).
std::shared_ptr<ui::ViewController> VLMakeOtherController(std::shared_ptr<VLCenterModel> model,
                                                          int64_t from);
// Installs VLMakeOtherController as the lists' profile screen.
void VLInstallProfileScreen();

// Opens the moments of a member; installed by the moments part (nothing happens without one).
using VLMomentsScreen =
    std::function<std::shared_ptr<ui::ViewController>(std::shared_ptr<VLCenterModel> model)>;
void VLSetMomentsScreen(VLMomentsScreen make);
// Shows the gift sheet for a member over a screen; installed by the gifts part.
using VLGiftSheet = std::function<void(ui::ViewController& screen, const std::string& user_id,
                                       const ui::Rect& frame)>;
void VLSetGiftSheet(VLGiftSheet show);
