// A member's profile screen and its actions.
#include "app/profiles/other/other_controller.h"

#include "app/discovery/notifications.h"
#include "app/foundation/location.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_thread.h"
#include "app/profiles/other/photo_form_controller.h"
#include "app/profiles/profile_route.h"
#include "app/ui/alert.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/toast.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"

namespace {

constexpr char kBlockTitle[] = "Important!";
constexpr char kBlockMessage[] =
    "Are you sure you want to block this member? The blocked members will be removed from your "
    "screen";
constexpr char kFavourToast[] = "Added to your favorites successfully! ";
constexpr char kWinkToast[] = "Wink message sent successfully";

VLMomentsScreen& momentsScreen() {
  static VLMomentsScreen make;
  return make;
}

VLGiftSheet& giftSheet() {
  static VLGiftSheet show;
  return show;
}

// Gives an empty string when there is no shared user model, so the requests built from it still
// carry the field, just without a value.
std::string signedInId() {
  auto me = VLUserModel::shared();
  return me ? me->userId : std::string();
}

// The button keeps the action for as long as the bar item lives. The bar item hangs on the
// screen's own navigation item, so callers pass an action that captures the screen weakly; a
// strong capture would keep the screen alive through its own button.
std::shared_ptr<ui::BarButtonItem> barButton(const char* image, std::function<void()> action) {
  auto button = ui::make<VLButton>(ui::Rect{0, 0, 40, 40});
  button->setImage(ui::Image::named(image), ui::kStateNormal);
  button->addAction([action = std::move(action)](ui::Control&) { action(); }, ui::kTouchUpInside);
  return ui::BarButtonItem::withCustomView(button);
}

}  // namespace

void VLSetMomentsScreen(VLMomentsScreen make) { momentsScreen() = std::move(make); }
void VLSetGiftSheet(VLGiftSheet show) { giftSheet() = std::move(show); }

std::shared_ptr<ui::ViewController> VLMakeOtherController(std::shared_ptr<VLCenterModel> model,
                                                          int64_t from) {
  auto screen = std::make_shared<VLOtherController>();
  screen->setModel(std::move(model));
  screen->setFrom(from);
  return screen;
}

void VLInstallProfileScreen() { VLSetProfileScreen(VLMakeOtherController); }

// Makes the model on first read, so callers never get null. own() reads model_ directly instead
// and answers false while it is null.
const std::shared_ptr<VLCenterModel>& VLOtherController::model() {
  if (!model_) model_ = std::make_shared<VLCenterModel>();
  return model_;
}

void VLOtherController::viewDidLoad() {
  VLViewController::viewDidLoad();
  model();
  // w and h scale design sizes, while W, H and b are real screen measures. With H = 800, b = 34
  // and h = 1, the photos take 0 to 492 and the details panel is 800 - 34 - 49 - 492 = 225 high.
  // It ends at 717, exactly where the action bar begins.
  const double w = VLScaled(1), h = VLScaledHeight(1);
  const double W = VLScreenWidth(), H = VLScreenHeight(), b = VLBottomInset();

  title_vieu = ui::make<ui::View>(ui::Rect{0, 0, 50 * w, 20 * w});
  title_vieu->setBackgroundColor(ui::Color::white().withAlpha(0.5));
  title_vieu->layer().setCornerRadius(5 * w);
  title_vieu->setHidden(true);
  des_wrte = VLLable::font(14, ui::FontWeight::Medium, VLColorRGB(0xA8A8A8), "");
  des_wrte->setTextAlignment(ui::TextAlignment::Center);
  des_wrte->setFrame(title_vieu->bounds());
  title_vieu->addSubview(des_wrte);
  navi_item->setTitleView(title_vieu);

  scrol_vieu = ui::make<ui::ScrollView>(view()->bounds());
  scrol_vieu->setShowsVerticalScrollIndicator(false);
  view()->addSubview(scrol_vieu);
  photos_vieu = ui::make<VLScanPhotoView>(ui::Rect{0, 0, W, 492 * h});
  photos_vieu->setDes(des_wrte);
  scrol_vieu->addSubview(photos_vieu);
  infos_vieu = ui::make<VLCenterInfoView>(ui::Rect{0, 492 * h, W, H - b - 49 - 492 * h});
  // The callbacks below are stored in views this screen owns or in the notification center, so
  // they hold it weakly and do nothing once it is gone.
  std::weak_ptr<VLOtherController> weak = std::static_pointer_cast<VLOtherController>(self());
  infos_vieu->setCall([weak] {
    if (auto s = weak.lock()) s->gotoDynamic();
  });
  scrol_vieu->addSubview(infos_vieu);
  // A strip in the screen's background colour, added after the details panel so that it lies over
  // it. It hides whatever part of the panel reaches into the action bar's area.
  auto cover = ui::make<ui::View>(ui::Rect{0, H - b - 49, W, b + 49});
  cover->setBackgroundColor(view()->backgroundColor());
  scrol_vieu->addSubview(cover);

  // A drag anywhere, over the photos too, moves the details panel.
  const std::vector<std::shared_ptr<ui::GestureRecognizer>> kept = scrol_vieu->gestureRecognizers();
  for (const auto& g : kept) scrol_vieu->removeGestureRecognizer(g.get());
  for (const auto& g : infos_vieu->gestureRecognizers()) scrol_vieu->addGestureRecognizer(g);

  // Both loads may fill the views at once from a cached answer, so the photo strip and the details
  // panel must exist by now. The action bar is added before getInfoDetail() for the same reason:
  // parserInfo() hands it the model only if it is already there.
  getPhotos();
  if (!own()) addHandleView();
  getInfoDetail();
  configNaviItem();
  // clickFavour() relies on this observer too: it posts the change and leaves the update of the
  // model and the button to getFavour().
  base::NotificationCenter::shared().add_observer(this, kVLFavourUser,
                                                  [weak](const base::Notification& n) {
                                                    if (auto s = weak.lock())
                                                      s->getFavour(n.user_info);
                                                  });
  base::NotificationCenter::shared().add_observer(
      this, kVLBlackUser, [weak](const base::Notification& n) {
        auto s = weak.lock();
        // Several profiles can be open at once; only the one showing the blocked member reacts.
        if (!s || VLBlockedFrom(n.user_info) != s->model()->userId) return;
        auto nav = s->navigationController();
        if (!nav) return;
        // This screen and every screen above it go.
        std::vector<std::shared_ptr<ui::ViewController>> below;
        // Collects the screens under this one. With a stack of list, this profile and report form,
        // only the list is kept. If this screen is not in the stack, the loop copies all of it and
        // the stack stays as it was.
        for (const auto& c : nav->viewControllers()) {
          if (c.get() == s.get()) break;
          below.push_back(c);
        }
        nav->setViewControllers(std::move(below), false);
      });
  if (own()) {
    base::NotificationCenter::shared().add_observer(this, kVLUpdateLocation,
                                                    [weak](const base::Notification&) {
                                                      if (auto s = weak.lock()) s->getLocation();
                                                    });
    getLocation();
  }
}

// Each kind of load has its own flag, so a waiting album retry does not hold back a profile retry.
// Once leaving_ is set, no new retry is scheduled.
void VLOtherController::retryLater(Load load) {
  if (retry_pending_[load] || leaving_) return;
  retry_pending_[load] = true;
  std::weak_ptr<VLOtherController> weak = std::static_pointer_cast<VLOtherController>(self());
  VLThread::shared().delay_main(kRetrySeconds, [weak, load] {
    auto s = weak.lock();
    if (!s) return;
    // Cleared before loading again, so that another failure can schedule the next try. Left set,
    // it would end the retries after the first one.
    s->retry_pending_[load] = false;
    if (load == kInfo) {
      s->getInfoDetail();
    } else {
      s->getPhotos();
    }
  });
}

// Shows a cached answer first, if there is one, then asks the server and parses its answer over
// it. A failure leads to another try after kRetrySeconds, except for kBlockedCode, which ends in
// the alert of isBlockUser().
void VLOtherController::getInfoDetail() {
  base::ParamMap param{{"userId", model()->userId}};
  // A from of 3 sends "type" 3; the default of -1 leaves the field out.
  if (from >= 0) param.set("type", from);
  if (!own()) param.set("visitUserId", signedInId());
  const bool cache = !own();
  if (auto cached = VLRequest::shared().cache(VLURL::infoDetail(), param)) parserInfo(*cached);
  std::weak_ptr<VLOtherController> weak = std::static_pointer_cast<VLOtherController>(self());
  VLRequest::shared().get(
      VLURL::infoDetail(), param, cache,
      [weak, choices = choices_](const base::Json& result) {
        auto s = weak.lock();
        if (!s) return;
        // Read before parserInfo() writes the server's values into the same model; afterwards the
        // member's choice would be lost.
        const bool favoured = s->model()->isCollection;
        const bool winked = s->model()->isWinked;
        s->parserInfo(result);
        if (s->choices_ != choices) {
          s->model()->isCollection = favoured;
          s->model()->isWinked = winked;
          // parserInfo() has already given the bar the server's flags, so it needs the model again
          // after they are put back.
          if (s->handleeView) s->handleeView->setModel(s->model());
        }
        base::NotificationCenter::shared().post(kExamRefresh);
      },
      [weak](const base::Error& error) {
        auto s = weak.lock();
        if (!s) return;
        if (error.code == kBlockedCode) {
          s->isBlockUser(error.domain);
        } else {
          s->retryLater(kInfo);
        }
      },
      nullptr);
}

// Works like getInfoDetail() but sends "visitUserId" for the member's own profile as well. No
// choices_ check is needed, since parserAlbum() touches only the photo list.
void VLOtherController::getPhotos() {
  base::ParamMap param{{"userId", model()->userId}, {"visitUserId", signedInId()}};
  const bool cache = !own();
  if (auto cached = VLRequest::shared().cache(VLURL::albumList(), param)) parserAlbum(*cached);
  std::weak_ptr<VLOtherController> weak = std::static_pointer_cast<VLOtherController>(self());
  VLRequest::shared().get(
      VLURL::albumList(), param, cache,
      [weak](const base::Json& result) {
        auto s = weak.lock();
        if (!s) return;
        s->parserAlbum(result);
        base::NotificationCenter::shared().post(kExamRefresh);
      },
      [weak](const base::Error& error) {
        auto s = weak.lock();
        // A blocked member's album is the profile's business: its alert leads back.
        if (s && error.code != kBlockedCode) s->retryLater(kAlbum);
      },
      nullptr);
}

// Setting leaving_ lets the alert appear only once, however many blocked answers come in, and
// keeps retryLater() from scheduling more loads while the alert waits for its "OK".
void VLOtherController::isBlockUser(const std::string& message) {
  if (leaving_) return;
  leaving_ = true;
  std::weak_ptr<VLOtherController> weak = std::static_pointer_cast<VLOtherController>(self());
  vl_alert(*this, "Oops", message, {"OK"}, {[weak](ui::AlertAction&) {
    if (auto s = weak.lock()) s->gotoback();
  }});
}

// Takes cached and fresh answers alike, and uses the panel and the photo strip unchecked, so it
// must not run before viewDidLoad() has built them.
void VLOtherController::parserInfo(const base::Json& record) {
  model()->setValuesForKeys(record);
  if (handleeView) handleeView->setModel(model());
  infos_vieu->setModel(model());
  // Comes after setModel(), so that on the member's own profile the device's place is the last
  // text written to the address label.
  if (own()) getLocation();
  // The answer may bring a new avatar, which is the first picture of the strip.
  configPhotoCover();
}

void VLOtherController::parserAlbum(const base::Json& array) {
  model()->vl_photos = VLCenterPhotoModel::parser(array);
  configPhotoCover();
}

// Rebuilds the whole strip from the model: the avatar first, if there is one, then the album. An
// avatar and three album photos give four entries, and without the avatar there are three. As
// nothing is added to an earlier list, the profile and the album may arrive in either order, or
// repeatedly, without doubling a picture.
void VLOtherController::configPhotoCover() {
  std::vector<std::shared_ptr<VLCenterPhotoModel>> list;
  const auto& m = model();
  if (!m->avatarImg.empty()) {
    // The avatar gets an entry of its own here and is not put into vl_photos, which holds just the
    // album.
    auto avatar = std::make_shared<VLCenterPhotoModel>();
    avatar->photo = m->avatarImg;
    avatar->photoThumb = m->avatarImgThumb;
    avatar->status = m->avatarImgStatus;
    list.push_back(std::move(avatar));
  }
  for (const auto& p : m->vl_photos) list.push_back(p);
  photos_vieu->setData_sources(std::move(list));
  photos_vieu->reloadData();
}

// Leaves the label alone while no place is known; on the member's own profile the
// kVLUpdateLocation observer calls this again later.
void VLOtherController::getLocation() {
  const auto& place = VLLocation::shared().getPlacemark();
  if (!place || !infos_vieu) return;
  infos_vieu->headr_vieu->addr_wrte->setText(VLLocation::placemarkLine(*place));
}

void VLOtherController::configNaviItem() {
  std::weak_ptr<VLOtherController> weak = std::static_pointer_cast<VLOtherController>(self());
  navi_item->setLeftBarButtonItem(barButton("c_back", [weak] {
    if (auto s = weak.lock()) s->gotoback();
  }));
  // The member's own profile gets only the back button, so blocking or reporting oneself cannot be
  // started from here.
  if (own()) return;
  navi_item->setRightBarButtonItems({barButton("c_block",
                                               [weak] {
                                                 if (auto s = weak.lock()) s->blockUser();
                                               }),
                                     barButton("c_report", [weak] {
                                       if (auto s = weak.lock()) s->reportUser();
                                     })});
}

void VLOtherController::blockUser() {
  std::weak_ptr<VLOtherController> weak = std::static_pointer_cast<VLOtherController>(self());
  vl_alert(*this, kBlockTitle, kBlockMessage, {"Cancel", "Block"},
           {[](ui::AlertAction&) {},
            [weak](ui::AlertAction&) {
              if (auto s = weak.lock()) s->callBlock();
            }});
}

// Does not wait for the server: the request has no callbacks, and kVLBlackUser goes out at once.
// This screen's own observer for it then takes the profile off the navigation stack.
void VLOtherController::callBlock() {
  if (!VLManager::shared().network()) {
    vl_showText(*this, kVLNetworkUnavailable);
    return;
  }
  const std::string id = model()->userId;
  VLRequest::shared().postB(VLURL::blackUser(), base::ParamMap{{"blockUserId", id}}, nullptr,
                            nullptr, nullptr);
  base::NotificationCenter::shared().post(kVLBlackUser, nullptr, base::Json(id));
}

void VLOtherController::reportUser() {
  auto nav = navigationController();
  if (!nav) return;
  nav->pushViewController(std::make_shared<VLReportController>(model()->userName, model()->userId),
                          true);
}

void VLOtherController::gotoDynamic() {
  auto nav = navigationController();
  // With no moments screen installed the std::function is empty, and calling it would throw, hence
  // the test first.
  if (!nav || !momentsScreen()) return;
  if (auto screen = momentsScreen()(model())) nav->pushViewController(std::move(screen), true);
}

// ---- actions ----

void VLOtherController::addHandleView() {
  const double b = VLBottomInset();
  // Added to the screen's view rather than to the scroll view, so it stays in place while the
  // content scrolls.
  handleeView =
      ui::make<VLCenterHandleView>(ui::Rect{0, VLScreenHeight() - b - 49, VLScreenWidth(), b + 49});
  view()->addSubview(handleeView);
  auto me = std::static_pointer_cast<VLOtherController>(self());
  handleeView->favour_butn->addTarget(me, &VLOtherController::clickFavour, ui::kTouchUpInside);
  handleeView->wink_butn->addTarget(me, &VLOtherController::clickWink, ui::kTouchUpInside);
  handleeView->chat_butn->addTarget(me, &VLOtherController::clickChat, ui::kTouchUpInside);
  handleeView->gift_butn->addTarget(me, &VLOtherController::clickGift, ui::kTouchUpInside);
}

// Sends the opposite of the current state and announces it without waiting for an answer. With
// isCollection false it posts the favourite, shows the toast and announces true; the next tap
// deletes it and announces false. The model is not changed here but in getFavour(), so
// isCollection still holds the old value when the notification is built.
void VLOtherController::clickFavour() {
  if (!VLManager::shared().network()) {
    vl_showText(*this, kVLNetworkUnavailable);
    return;
  }
  const auto& m = model();
  base::ParamMap param{{"collectionUserId", m->userId}};
  if (m->isCollection) {
    VLRequest::shared().delB(VLURL::unfavourUser(), param, nullptr, nullptr, nullptr);
  } else {
    vl_showText(*this, kFavourToast);
    VLRequest::shared().postB(VLURL::favourUser(), param, nullptr, nullptr, nullptr);
    VLTabBarController::reviewStar();
  }
  base::NotificationCenter::shared().post(
      kVLFavourUser, nullptr, VLFavourInfo(VLValueModel::make(m->userId, !m->isCollection, 0)));
}

void VLOtherController::getFavour(const base::Json& info) {
  const VLValueModel value = VLFavourFrom(info);
  // The empty test matters: without it, a notification carrying no ID would match a model whose
  // userId is still empty.
  if (value.ID.empty() || value.ID != model()->userId) return;
  model()->isCollection = value.select;
  // Counts changes announced by other screens too, so a profile answer requested earlier cannot
  // undo those either.
  ++choices_;
  if (handleeView) handleeView->favour_butn->setSelected(value.select);
}

void VLOtherController::clickWink() {
  // One popover at a time, and none after a wink has been sent. winkPopView stays set until the
  // closing animation ends, so a tap during it opens no second one.
  if (winkPopView || model()->isWinked || !handleeView) return;
  winkPopView = ui::make<VLWinkPopView>(handleeView->wink_butn);
  view()->addSubview(winkPopView);
  std::weak_ptr<VLOtherController> weak = std::static_pointer_cast<VLOtherController>(self());
  winkPopView->addTap([weak] {
    if (auto s = weak.lock()) s->removeWinkView();
  });
  winkPopView->setCall([weak](const std::string& phrase) {
    auto s = weak.lock();
    if (!s) return;
    // The popover closes even when sendWink() stops for lack of a network. isWinked is then still
    // false, so the member can open it again and retry.
    s->sendWink(phrase);
    s->removeWinkView();
  });
}

// Marks the wink as sent before the request goes out, and the request has no callbacks, so the
// button stays dimmed and disabled whatever the server answers.
void VLOtherController::sendWink(const std::string& phrase) {
  if (!VLManager::shared().network()) {
    vl_showText(*this, kVLNetworkUnavailable);
    return;
  }
  model()->isWinked = true;
  // Makes getInfoDetail() keep isWinked if its answer was requested before this wink.
  ++choices_;
  if (handleeView) {
    handleeView->wink_butn->setAlpha(0.5);
    handleeView->wink_butn->setEnabled(false);
  }
  vl_showText(*this, kWinkToast);
  VLRequest::shared().postB(VLURL::winkUser(),
                            base::ParamMap{{"toUserId", model()->userId}, {"wink", phrase}},
                            nullptr, nullptr, nullptr);
}

void VLOtherController::removeWinkView() {
  // This copy, captured by both blocks, keeps the popover alive until its animation is over, even
  // if the screen goes away meanwhile.
  auto pop = winkPopView;
  if (!pop) return;
  std::weak_ptr<VLOtherController> weak = std::static_pointer_cast<VLOtherController>(self());
  ui::animate(
      0.3,
      [pop] {
        pop->take->setTransform(ui::AffineTransform::scale(0.1, 0.1));
        pop->take->setAlpha(0);
      },
      [pop, weak](bool) {
        pop->removeFromSuperview();
        // Resets the field only if it still holds this popover. Two quick taps start two
        // animations, and the second to finish finds nothing left to clear.
        if (auto s = weak.lock(); s && s->winkPopView == pop) s->winkPopView.reset();
      });
}

void VLOtherController::clickChat() {
  // The message tab's root, found and checked: any other screen there opens nothing.
  auto tabs = tabBarController();
  // The message tab is at index 1, so there must be at least two tabs before it is read.
  if (!tabs || tabs->viewControllers().size() < 2) {
    base::log_info("profiles", "chat: no message tab");
    return;
  }
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(tabs->viewControllers()[1]);
  if (!nav || nav->viewControllers().empty()) {
    base::log_info("profiles", "chat: the message tab has no navigation stack");
    return;
  }
  // The cast gives null when the root screen does not implement VLChatWithModel, which is how a
  // different screen is told apart.
  auto chat = std::dynamic_pointer_cast<VLChatWithModel>(nav->viewControllers().front());
  if (!chat) {
    base::log_info("profiles", "chat: the message tab's root opens no conversation");
    return;
  }
  chat->chatWithModel(model());
}

void VLOtherController::clickGift() {
  if (!giftSheet() || !handleeView) return;
  // The frame runs from the top of the screen to the top edge of the action bar. With a height of
  // 800 and a bottom inset of 34 it is 717 high and leaves the bar out.
  giftSheet()(*this, model()->userId, ui::Rect{0, 0, VLScreenWidth(), handleeView->frame().minY()});
}
