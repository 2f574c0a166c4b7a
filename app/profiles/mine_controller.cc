// The "Me" tab's root screen.
#include "app/profiles/mine_controller.h"

#include <algorithm>

#include "app/discovery/notifications.h"
#include "app/foundation/manager.h"
#include "app/foundation/photo.h"
#include "app/foundation/qiniu.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/string_additions.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_thread.h"
#include "app/profiles/profile_editor.h"
#include "app/profiles/profile_route.h"
#include "app/profiles/profile_screens.h"
#include "app/profiles/upload_photo_controller.h"
#include "app/ui/album_entry.h"
#include "app/ui/alert.h"
#include "app/ui/image_view.h"
#include "app/ui/toast.h"
#include "platform/base/application_notifications.h"
#include "platform/base/utf16.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"

namespace {

constexpr uint32_t kBackground = 0x1D2142;

// Gives an empty string without a signed-in member, so callers need no null check.
std::string signedInId() {
  auto member = VLUserModel::shared();
  return member ? member->userId : std::string();
}

std::shared_ptr<VLButton> imageButton(const ui::Rect& frame, const char* image) {
  auto b = ui::make<VLButton>(frame);
  b->setImage(ui::Image::named(image), ui::kStateNormal);
  return b;
}

}  // namespace

// Builds the profile on first use from the signed-in member, or blank without one. Later answers
// are merged into this same object, so screens that were handed it see the new values too.
const std::shared_ptr<VLCenterModel>& VLMineController::model() {
  if (!model_) {
    if (auto member = VLUserModel::shared())
      model_ = VLCenterModel::vl_copyModel(*member);
    else
      model_ = std::make_shared<VLCenterModel>();
  }
  return model_;
}

void VLMineController::viewDidLoad() {
  VLViewController::viewDidLoad();
  view()->setBackgroundColor(VLColorRGB(kBackground));
  if (navi_bar) navi_bar->setHidden(true);
  auto self = std::static_pointer_cast<VLMineController>(this->self());
  std::weak_ptr<VLMineController> weak = self;
  // Makes this screen the receiver of the pictures picked through vl_albumAsset and
  // vl_cameraAsset; they arrive in vl_getAsset.
  setAsset_delegate(*this, std::static_pointer_cast<VLAssetProtocol>(self));
  const double W = VLScreenWidth();
  const double bottom = VLIsNotched() ? 34 : 0;
  scol = ui::make<ui::ScrollView>(ui::Rect{0, 0, W, VLScreenHeight() - bottom - 49});
  view()->addSubview(scol);

  const double top = (VLIsNotched() ? 44 : 20) + VLScaled(22);
  avatar_bg =
      ui::make<ui::ImageView>(ui::Rect{W / 2 - VLScaled(60), top, VLScaled(120), VLScaled(120)});
  avatar_bg->setImage(ui::Image::named("avatar_bg"));
  avatar_bg->setContentMode(ui::ContentMode::ScaleAspectFit);
  // avatar_btn is a subview of this image view and would get no taps if touches were off here.
  avatar_bg->setUserInteractionEnabled(true);
  scol->addSubview(avatar_bg);
  avatar_iv =
      ui::make<ui::ImageView>(ui::Rect{VLScaled(10), VLScaled(10), VLScaled(100), VLScaled(100)});
  avatar_iv->setContentMode(ui::ContentMode::ScaleAspectFill);
  avatar_iv->layer().setCornerRadius(VLScaled(50));
  // A radius of half the width makes the avatar round, and clipping also trims the state banner
  // inside it to the circle.
  avatar_iv->setClipsToBounds(true);
  avatar_bg->addSubview(avatar_iv);
  const double aw = VLScaled(100);
  // Centres the banner vertically: for a width of 100 it starts at about 27.8 and is 44.4 high, so
  // its middle is at 50.
  state_iv = ui::make<ui::ImageView>(ui::Rect{0, aw / 2 - aw * 2 / 9, aw, aw * 4 / 9});
  state_iv->setImage(ui::Image::named(VLLocalized("reject_s")));
  state_iv->setContentMode(ui::ContentMode::ScaleToFill);
  state_iv->setHidden(true);
  avatar_iv->addSubview(state_iv);
  avatar_btn = imageButton({VLScaled(84), VLScaled(84), VLScaled(36), VLScaled(36)}, "changeAv");
  // The screen holds the button and the button holds this handler, so a strong capture would keep
  // the screen alive for good. The other handlers below hold it weakly for the same reason.
  avatar_btn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->changeAvatar();
      },
      ui::kTouchUpInside);
  avatar_bg->addSubview(avatar_btn);

  left_btn = imageButton({VLScaled(22), top + VLScaled(6), VLScaled(40), VLScaled(40)}, "preview");
  left_btn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->gotoPreviewVC();
      },
      ui::kTouchUpInside);
  scol->addSubview(left_btn);
  set_btn = imageButton({W - VLScaled(62), top + VLScaled(6), VLScaled(40), VLScaled(40)}, "c_set");
  set_btn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->pushScreen("VLSettingController");
      },
      ui::kTouchUpInside);
  scol->addSubview(set_btn);

  ver_btn = ui::make<VLGradientButton>(ui::Rect{
      W / 2 - VLScaled(80), avatar_bg->frame().maxY() + VLScaled(12), VLScaled(160), VLScaled(32)});
  // Both looks are prepared once, one per control state, so configVerify only has to switch the
  // selected flag and the gradient.
  ver_btn->setTitle(VLLocalized(" Verify Photo >"), ui::kStateNormal);
  ver_btn->setTitle(VLLocalized(" Photo Verified"), ui::kStateSelected);
  ver_btn->setTitleColor(ui::Color::white(), ui::kStateNormal);
  ver_btn->setImage(ui::Image::named("ver_n"), ui::kStateNormal);
  ver_btn->setImage(ui::Image::named("ver_s"), ui::kStateSelected);
  ver_btn->titleLabel()->setFont(ui::Font::system(VLScaled(13), ui::FontWeight::Semibold));
  ver_btn->titleLabel()->setAdjustsFontSizeToFitWidth(true);
  ver_btn->setBackgroundColor(VLColorRGB(0x696969));
  ver_btn->layer().setCornerRadius(VLScaled(10));
  ver_btn->setClipsToBounds(true);
  ver_btn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->gotoVerify();
      },
      ui::kTouchUpInside);
  scol->addSubview(ver_btn);

  name_des = VLLable::font(19, ui::FontWeight::Regular, ui::Color::white(), "");
  name_des->setFrame({0, ver_btn->frame().origin.y + VLScaled(40), W, VLScaled(26)});
  name_des->setTextAlignment(ui::TextAlignment::Center);
  scol->addSubview(name_des);
  addr_view = ui::make<VLMineAddrView>(
      ui::Rect{0, name_des->frame().origin.y + VLScaled(26), W, VLScaled(14)});
  scol->addSubview(addr_view);

  coin_view = ui::make<VLMineCoinView>(ui::Rect{
      VLScaled(192), addr_view->frame().origin.y + VLScaled(36), VLScaled(170), VLScaled(100)});
  scol->addSubview(coin_view);

  photos_des = VLLable::font(18, ui::FontWeight::Medium, ui::Color::white(), "Photos:");
  photos_des->setFrame(
      {VLScaled(13), coin_view->frame().origin.y + VLScaled(137), 200, VLScaled(25)});
  scol->addSubview(photos_des);
  editPhoto = imageButton(
      {W - VLScaled(52), photos_des->frame().midY() - VLScaled(20), VLScaled(40), VLScaled(40)},
      "editPhoto");
  // Hidden until resetFrame finds at least one photo to edit.
  editPhoto->setHidden(true);
  scol->addSubview(editPhoto);

  editPhoto->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->clickEditPhoto();
      },
      ui::kTouchUpInside);
  photo_view = ui::make<VLMinePhotosView>(
      ui::Rect{0, photos_des->frame().origin.y + VLScaled(45), W, VLScaled(165)});
  photo_view->weak_delegate = std::static_pointer_cast<VLMinePhotosViewProtocol>(self);
  scol->addSubview(photo_view);

  info_view = ui::make<VLMineInfoView>(
      ui::Rect{0, photo_view->frame().origin.y + VLScaled(350), W, VLScaled(225)});
  info_view->call = [weak](const std::string& name) {
    if (auto me = weak.lock()) me->pushScreen(name);
  };
  scol->addSubview(info_view);
  // A first guess for the scroll height; resetFrame works it out again from the number of photos.
  // The width of 0 rules out sideways scrolling.
  scol->setContentSize({0, info_view->frame().origin.y + VLScaled(250)});

  info_token_ = base::NotificationCenter::shared().add_observer(
      kVLUpdateInformation, [weak](const base::Notification& n) {
        if (auto me = weak.lock()) me->getNewModel(n.user_info);
      });
  foreground_token_ = base::NotificationCenter::shared().add_observer(
      base::kApplicationWillEnterForegroundNotification, [weak](const base::Notification&) {
        if (auto me = weak.lock()) me->enterFore();
      });
  // Shows what the session already knows and sizes the empty grid before the two requests go out,
  // so the screen is filled while they run.
  configUserInfo();
  resetFrame();
  getPhotos();
  getInfo();
}

void VLMineController::pushScreen(const std::string& class_name) {
  // An editor saves every field it shows: opened on the session's few fields it would send the
  // rest as blanks, so it opens once the profile is in.
  if (VLIsEditor(class_name) && !loaded_) {
    // Only one name is kept: tapping a second editor before the answer replaces the first. getInfo
    // opens it once the profile has arrived.
    waiting_screen_ = class_name;
    getInfo();
    return;
  }
  // Three factories are tried in turn and the first to know the name wins; a name unknown to all
  // of them opens nothing.
  std::shared_ptr<ui::ViewController> screen = VLMakeEditor(class_name, model());
  if (!screen) screen = VLMakeProfileScreen(class_name, model());
  if (!screen) screen = VLMakeScreen(class_name);
  if (screen && navigationController()) navigationController()->pushViewController(screen, true);
}

void VLMineController::gotoPreviewVC() { VLOpenProfile(*this, model(), -1); }

void VLMineController::getNewModel(const base::Json& fields) {
  if (!fields.is_object()) return;
  // Merges only the fields sent along. loaded_ stays as it is, since a few changed fields do not
  // make up the whole profile.
  model()->setValuesForKeys(fields);
  configUserInfo();
  const int64_t auth = model()->authStatus;
  // True for a verified member (3) and for status 1, which storeAsset sets after a new avatar.
  // autoVerify opens the verification only while this is false.
  VLVerifyModel::share().scan = auth == 3 || auth == 1;
}

void VLMineController::configUserInfo() {
  if (!name_des) return;
  // model() comes first because it creates model_ if needed, and the next line passes model_ on
  // directly.
  auto& m = *model();
  info_view->setModel(model_);
  const std::string age = std::to_string(m.age);
  const std::string text = m.userName + ", " + age + "/" + (m.gendr == 1 ? "M" : "F");
  // The first list holds the lengths of four stretches. For "Ann, 25/M" they are 4 for "Ann,", 3
  // for " 25", 1 for "/" and 1 for the letter, 9 in all. The name is counted in UTF-16 units so
  // that the ranges still fit when it contains emoji.
  name_des->setAttributedText(
      attribute(text,
                {static_cast<int64_t>(base::utf16_length(m.userName)) + 1,
                 static_cast<int64_t>(age.size()) + 1, 1, 1},
                {0, 0, 0, 0}, {19, 12, 12, 12},
                std::vector<uint32_t>{0xFFFFFF, 0xFFFFFF, 0x5661BA, 0xF45A89}));
  name_des->setTextAlignment(ui::TextAlignment::Center);
  // Status 2 is a refused avatar, the only one that shows the banner.
  state_iv->setHidden(m.avatarImgStatus != 2);
  VLImageView::link(avatar_iv, m.avatarImgThumb, "avatar", nullptr);
  // Others see the approved avatar: the chat and the gift headers take it from the member.
  // Before the first answer the profile has none, and the member keeps what it had.
  if (loaded_) {
    if (auto member = VLUserModel::shared()) {
      member->avatarImg = m.lastApproveAvatar;
      member->avatarImgThumb = m.lastApproveAvatarThumb;
      member->gendr = m.gendr;
      VLUserModel::achiver();
    }
  }
  base::NotificationCenter::shared().post(kVLUpdateAvatar);
  configVerify();
}

void VLMineController::configVerify() {
  // Only 3 counts as verified. Otherwise both ends of the gradient get the same grey, which makes
  // a flat button.
  const bool verified = model()->authStatus == 3;
  ver_btn->setSelected(verified);
  h_from(ver_btn->gradient(), VLColorRGB(verified ? 0xFAD961 : 0x696969),
         VLColorRGB(verified ? 0xF76B1C : 0x696969));
}

void VLMineController::resetFrame() {
  if (!editPhoto) return;
  const size_t n = photo_view->sources.size();
  editPhoto->setHidden(n == 0);
  // Below the limit the grid has one more cell, for adding a photo. Adding 2 before dividing by 3
  // rounds up: no photos give 3 / 3 = 1 row, and three photos with the extra cell give 6 / 3 = 2.
  const size_t items = n < VLMinePhotosView::kMaxPhotos ? n + 1 : n;
  const double rows = static_cast<double>((items + 2) / 3);
  auto grid = photo_view->frame();
  grid.size.height = rows * VLScaled(162);
  auto frame = info_view->frame();
  // Worked out from the new grid height and not from the frame on screen, so grid, info block and
  // scroll height agree when the animation ends.
  frame.origin.y = grid.maxY() + VLScaled(23);
  const double content = frame.maxY() + VLScaled(25);
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  ui::animate(0.25, [weak, grid, frame, content] {
    auto me = weak.lock();
    if (!me) return;
    me->photo_view->setFrame(grid);
    me->info_view->setFrame(frame);
    me->scol->setContentSize({0, content});
  });
}

void VLMineController::retryLater(Retry& retry, void (VLMineController::*again)()) {
  ++failures_;
  // At most one repeat waits per kind of request, however many calls fail meanwhile. Profile and
  // photos each have their own Retry, so neither holds up the other.
  if (retry.pending) return;
  retry.pending = true;
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  // Points into this controller, so the delayed task may use it only after the weak pointer has
  // been locked.
  Retry* slot = &retry;
  VLThread::shared().delay_main(kRetrySeconds, [weak, slot, again] {
    auto me = weak.lock();
    if (!me) return;
    // Cleared before the call, so that a repeat that fails again can schedule the next one.
    slot->pending = false;
    ((*me).*again)();
  });
}

void VLMineController::getInfo() {
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  VLRequest::shared().get(
      VLURL::infoDetail(), base::ParamMap{{"userId", signedInId()}}, false,
      [weak](const base::Json& result) {
        auto me = weak.lock();
        if (!me) return;
        me->model()->setValuesForKeys(result);
        // Must come before configUserInfo, which updates the signed-in member only once this is
        // set, and before pushScreen, which would otherwise put the editor back in waiting and ask
        // again.
        me->loaded_ = true;
        me->configUserInfo();
        const int64_t auth = me->model()->authStatus;
        VLVerifyModel::share().scan = auth == 3 || auth == 1;
        if (!me->waiting_screen_.empty()) {
          // The name is taken out first, so one tap opens the editor once. A moved-from string has
          // no guaranteed content, hence the explicit clear.
          const std::string name = std::move(me->waiting_screen_);
          me->waiting_screen_.clear();
          // If the member has moved on to another screen by now, the waiting editor is dropped and
          // does not open on top of it.
          if (me->shown_) me->pushScreen(name);
        }
      },
      [weak](const base::Error&) {
        if (auto me = weak.lock()) me->retryLater(me->info_retry_, &VLMineController::getInfo);
      },
      nullptr);
}

void VLMineController::getPhotos() {
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  VLRequest::shared().get(
      VLURL::albumList(), base::ParamMap{{"userId", signedInId()}}, false,
      [weak](const base::Json& result) {
        auto me = weak.lock();
        if (!me) return;
        auto photos = VLCenterPhotoModel::parser(result);
        // Deletions are sent without waiting for an answer, so a list may still contain a photo
        // removed here. Filtering by id keeps it from coming back.
        std::erase_if(photos, [&](const auto& p) { return p && me->deleted_.count(p->photoId); });
        me->photo_view->sources = std::move(photos);
        me->photo_view->reloadData();
        // Comes after the new list is in place, because the number of photos decides the grid
        // height.
        me->resetFrame();
      },
      [weak](const base::Error&) {
        if (auto me = weak.lock()) me->retryLater(me->photos_retry_, &VLMineController::getPhotos);
      },
      nullptr);
}

void VLMineController::enterFore() {
  getInfo();
  getPhotos();
}

void VLMineController::clickEditPhoto() {
  // The photos button toggles delete mode; the reload lets the cells pick up the new value.
  photo_view->canDel = !photo_view->canDel;
  photo_view->reloadData();
}

void VLMineController::photo_gotoSelectPhotos() {
  auto upload = std::make_shared<VLUploadPhotoController>();
  // Passes on how many photos exist and how many may exist. The photos that come back are appended
  // directly, without asking the server for the list again.
  upload->current_assets = static_cast<int64_t>(photo_view->sources.size());
  upload->max_assets = static_cast<int64_t>(VLMinePhotosView::kMaxPhotos);
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  upload->call = [weak](std::vector<std::shared_ptr<VLCenterPhotoModel>> added) {
    auto me = weak.lock();
    if (!me) return;
    for (auto& p : added) me->photo_view->sources.push_back(std::move(p));
    me->photo_view->reloadData();
    me->resetFrame();
  };
  if (navigationController()) navigationController()->pushViewController(upload, true);
}

void VLMineController::photo_deletePhoto(const std::shared_ptr<VLCenterPhotoModel>& photo) {
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  // Titles and handlers pair up by position, so "Cancel" has none. The photo is captured itself
  // and not by index, so a list that changes while the alert is open cannot make it point at
  // another one.
  vl_alert(*this, "Delete photo", "Are you sure you want to delete this photo?",
           {"Cancel", "Delete"}, {nullptr, [weak, photo](ui::AlertAction&) {
                                    if (auto me = weak.lock()) me->sureDel(photo);
                                  }});
}

void VLMineController::sureDel(const std::shared_ptr<VLCenterPhotoModel>& photo) {
  // Checked up front because the photo leaves the grid at once and the request below has no
  // callback that could put it back.
  if (!VLManager::shared().network()) {
    vl_showText(*this, "Network Unavailable");
    return;
  }
  auto& list = photo_view->sources;
  if (auto it = std::find(list.begin(), list.end(), photo); it != list.end()) {
    // Taken before the erase, which makes the iterator invalid; the grid needs the old position to
    // remove the right cell.
    const int64_t i = it - list.begin();
    std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
    photo_view->performBatchUpdates(
        [&] {
          // The list shrinks inside the update block so that the data and the cell removal belong
          // to the same step. Captures by reference are fine only because the block runs before
          // the call returns.
          list.erase(it);
          resetFrame();
          photo_view->deleteItems({ui::IndexPath::forItem(i, 0)});
        },
        [weak](bool) {
          if (auto me = weak.lock()) me->photo_view->reloadData();
        });
  }
  // Remembered for every later getPhotos of this screen, whatever becomes of the request.
  deleted_.insert(photo->photoId);
  base::ParamMap body;
  body.set("photoId", photo->photoId);
  VLRequest::shared().delB(VLURL::delAlbum(), body, nullptr, nullptr, nullptr);
}

void VLMineController::changeAvatar() {
  const auto& m = *model();
  // The notice is for verified members whose current avatar has status 3 or 1. A new avatar sets
  // authStatus back to 1 in storeAsset, so they are told before they pick one.
  if ((m.avatarImgStatus == 3 || m.avatarImgStatus == 1) && m.authStatus == 3) {
    std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
    vl_alert(*this, "Important Notice", kAvatarNotice, {"OK"}, {[weak](ui::AlertAction&) {
      if (auto me = weak.lock()) me->realChangeAvatar();
    }});
    return;
  }
  realChangeAvatar();
}

void VLMineController::realChangeAvatar() {
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  // Either source leads to vl_getAsset; nothing about the avatar changes until a picture has been
  // picked.
  vl_sheet(*this, std::nullopt, "Upload/Change Avatar Photo", {"Library", "Camera"},
           {[weak](ui::AlertAction&) {
              if (auto me = weak.lock()) vl_albumAsset(*me);
            },
            [weak](ui::AlertAction&) {
              if (auto me = weak.lock()) vl_cameraAsset(*me);
            }});
}

// Each pick carries its own picture through the upload and the save, so a second pick while
// one is on its way never stores its picture under the first one's links.
void VLMineController::vl_getAsset(VLImageRef image) {
  if (!image) return;
  vl_showRequestView(*this);
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  VLQiNiu::shared().image(
      image, [weak, image](std::optional<std::string> key, std::optional<base::Error> error) {
        auto me = weak.lock();
        if (!me) return;
        if (!key || error) {
          // Only the failure path takes the request view down here. On success uploadAvatar goes
          // on with it and removes it in its own last callback.
          vl_removeRequestView(*me);
          vl_showText(*me, error ? std::optional<std::string>(error->domain) : std::nullopt);
          return;
        }
        me->uploadAvatar(*key, image);
      });
}

void VLMineController::uploadAvatar(const std::string& key, VLImageRef picture) {
  vl_showRequestView(*this);
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  base::ParamMap body;
  body.set("photo", key);
  VLRequest::shared().putB(
      VLURL::modifyAvatar(), body,
      [weak, picture](const base::Json& result) {
        auto me = weak.lock();
        if (!me) return;
        me->model()->setValuesForKeys(result);
        // Set after the merge so that it overrides whatever status the answer carried.
        me->model()->avatarImgStatus = 1;
        me->storeAsset(picture);
      },
      [weak](const base::Error& error) {
        if (auto me = weak.lock()) vl_showText(*me, error.domain);
      },
      [weak] {
        if (auto me = weak.lock()) vl_removeRequestView(*me);
      });
}

void VLMineController::storeAsset(VLImageRef picture) {
  const auto m = model();
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  // The picture is filed under the two links from the answer first, and the screen is refreshed
  // only when that is done, so the new avatar is at hand when its link is shown.
  VLPhoto::shared().storeImage(picture, m->avatarImg, m->avatarImgThumb, [weak, picture] {
    auto me = weak.lock();
    if (!me) return;
    me->img = picture;
    auto& p = *me->model();
    if (auto member = VLUserModel::shared()) {
      member->avatarImg = p.avatarImg;
      member->avatarImgThumb = p.avatarImgThumb;
    }
    // The old verification does not cover a new picture. This has to precede configVerify, which
    // draws the button from it.
    p.authStatus = 1;
    VLUserModel::achiver();
    me->configVerify();
    // A banner for the refused picture no longer applies to the new one.
    me->state_iv->setHidden(true);
    VLImageView::link(me->avatar_iv, p.avatarImgThumb, "place", nullptr);
    base::NotificationCenter::shared().post(kVLUpdateAvatar);
  });
}

void VLMineController::viewWillAppear(bool animated) {
  VLViewController::viewWillAppear(animated);
  // The coin source may have no refresh function, so it is tested before the call.
  if (const auto& coins = VLGetCoinSource(); coins.refresh) coins.refresh();
}

void VLMineController::viewDidAppear(bool animated) {
  VLViewController::viewDidAppear(animated);
  shown_ = true;
  // Runs while hasIn still has its old value: on the first appearance it is not yet set by this
  // method, and gotoVerify tells a first visit from a later one by it.
  autoVerify();
  hasIn = true;
}

void VLMineController::viewWillDisappear(bool animated) {
  VLViewController::viewWillDisappear(animated);
  // Keeps a late profile answer from opening a waiting editor over another screen.
  shown_ = false;
}

void VLMineController::autoVerify() {
  // Before the profile is in, a verified member would look unverified: no check without it.
  if (hasGoVer || !loaded_) return;
  if (!VLVerifyModel::share().scan) {
    // Set only when the verification is really due, so it opens by itself once at most. While scan
    // is true, later appearances check again.
    hasGoVer = true;
    // As on the first appearance: never the approved-avatar prompt by itself.
    const bool in = hasIn;
    hasIn = false;
    gotoVerify();
    // Put back right after the call, which reads hasIn before it returns; otherwise the next tap
    // on the button would be taken for a first visit.
    hasIn = in;
  }
}

void VLMineController::gotoVerify() {
  // Until the profile is in the button cannot tell a verified member from another one: a tap
  // asks for the profile instead of opening a verification that would send it back to review.
  if (!loaded_) {
    getInfo();
    return;
  }
  const auto& m = *model();
  // A verified member has nothing to do. Any avatar that was not refused leads to the verification
  // screen; a refused one must be replaced first, so the prompt for a new avatar comes up instead.
  if (m.authStatus == 3) return;
  if (m.avatarImgStatus != 2) {
    if (navigationController())
      navigationController()->pushViewController(std::make_shared<VLVerifyController>(), true);
    return;
  }
  if (hasIn) pushUpAvView();
}

void VLMineController::pushUpAvView() {
  // One prompt at a time: upAvV stays set until the closing animation of the last one is over.
  if (upAvV) return;
  upAvV = ui::make<VLUploadAvView>(view()->bounds());
  view()->addSubview(upAvV);
  upAvV->animation();
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  upAvV->okBtn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->clickDoIt();
      },
      ui::kTouchUpInside);
  upAvV->cancelBtn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->cancelUpAvV();
      },
      ui::kTouchUpInside);
}

void VLMineController::clickDoIt() {
  // Opens the choice of picture sources first, then closes the prompt behind it.
  realChangeAvatar();
  cancelUpAvV();
}

void VLMineController::cancelUpAvV() {
  auto prompt = upAvV;
  if (!prompt) return;
  std::weak_ptr<VLMineController> weak = std::static_pointer_cast<VLMineController>(self());
  // The closure holds the prompt through its animation. The comparison at the end clears the
  // member only if it still names this prompt and not a newer one.
  prompt->disappear([weak, prompt] {
    prompt->removeFromSuperview();
    if (auto me = weak.lock(); me && me->upAvV == prompt) me->upAvV = nullptr;
  });
}
