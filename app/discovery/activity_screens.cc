// The favourites, visitors and winks screens.
#include "app/discovery/activity_screens.h"

#include "app/discovery/notifications.h"
#include "app/profiles/profile_route.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/ui/none_view.h"
#include "app/ui/toast.h"

// Builds the whole screen for a subclass's viewDidLoad: switcher, pager, two tables, the block
// observer and both feeds. The feeds start last, when tables, delegates and observer are in place.
template <class ListView>
void VLTwoListController<ListView>::build(const std::string& title, const std::string& pre,
                                          const std::string& last, const Side& a, const Side& b) {
  setTitle(title);
  const double width = VLScreenWidth();
  const double top = VLNavigationHeight() + S(10);
  switcher = ui::make<VLFWView>(pre, last, ui::Rect{0, top, width, S(42)});
  view()->addSubview(switcher);
  // Needs the controller to be owned by a shared_ptr already, so build cannot be called from a
  // constructor.
  auto self = std::static_pointer_cast<VLTwoListController>(shared_from_this());
  switcher->weak_delegate = std::static_pointer_cast<VLFWViewProtocol>(self);
  const double y = top + S(42) + S(10);
  scol = ui::make<ui::ScrollView>(ui::Rect{0, y, width, VLScreenHeight() - y});
  // Two screens wide for the two pages; the zero height leaves the pager nothing to scroll
  // vertically.
  scol->setContentSize({2 * width, 0});
  // Dragging is off because nothing here would update the switcher's buttons if a finger moved the
  // page.
  scol->setScrollEnabled(false);
  view()->addSubview(scol);
  const ui::Rect page = scol->bounds();
  first = ui::make<ListView>(page);
  // The second page starts one screen to the right, at x = 375 on a 375-point screen, the same
  // offset fw_selectItem scrolls to.
  second = ui::make<ListView>(page.offsetBy(width, 0));
  for (auto& list : {first, second}) {
    list->weak_delegate =
        std::static_pointer_cast<VLVFWViewProtocol<typename ListView::record_type>>(self);
    scol->addSubview(list);
  }
  // Weak, so that the registered block does not keep the screen alive.
  std::weak_ptr<VLTwoListController> weak = self;
  block_token_ = base::NotificationCenter::shared().add_observer(
      kVLBlackUser, [weak](const base::Notification& n) {
        if (auto s = weak.lock()) s->blockUser(VLBlockedFrom(n.user_info));
      });
  first_list = VLFeedActivityList(first, a.url, a.none_type);
  second_list = VLFeedActivityList(second, b.url, b.none_type);
  // Both lists load now, the hidden one too, which is why switching pages needs no request.
  first_list->begin();
  second_list->begin();
}

template <class ListView>
void VLTwoListController<ListView>::fw_selectItem(ui::Button& button) {
  // Compared by identity: any button other than the first one selects the second page.
  const bool pre = &button == switcher->pre_butn.get();
  scol->setContentOffset({pre ? 0 : VLScreenWidth(), 0}, false);
}

template <class ListView>
void VLTwoListController<ListView>::blockUser(const std::string& user_id) {
  // An empty id means the notification named no member, so there is nothing to remove.
  if (user_id.empty()) return;
  first->removeUser(user_id);
  second->removeUser(user_id);
}

// The template's bodies are in this source file, so each list type in use must be instantiated
// here; another one needs its own line or it will not link.
template class VLTwoListController<VLViewFavourView>;
template class VLTwoListController<VLWinkView>;

// ---- favourites ----

void VLFavourController::viewDidLoad() {
  VLViewController::viewDidLoad();
  build("Favorites", "Favorited me", "My favorites", {VLURL::favourMeList(), kVLNoneFavourMe},
        {VLURL::myFavourList(), kVLNoneMyFavour});
  std::weak_ptr<VLFavourController> weak =
      std::static_pointer_cast<VLFavourController>(shared_from_this());
  // Kept in its own token, beside the block observer that build registered.
  favour_token_ = base::NotificationCenter::shared().add_observer(
      kVLFavourUser, [weak](const base::Notification& n) {
        const VLValueModel value = VLFavourFrom(n.user_info);
        if (auto s = weak.lock(); s && !value.ID.empty()) s->disFavourUser(value.ID, value.select);
      });
}

void VLFavourController::vfw_selectModel(const std::shared_ptr<VLVFModel>& record) {
  VLOpenProfile(*this, VLProfileModel(*record), kFromCode);
}

void VLFavourController::disFavourUser(const std::string& user_id, bool select) {
  // A new favourite shows up in "My favorites" from its next refresh on.
  if (select) return;
  // Only the member's own list changes; who favourited the member does not depend on this toggle.
  mf_table()->removeUser(user_id);
}

// ---- winks ----

void VLWinksController::viewDidLoad() {
  VLViewController::viewDidLoad();
  build("Winks", "Winked at me", "I winked", {VLURL::winkMeList(), kVLNoneWinkMe},
        {VLURL::myWinkList(), kVLNoneMyWink});
  // The type goes out with a row's delete request and tells the server which side of the wink to
  // hide. The tables exist only after build.
  wm_table()->type = "winkedMe";
  mw_table()->type = "wink";
  std::weak_ptr<VLWinksController> weak =
      std::static_pointer_cast<VLWinksController>(shared_from_this());
  // The screen owns the table and the table owns this block, so a strong capture would form a
  // cycle and neither would be freed.
  wm_table()->showNone = [weak] {
    if (auto s = weak.lock()) vl_showNone(*s->wm_table(), kVLNoneWinkMe, nullptr);
  };
  mw_table()->showNone = [weak] {
    if (auto s = weak.lock()) vl_showNone(*s->mw_table(), kVLNoneMyWink, nullptr);
  };
}

void VLWinksController::vfw_selectModel(const std::shared_ptr<VLWinksModel>& record) {
  auto model = VLProfileModel(*record);
  // A wink has two members; the id is replaced by the other one's, so that a sent wink does not
  // open the member's own profile.
  model->userId = record->counterpart();
  VLOpenProfile(*this, model, kFromCode);
}

// ---- visitors ----

void VLViewMeController::viewDidLoad() {
  // One table and no switcher, so this does by hand what build does for the two-list screens, and
  // again starts loading last.
  VLViewController::viewDidLoad();
  setTitle("Viewed me");
  const double top = VLNavigationHeight() + S(10);
  table = ui::make<VLViewFavourView>(
      ui::Rect{0, top, VLScreenWidth(), VLScreenHeight() - top});
  view()->addSubview(table);
  auto self = std::static_pointer_cast<VLViewMeController>(shared_from_this());
  table->weak_delegate = std::static_pointer_cast<VLVFWViewProtocol<VLVFModel>>(self);
  // Turns on swipe deletion, which the favourites screen leaves off for the same kind of table.
  table->canEdit = true;
  table->type = "viewedMe";
  std::weak_ptr<VLViewMeController> weak = self;
  table->showNone = [weak] {
    if (auto s = weak.lock()) vl_showNone(*s->table, kVLNoneVisitor, nullptr);
  };
  list = VLFeedActivityList(table, VLURL::viewMeList(), kVLNoneVisitor);
  block_token_ = base::NotificationCenter::shared().add_observer(
      kVLBlackUser, [weak](const base::Notification& n) {
        if (auto s = weak.lock()) s->blockUser(VLBlockedFrom(n.user_info));
      });
  list->begin();
}

void VLViewMeController::vfw_selectModel(const std::shared_ptr<VLVFModel>& record) {
  VLOpenProfile(*this, VLProfileModel(*record), kFromCode);
}

void VLViewMeController::blockUser(const std::string& user_id) {
  if (user_id.empty()) return;
  table->removeUser(user_id);
  // Unlike the two-list screens, this one shows the empty state when a block takes the last row.
  // The first check avoids adding a second one over one already shown.
  if (!vl_none_vieu(*table) && table->data_sources.empty()) {
    vl_showNone(*table, kVLNoneVisitor, nullptr);
  }
}
