// The "Browse" tab's root screen.
#include "app/discovery/home_controller.h"

#include <algorithm>

#include "app/discovery/feed_list.h"
#include "app/discovery/filter_controller.h"
#include "app/discovery/notifications.h"
#include "app/foundation/location.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_thread.h"
#include "app/profiles/profile_route.h"
#include "app/ui/alert.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"
#include "platform/ui/animation.h"
#include "platform/ui/navigation_controller.h"

namespace {

// Runs the Browse screen: viewDidLoad() places the strip, header and page container, then clicks
// Active, and selectItem() builds each page on first choice and gives it a paged list. The strip
// has its own request chain, which allows one request or one waiting retry at a time. Nearby gets
// its list only once a position is known. Whether the strip holds records decides the layout, so
// configViewFrame() has to follow a change to them. Callbacks that may outlive the screen hold it
// weakly and do nothing once it is gone.
template <class Record>
bool removeFirst(std::vector<std::shared_ptr<Record>>& rows, const std::string& user_id) {
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const auto& r) { return r && r->userId == user_id; });
  if (it == rows.end()) return false;
  rows.erase(it);
  return true;
}

}  // namespace

void VLHomeController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Browse");
  // Set before the first highlights request, which sends it, and before updateInfo() can compare
  // against it.
  rec_seek = VLRecSeek();
  auto self = std::static_pointer_cast<VLHomeController>(shared_from_this());
  std::weak_ptr<VLHomeController> weak = self;
  location_token_ = base::NotificationCenter::shared().add_observer(
      kVLUpdateLocation, [weak](const base::Notification&) {
        if (auto s = weak.lock()) s->getNewLocation();
      });
  block_token_ = base::NotificationCenter::shared().add_observer(
      kVLBlackUser, [weak](const base::Notification& n) {
        if (auto s = weak.lock()) s->blockUser(VLBlockedFrom(n.user_info));
      });
  info_token_ = base::NotificationCenter::shared().add_observer(
      kVLUpdateInformation, [weak](const base::Notification& n) {
        // A payload that is not an object is ignored, while an object without "seek" counts as 0.
        if (auto s = weak.lock(); s && n.user_info.is_object())
          s->updateInfo(n.user_info.value("seek", int64_t{0}));
      });
  if (navi_bar) navi_bar->setHidden(true);
  const double width = VLScreenWidth();
  const double top = VLNavigationHeight() - 30;
  rec_vieu = ui::make<VLRecView>(ui::Rect{0, top, width, S(140)});
  // The strip has no records yet, so it starts invisible and the header takes the same top edge
  // until configViewFrame() moves it down.
  rec_vieu->setAlpha(0);
  rec_vieu->selectItem = [weak](const std::shared_ptr<VLHomeModel>& m) {
    if (auto s = weak.lock()) s->gotoUserInfo(m);
  };
  rec_vieu->more_butn->addTarget(self, &VLHomeController::rec_gotoMoreRec, ui::kTouchUpInside);
  view()->addSubview(rec_vieu);
  rec_getRecDatas();
  home_item = ui::make<VLHomeItem>(ui::Rect{0, top, width, S(40)});
  view()->addSubview(home_item);
  // Must be set before the click that ends this method, since the choice comes back to
  // selectItem() through the delegate.
  home_item->weak_delegate = std::static_pointer_cast<VLHomeItemProtocol>(self);
  const double y = home_item->frame().maxY() + S(5);
  scol = ui::make<ui::ScrollView>(ui::Rect{0, y, width, scolHeight(y)});
  scol->setBackgroundColor(view()->backgroundColor());
  // Three pages side by side. Scrolling by hand is off, so the page changes only when selectItem()
  // sets the offset.
  scol->setContentSize({3 * width, 0});
  scol->setScrollEnabled(false);
  view()->addSubview(scol);
  // Comes last because selectItem() returns at once without scol, and the first grid takes its
  // size from scol's bounds.
  home_item->clickItem(*home_item->active_butn);
}

double VLHomeController::scolHeight(double y) const {
  // Keeps the container's bottom edge fixed wherever its top is: moving y down by 10 makes the
  // height 10 smaller.
  return VLScreenHeight() - VLBottomInset() - 49 - y;
}

void VLHomeController::configViewFrame() {
  const bool shown = !rec_vieu->data_sources.empty();
  ui::animate(0.3, [this, shown] {
    rec_vieu->setAlpha(shown ? 1 : 0);
    ui::Rect item = home_item->frame();
    // With records the header sits below the strip, its height plus S(5) further down; without
    // them it moves back to the strip's own top.
    item.origin.y = rec_vieu->frame().y() + (shown ? rec_vieu->frame().height() + S(5) : 0);
    home_item->setFrame(item);
    const double y = item.maxY() + S(5);
    // The container is resized before its bounds are read below, because grids and filter buttons
    // are fitted to the new height.
    scol->setFrame({0, y, scol->frame().width(), scolHeight(y)});
    const ui::Rect b = scol->bounds();
    int64_t page = 0;
    for (const std::shared_ptr<ui::ScrollView>& grid :
         {std::static_pointer_cast<ui::ScrollView>(a_vieu),
          std::static_pointer_cast<ui::ScrollView>(n_vieu),
          std::static_pointer_cast<ui::ScrollView>(h_vieu)}) {
      if (grid) {
        grid->setFrame({static_cast<double>(page) * b.width(), 0, b.width(), b.height()});
        if (auto none = vl_none_vieu(*grid)) none->setFrame(grid->bounds());
      }
      // Counts pages that are not built too, so View history stays at page 2 even when Nearby was
      // never opened.
      ++page;
    }
    for (auto* button : {a_filter_butn.get(), n_filter_butn.get()}) {
      if (!button) continue;
      ui::Rect f = button->frame();
      // The buttons lie in the container, so y is measured from its top and x, which holds the
      // page offset, stays as it was.
      f.origin.y = b.height() - S(85);
      button->setFrame(f);
    }
  });
}

void VLHomeController::rec_getRecDatas() {
  // One chain of asks at a time: a retry already due asks with what holds by then, and an ask
  // on its way asks once more when it ends (for a seek that changed meanwhile).
  if (rec_retry_due_) return;
  if (rec_asking_) {
    rec_ask_again_ = true;
    return;
  }
  // Marks the request as out before it is sent; a call that comes in meanwhile then only leaves a
  // note in rec_ask_again_.
  rec_asking_ = true;
  rec_ask_again_ = false;
  std::weak_ptr<VLHomeController> weak =
      std::static_pointer_cast<VLHomeController>(shared_from_this());
  base::ParamMap param;
  param.set("seek", rec_seek);
  param.set("offset", int64_t{20});
  param.set("start", int64_t{1});
  VLRequest::shared().get(
      VLURL::highlights(), param, false,
      [weak](const base::Json& result) {
        auto s = weak.lock();
        if (!s) return;
        s->rec_asking_ = false;
        // An answer ends the row of failures, so the next failure waits the shortest time again.
        s->rec_delay_.reset();
        // Records first, then the reload, then the layout, which looks at whether the records are
        // empty.
        s->rec_vieu->data_sources = VLHomeModel::parser(result);
        s->rec_vieu->collections_vieu->reloadData();
        s->configViewFrame();
        // rec_asking_ is already false here; were it still set, this call would only leave another
        // note and send nothing.
        if (s->rec_ask_again_) s->rec_getRecDatas();
      },
      [weak](const base::Error&) {
        auto s = weak.lock();
        if (!s) return;
        s->rec_asking_ = false;
        // The note can be dropped because the retry itself reads rec_seek when it runs and so asks
        // for the latest gender.
        s->rec_ask_again_ = false;
        s->rec_retry_due_ = true;
        // The strip keeps what it shows; a screen that is gone by then asks nothing more.
        VLThread::shared().delay_main(s->rec_delay_.next(), [weak] {
          auto again = weak.lock();
          if (!again) return;
          // Cleared before asking, or rec_getRecDatas() would return at its first check and the
          // chain would end here.
          again->rec_retry_due_ = false;
          again->rec_getRecDatas();
        });
      },
      nullptr);
}

void VLHomeController::rec_gotoMoreRec() {
  if (auto nav = navigationController())
    nav->pushViewController(std::make_shared<VLRecommendController>(), true);
}

void VLHomeController::updateInfo(int64_t seek) {
  if (seek == rec_seek) return;
  // Stored even when the call below sends nothing: if a retry is waiting or a request is out, the
  // next ask reads the new value.
  rec_seek = seek;
  rec_getRecDatas();
}

std::shared_ptr<VLButton> VLHomeController::addFilterButton(int64_t page,
                                                            void (VLHomeController::*action)()) {
  // The button is shifted by whole screen widths into its page, so it moves with the page but
  // stays put while the grid scrolls.
  auto button = ui::make<VLButton>(ui::Rect{S(310) + static_cast<double>(page) * VLScreenWidth(),
                                            scol->bounds().height() - S(85), S(60), S(60)});
  button->setImage(ui::Image::named("filter"), ui::kStateNormal);
  button->addTarget(std::static_pointer_cast<VLHomeController>(shared_from_this()), action,
                    ui::kTouchUpInside);
  scol->addSubview(button);
  return button;
}

void VLHomeController::a_clickFilter() { openFilter(a_filter, false); }
void VLHomeController::n_clickFilter() { openFilter(n_filter, true); }

void VLHomeController::openFilter(const VLFilterModel& filter, bool nearby) {
  auto nav = navigationController();
  if (!nav) return;
  auto screen = std::make_shared<VLFilterController>();
  screen->setModel(filter);
  nav->pushViewController(screen, true);
  std::weak_ptr<VLHomeController> weak =
      std::static_pointer_cast<VLHomeController>(shared_from_this());
  // Runs with the edited filter after the screen was opened; leaving by the back button does not
  // call it, so the grid keeps its filter.
  screen->call = [weak, nearby](const VLFilterModel& edited) {
    auto s = weak.lock();
    if (!s) return;
    // Another filter is another list: it shows from its first tiles, wherever the last one was.
    const auto& grid = nearby ? s->n_vieu : s->a_vieu;
    if (grid) grid->setContentOffset({0, 0}, false);
    if (nearby) {
      // Replaced before refresh(), because the list's params callback reads the filter from this
      // screen. Nearby may have no list yet, and then the new filter is used when the list starts.
      s->n_filter = edited;
      if (s->n_list) s->n_list->refresh();
    } else {
      s->a_filter = edited;
      if (s->a_list) s->a_list->refresh();
    }
  };
}

ui::Rect VLHomeController::pageFrame(int64_t page) const {
  const ui::Size size = scol->bounds().size;
  // With a container 375 wide, page 2 starts at x = 750.
  return {static_cast<double>(page) * size.width, 0, size.width, size.height};
}

// The tag is also the page number. The add methods return at once for a page that is already
// built, so choosing it again only moves the container.
void VLHomeController::selectItem(int64_t tag) {
  if (!scol) return;
  scol->setContentOffset({static_cast<double>(tag) * VLScreenWidth(), 0}, false);
  if (tag == 0) a_addActiveView();
  if (tag == 1) n_addNearbyView();
  if (tag == 2) h_addHistoryView();
}

void VLHomeController::a_addActiveView() {
  if (a_vieu) return;
  // Made when the page is first shown, so it takes the member's seek at that moment; a later
  // change of seek does not alter this grid's filter.
  a_filter = VLFilterModel::make();
  a_vieu = ui::make<VLHomeView>(pageFrame(0));
  std::weak_ptr<VLHomeController> weak =
      std::static_pointer_cast<VLHomeController>(shared_from_this());
  a_vieu->selectItem = [weak](const std::shared_ptr<VLHomeModel>& m) {
    if (auto s = weak.lock()) s->gotoUserInfo(m);
  };
  scol->addSubview(a_vieu);
  // Added to the container after the grid, so that it lies above the tiles.
  a_filter_butn = addFilterButton(0, &VLHomeController::a_clickFilter);
  // The list is built once and kept. Its params callback reads a_filter whenever it is called, so
  // a changed filter needs only a refresh, not a new list.
  a_list = VLFeedList(a_vieu, a_vieu,
                      {.url = VLURL::actives(),
                       .verb = VLPagedList::Verb::kPostJson,
                       .none_type = kNoneHome,
                       .params = [weak] {
                         base::ParamMap p;
                         if (auto s = weak.lock()) s->a_filter.addTo(p);
                         return p;
                       }});
  a_list->begin();
}

void VLHomeController::n_addNearbyView() {
  if (n_vieu) return;
  n_vieu = ui::make<VLHomeView>(pageFrame(1));
  std::weak_ptr<VLHomeController> weak =
      std::static_pointer_cast<VLHomeController>(shared_from_this());
  n_vieu->selectItem = [weak](const std::shared_ptr<VLHomeModel>& m) {
    if (auto s = weak.lock()) s->gotoUserInfo(m);
  };
  scol->addSubview(n_vieu);
  // Filter and button come before the start below, which may begin the list at once and read
  // n_filter for its first request.
  n_filter = VLFilterModel::make();
  n_filter_butn = addFilterButton(1, &VLHomeController::n_clickFilter);
  n_startWhenLocated();
}

// Called when the page is built, on a pull and on a new position, until a list exists; the first
// check prevents a second one. A known position starts the list, denied access shows the alert and
// the empty state, and otherwise the grid shows it is loading and waits.
bool VLHomeController::n_startWhenLocated() {
  if (n_list) return true;
  const auto& placemark = VLLocation::shared().getPlacemark();
  // The position is checked before the permission, so one already known is used even if access is
  // now denied.
  if (!placemark) {
    if (device::LocationManager::authorization_status() ==
        device::LocationAuthorizationStatus::kDenied) {
      // An earlier call may have left the grid waiting with its loading view, which would no
      // longer be true.
      vl_removeLoadingView(*n_vieu);
      vl_alert(*this, std::string("Location Service is disabled"),
               std::string("To use the nearby feature, please enable your Location Service on "
                           "Setting page"),
               {"Cancel", "Settings"},
               {nullptr, [](ui::AlertAction&) { VLManager::shared().gotoSetting(); }});
      // The position is what is missing, not members.
      if (vl_none_vieu(*n_vieu)) vl_removeNone(*n_vieu);
      vl_showNone(*n_vieu, kVLNoneGps, nullptr);
      // A pull asks again (the member may have allowed it in the settings meanwhile).
      vl_addRefreshView(*n_vieu);
      // Relies on the refresh view added just above, since the result is used without a check.
      vl_refresh_vieu(*n_vieu)->addTarget(
          std::static_pointer_cast<VLHomeController>(shared_from_this()),
          &VLHomeController::n_pullForLocation);
      return false;
    }
    // No position yet: the grid waits for the first fix rather than sending a made-up one.
    vl_showLoadingView(*n_vieu);
    return false;
  }
  // Clears what an earlier call that had to wait or stop left on the grid, before the list fills
  // it.
  vl_removeLoadingView(*n_vieu);
  if (vl_none_vieu(*n_vieu)) vl_removeNone(*n_vieu);
  // Every page sends the position known when it is asked for.
  std::weak_ptr<VLHomeController> weak =
      std::static_pointer_cast<VLHomeController>(shared_from_this());
  n_list = VLFeedList(n_vieu, n_vieu,
                      {.url = VLURL::nearbys(),
                       .verb = VLPagedList::Verb::kPostJson,
                       .none_type = kNoneHome,
                       .params = [weak] {
                         base::ParamMap p;
                         if (auto s = weak.lock()) s->n_filter.addTo(p);
                         // If the position is no longer known, both coordinates are left out
                         // rather than sent as zeros.
                         if (const auto& pm = VLLocation::shared().getPlacemark()) {
                           p.set("requestLng", pm->location.coordinate.longitude);
                           p.set("requestLat", pm->location.coordinate.latitude);
                         }
                         return p;
                       }});
  n_list->begin();
  return true;
}

void VLHomeController::h_addHistoryView() {
  if (h_vieu) return;
  h_vieu = ui::make<VLHistoryView>(pageFrame(2));
  std::weak_ptr<VLHomeController> weak =
      std::static_pointer_cast<VLHomeController>(shared_from_this());
  h_vieu->selectItem = [weak](const std::shared_ptr<VLVFModel>& m) {
    if (auto s = weak.lock()) s->gotoUserInfo(m);
  };
  scol->addSubview(h_vieu);
  // History has no filter, so it gets neither a params callback nor a filter button.
  h_list = VLFeedList(h_vieu, h_vieu, {.url = VLURL::viewHistory(), .none_type = kNoneHistory});
  h_list->begin();
}

void VLHomeController::n_pullForLocation() {
  if (!n_vieu) return;
  // Ends the pull at once, because there may be no request whose answer would close the header.
  if (auto header = vl_refresh_vieu(*n_vieu)) header->hasRefreshDone();
  // Once the list exists, pulling no longer has to look for a position.
  if (n_list) return;
  // A new position is asked for only if none is known and access is not denied. One that arrives
  // later comes in through getNewLocation().
  if (!VLLocation::shared().getPlacemark() && device::LocationManager::authorization_status() !=
                                                  device::LocationAuthorizationStatus::kDenied)
    VLLocation::shared().location();
  n_startWhenLocated();
}

void VLHomeController::getNewLocation() {
  if (!n_vieu) return;
  if (!n_list) {
    n_startWhenLocated();
    return;
  }
  // Records already shown are kept until the member pulls. An empty grid is refreshed, but not
  // while a request is still pending.
  if (n_vieu->data_sources.empty() && n_list->pending() == 0) n_list->refresh();
}

template <class Record>
void VLHomeController::gotoUserInfo(const std::shared_ptr<Record>& record) {
  if (record) VLOpenProfile(*this, VLProfileModel(*record), -1);
}
// The template's body is in this source file, so other files can link only against the record
// types listed here; a new type needs its own line.
template void VLHomeController::gotoUserInfo(const std::shared_ptr<VLHomeModel>&);
template void VLHomeController::gotoUserInfo(const std::shared_ptr<VLVFModel>&);

std::vector<std::shared_ptr<ui::ScrollView>> VLHomeController::grids() const {
  std::vector<std::shared_ptr<ui::ScrollView>> built;
  if (a_vieu) built.push_back(a_vieu);
  if (n_vieu) built.push_back(n_vieu);
  if (h_vieu) built.push_back(h_vieu);
  return built;
}

void VLHomeController::scrolToTop() {
  for (auto& grid : grids()) grid->setContentOffset({0, 0}, true);
}

void VLHomeController::blockUser(const std::string& user_id) {
  if (user_id.empty()) return;
  if (removeFirst(rec_vieu->data_sources, user_id)) rec_vieu->collections_vieu->reloadData();
  // Generic because the grids hold different record types. A page not built yet is skipped, and a
  // grid without the member is not reloaded.
  auto drop = [&](auto& grid, int64_t none_type) {
    if (!grid || !removeFirst(grid->data_sources, user_id)) return;
    grid->reloadData();
    // The empty state appears only when this removal took the last record and none is shown yet.
    if (grid->data_sources.empty() && !vl_none_vieu(*grid)) vl_showNone(*grid, none_type, nullptr);
  };
  drop(a_vieu, kNoneHome);
  drop(n_vieu, kNoneHome);
  drop(h_vieu, kNoneHistory);
  configViewFrame();
  for (auto& grid : grids()) grid->setContentOffset(grid->contentOffset(), false);
  // Asks whenever the strip is empty, even if the blocked member was never in it. Several blocks
  // in a row still make one chain, because rec_getRecDatas() holds back while a request or retry
  // is outstanding.
  if (rec_vieu->data_sources.empty()) rec_getRecDatas();
}
