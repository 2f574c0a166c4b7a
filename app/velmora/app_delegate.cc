/*
 * Wires the subsystems to each other and takes the program from launch to its first screen.
 * Installed callbacks look up the application window when they run, so they can be set before it
 * exists. Launch chooses the first screen by whether a member is signed in, passes on a push
 * payload and starts a chain in which each permission answer triggers the next request. The entry
 * screen and the routes must be in place before launch, which uses them at once. Asynchronous
 * registration steps carry the generation they started in, so that answers arriving after a reset
 * are dropped.
 */
#include "app/velmora/app_delegate.h"

#include <cstdio>
#include <cstdlib>

#include "app/chat/chat.h"
#include "app/chat/gift.h"
#include "app/chat/gift_list.h"
#include "app/discovery/activity_screens.h"
#include "app/discovery/match_result_controller.h"
#include "app/foundation/authorize.h"
#include "app/foundation/badge.h"
#include "app/foundation/cache.h"
#include "app/foundation/config.h"
#include "app/foundation/internal/main_delay.h"
#include "app/foundation/location.h"
#include "app/foundation/qiniu.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/uri.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_color.h"
#include "app/moments/comment_controller.h"
#include "app/moments/dynamic_controller.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/setting_model.h"
#include "app/ui/alert.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/window_overlays.h"
#include "app/velmora/version_view.h"
#include "messaging/client/ks_im_client.h"
#include "platform/base/container.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/device/app_services.h"
#include "platform/net/url_cache.h"
#include "platform/ui/appearance.h"
#include "platform/ui/navigation_bar_appearance.h"
#include "platform/ui/screen.h"

namespace {

// A member with an empty id counts as signed out, the same test the location banner uses.
bool signed_in() {
  auto member = VLUserModel::shared();
  return member && !member->userId.empty();
}

// Null when there is no window, no root yet, or a root that is not a view controller; callers must
// check.
std::shared_ptr<ui::ViewController> window_root() {
  auto window = VLApplicationWindow();
  return window ? std::dynamic_pointer_cast<ui::ViewController>(window->rootViewController())
                : nullptr;
}

}  // namespace

AppDelegate& AppDelegate::shared() {
  // Allocated once and never deleted, so late callbacks that go through shared() cannot meet a
  // destroyed delegate during exit.
  static AppDelegate* instance = new AppDelegate();
  return *instance;
}

void AppDelegate::load() {
  net::UrlCache::set_shared(std::make_shared<net::UrlCache>(
      kUrlCacheMemory, kUrlCacheDisk, base::Container::caches() / "VLURLCache"));
  ui::AppearanceDefaults& look = ui::appearance();
  look.scrollViewAdjustsContentInsets = false;
  look.tableEstimatedRowHeight = 0;
  look.tableEstimatedSectionHeaderHeight = 0;
  look.tableEstimatedSectionFooterHeight = 0;
  look.navigationBarTitle = {ui::Font::system(17, ui::FontWeight::Bold), ui::Color::white()};
  ui::NavigationBarAppearance& bars = ui::navigationBarAppearance();
  bars.translucent = false;
  // If the image cannot be loaded, the bars keep their default background.
  if (auto navi = ui::Image::named("navi"))
    bars.backgroundImage = navi->resizable({}, ui::ImageResizingMode::Stretch);
  look.barButtonTitleNormal = {ui::Font::system(16, ui::FontWeight::Bold), ui::Color::white()};
  look.tabBarTitleColorNormal = ui::Color::white();
  look.tabBarTitleColorSelected = VLColorRGB(0xFF8176);
  (void)base::Container::set_excluded_from_backup(base::Container::documents(), true);
}

void AppDelegate::installServices() {
  VLAuthorize::shared().setAlertPresenter(
      [](const std::string& title, const std::optional<std::string>& message,
         const std::vector<std::string>& buttons, const std::vector<VLAuthorize::Block>& actions) {
        auto root = window_root();
        // With no screen to present on, the alert is dropped and none of its actions run.
        if (!root) return;
        std::vector<VLAlertBlock> blocks;
        // The permission checks' actions take no argument while the alert's blocks take the tapped
        // action, so each is wrapped. An empty action still gets a block, which keeps the blocks
        // at the same positions as the actions passed in.
        for (const auto& action : actions) {
          blocks.push_back([action](ui::AlertAction&) {
            if (action) action();
          });
        }
        vl_alert(*root, title, message, buttons, blocks);
      });
  VLLocation::shared().setBannerCalls(
      [] {
        if (auto window = VLApplicationWindow()) showAddrAuthV(*window);
      },
      [] {
        if (auto window = VLApplicationWindow()) removeAddrAuthV(*window);
      });
  VLConfig::shared().setPrompt([](const VLVersionModel& model) {
    if (auto window = VLApplicationWindow()) showVersionView(*window, model);
  });

  VLUserModel::setHook(VLSessionHook::kStartConfig, [] { VLConfig::shared().updateLogin(); });
  VLUserModel::setHook(VLSessionHook::kStartLocationBanner,
                       [] { VLLocation::shared().showAddrAuthV(); });
  VLUserModel::setHook(VLSessionHook::kStartLocationUpload, [] {
    VLLocation::shared().upload([](const base::Json&) {}, [](const base::Error&) {});
  });
  VLProfilesInstallSessionHooks();
  VLChat::installSessionHooks();
  VLCoinModel::installSessionHooks();
  VLInstallGiftSheet();
  // The Me tab's coin card shows the gifts' balance.
  VLSetCoinSource(
      {[] { return VLCoinModel::shared()->coin; }, [] { VLCoinModel::shared()->getCoins(); }});
  VLInstallGiftList();

  // The device token goes to the messaging client, which registers it with its server.
  setDeviceTokenSink([](const std::string& token) { VLChat::client().setDeviceToken(token); });
  installRoutes();
}

// Each maker builds a new controller at every visit. The makers get the root controller, which
// only "moment" uses.
void AppDelegate::installRoutes() {
  VLURI& router = VLURI::shared();
  router.setMaker("like", [](ui::ViewController&) -> std::shared_ptr<ui::ViewController> {
    return std::make_shared<VLMatchResultController>();
  });
  router.setMaker("wink", [](ui::ViewController&) -> std::shared_ptr<ui::ViewController> {
    return std::make_shared<VLWinksController>();
  });
  router.setMaker("visit", [](ui::ViewController&) -> std::shared_ptr<ui::ViewController> {
    return std::make_shared<VLViewMeController>();
  });
  router.setMaker("favorite", [](ui::ViewController&) -> std::shared_ptr<ui::ViewController> {
    return std::make_shared<VLFavourController>();
  });
  router.setMaker("reply", [](ui::ViewController&) -> std::shared_ptr<ui::ViewController> {
    return std::make_shared<VLCommentController>();
  });
  // The member's own moments: the list takes the Me tab's profile.
  router.setMaker("moment", [](ui::ViewController& root) -> std::shared_ptr<ui::ViewController> {
    auto list = std::make_shared<VLDynamicController>();
    // Under any other root the list keeps the model it was made with.
    if (auto* me = dynamic_cast<VLMineController*>(&root)) list->model = me->model();
    return list;
  });
  // The "Me" tab's root reloads what a notice changed.
  struct Reload {
    const char* host;
    bool info, photos;
  };
  // The two flags say what to fetch again: "photo" reloads only the photos, "exam" both the info
  // and the photos, and the other three only the info.
  for (const Reload& r :
       {Reload{"exam", true, true}, Reload{"photo", false, true}, Reload{"avatar", true, false},
        Reload{"introduce", true, false}, Reload{"verify", true, false}}) {
    // `r` must be captured by copy, since the table it refers to is gone once the loop ends, long
    // before a notice arrives.
    router.setReload(r.host, [r](ui::ViewController& root) {
      auto* me = dynamic_cast<VLMineController*>(&root);
      if (!me) return;
      if (r.info) me->getInfo();
      if (r.photos) me->getPhotos();
    });
  }
}

bool AppDelegate::didFinishLaunchingWithOptions(const base::Json& launch_options,
                                                std::shared_ptr<ui::Window> window) {
  openProductConfigure();
  window_ = window ? std::move(window) : ui::make<ui::Window>(ui::Screen::main());
  window_->setBackgroundColor(VLColorRGB(kWindowBackground));
  // Registered before the first controller is built, so that code run while building it can
  // already find the window.
  VLSetApplicationWindow(window_);
  // A signed-in member goes straight to the tab bar. Otherwise the entry flow is built, unless no
  // maker has been set.
  if (signed_in() || !entry_) {
    window_->setRootViewController(std::make_shared<VLTabBarController>());
  } else {
    window_->setRootViewController(VLNavigationController::build(entry_()));
  }
  // The push is handled after this, so a link it carries finds the first screen in place.
  window_->makeKeyAndVisible();
  if (launch_options.is_object()) {
    if (auto push = launch_options.find("remoteNotification");
        push != launch_options.end() && push->is_object()) {
      if (auto data = push->find(kPayloadKey); data != push->end()) dealWithPush(*data);
    }
  }
  requireAuthorize();
  return true;
}

// A variable that is set but empty counts as unset, so the default address is used then too.
std::string AppDelegate::probeAddress() {
  const char* setting = std::getenv(kProbeEnvironment);
  return setting && *setting ? setting : kDefaultProbe;
}

void AppDelegate::openProductConfigure() {
  if (!VLRequest::shared().checkNet(nullptr, nullptr)) return;
  // Only to have the system ask, on first use, whether the app may use the network: no API
  // headers, and the answer is not read.
  auto url = net::Url::parse(probeAddress());
  if (!url) {
    base::log_warning("AppDelegate", "the probe address is not a URL");
    return;
  }
  net::Request probe;
  probe.method = "GET";
  probe.url = *url;
  probe.timeout_seconds = VLRequest::shared().timeout();
  // A cached answer would be served without touching the network, and then the system would have
  // no reason to ask.
  probe.cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData;
  VLSession::shared().request().data_task(std::move(probe), base::RunLoop::main(),
                                          [](auto&&...) {});
}

// The payload is a string that itself holds JSON: the text {"uri":"x"} hands x to the router.
// Signed-out members, empty or malformed text, values other than an object and a missing or
// non-string uri are all ignored silently.
void AppDelegate::dealWithPush(const base::Json& payload) {
  if (!signed_in() || !payload.is_string()) return;
  const std::string& text = payload.get_ref<const std::string&>();
  if (text.empty()) return;
  const base::Json notice = base::parse_json(text);
  if (notice.is_discarded() || !notice.is_object()) return;
  if (auto uri = notice.find("uri"); uri != notice.end() && uri->is_string())
    VLURI::shared().parser(uri->get<std::string>());
}

// Location and configuration both start from the network answer; the version check and upload
// token do not wait for the position answer.
void AppDelegate::requireAuthorize() {
  VLAuthorize::shared().network([] {
    AppDelegate::shared().requireLocation();
    AppDelegate::shared().configureAll();
  });
}

// Push registration starts only when the location check calls back, which keeps the two system
// questions from being raised together.
void AppDelegate::requireLocation() {
  VLLocation::shared().authoize([] { AppDelegate::shared().registerPush(); });
}

// The member's answer to the permission question is not used: registration for a token starts
// without waiting for it. This is also the method run again on each retry.
void AppDelegate::registerPush() {
  VLPush::notificationCenter().request_authorization(VLAuthorize::kPushOptions, [](bool) {});
  device::RemoteNotifications::shared().register_for_remote_notifications(
      base::RunLoop::main(), [generation = generation_](base::Result<std::vector<uint8_t>> answer) {
        AppDelegate& self = AppDelegate::shared();
        if (self.generation_ != generation) return;
        if (answer.ok()) {
          self.didRegisterForRemoteNotifications(*answer);
        } else {
          self.didFailToRegisterForRemoteNotifications(answer.error().message);
        }
      });
}

void AppDelegate::configureAll() {
  VLConfig::shared().version();
  VLQiNiu::shared().pullToken();
}

std::string AppDelegate::deviceTokenText(const std::vector<uint8_t>& token) {
  std::string text;
  // Two hex digits and the terminating zero. The padding keeps every byte two characters wide, so
  // the bytes 0x0a 0xff give "0aff" and not "aff".
  char pair[3];
  for (uint8_t byte : token) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

void AppDelegate::didRegisterForRemoteNotifications(const std::vector<uint8_t>& token) {
  // Success starts the retry delay afresh, so a later failure does not inherit the state of
  // earlier ones.
  register_delay_.reset();
  if (token_sink_) token_sink_(deviceTokenText(token));
}

void AppDelegate::didFailToRegisterForRemoteNotifications(const std::string& error) {
  base::log_info("AppDelegate", "remote-notification registration failed: " + error);
  // The wait comes from register_delay_, built with 5 s. Each failed retry lands here again, so
  // attempts go on until one succeeds or a reset changes the generation.
  vl_internal::delay_main(register_delay_.next(), [generation = generation_] {
    if (AppDelegate::shared().generation_ == generation) AppDelegate::shared().registerPush();
  });
}

// Reports the link as handled whatever the router makes of it.
bool AppDelegate::openURL(const std::string& url) {
  VLURI::shared().parser(url);
  return true;
}

void AppDelegate::didReceiveMemoryWarning() { VLCache::shared().removeAllObjects(); }

// Raising the generation disarms registration answers and retries still under way. Only the
// delegate's own state is cleared: hooks and routes installed in other objects stay, while the
// entry screen and token sink must be set again.
void AppDelegate::resetForTesting() {
  ++generation_;
  window_.reset();
  entry_ = nullptr;
  token_sink_ = nullptr;
  register_delay_.reset();
}
