// The likes and matches screen.
#include "app/discovery/match_result_controller.h"

#include "app/discovery/feed_list.h"
#include "app/discovery/notifications.h"
#include "app/profiles/profile_route.h"
#include "app/discovery/vfw_unread.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/ui/list_outcome.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"

namespace {

// Title colour of the two buttons that are not selected; clickItem gives the tapped one white.
constexpr uint32_t kOffTitle = 0x5454B5;
constexpr int64_t kFooterMore = 0;
constexpr int64_t kFooterFailed = 2;
constexpr int64_t kFooterEnd = 3;

}  // namespace

VLMatchResultController::~VLMatchResultController() { popup_.remove(); }

void VLMatchResultController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Match Finder");
  const double W = VLScreenWidth(), N = VLNavigationHeight();
  std::weak_ptr<VLMatchResultController> weak =
      std::static_pointer_cast<VLMatchResultController>(shared_from_this());
  // The tag is both the button's column and the index of its page in the pager, so clickItem can
  // turn a tap straight into a scroll offset.
  auto button = [&](const std::string& title, uint32_t colour, int64_t tag) {
    auto b = VLButton::font(15, ui::FontWeight::Medium, title, ui::Color::rgb(colour));
    b->setFrame({W / 3 * static_cast<double>(tag), N + S(10), W / 3, S(45)});
    b->setTag(tag);
    b->layer().setCornerRadius(S(2));
    b->addAction(
        [weak](ui::Control& sender) {
          if (auto s = weak.lock()) s->clickItem(static_cast<ui::Button&>(sender));
        },
        ui::kTouchUpInside);
    view()->addSubview(b);
    return b;
  };
  likeMe_butn = button("Liked me", 0xFFFFFF, 0);
  mylikee_butn = button("I liked", kOffTitle, 1);
  match_butn = button("Matched", kOffTitle, 2);
  // The buttons start at N + S(10) and are S(45) high, which leaves a gap of S(10) above the
  // pager.
  const double y = N + S(10) + S(55);
  scol = ui::make<ui::ScrollView>(ui::Rect{0, y, W, VLScreenHeight() - y});
  // Three pages wide, with no content height to scroll through. Dragging is switched off as well,
  // so pages change through clickItem, which keeps the button colours and `now` in step with the
  // page shown.
  scol->setContentSize({3 * W, 0});
  scol->setScrollEnabled(false);
  view()->addSubview(scol);
  block_token_ = base::NotificationCenter::shared().add_observer(
      kVLBlackUser, [weak](const base::Notification& n) {
        auto s = weak.lock();
        const std::string id = VLBlockedFrom(n.user_info);
        if (!s || id.empty()) return;
        for (auto* list : {&s->lm_vieu, &s->ml_vieu, &s->m_vieu}) {
          if (*list) (*list)->removeUser(id);
        }
      });
  lm_addMatchView();
  // Paints the counts already known; the observer below repaints them on later changes. Both need
  // the buttons made above.
  getUnread();
  unread_token_ = base::NotificationCenter::shared().add_observer(
      kVLGetUnread, [weak](const base::Notification&) {
        if (auto s = weak.lock()) s->getUnread();
      });
}

void VLMatchResultController::viewWillAppear(bool animated) {
  VLViewController::viewWillAppear(animated);
  VLVFWUnread::shared().pullUnread();
}

void VLMatchResultController::getUnread() {
  likeMe_butn->badge(VLVFWUnread::shared().likeUnreadCount());
  match_butn->badge(VLVFWUnread::shared().matchUnreadCount());
}

void VLMatchResultController::clickItem(ui::Button& tapped) {
  for (auto* b : {likeMe_butn.get(), mylikee_butn.get(), match_butn.get()}) {
    b->setBackgroundColor(ui::Color::clear());
    b->setTitleColor(ui::Color::rgb(b == &tapped ? 0xFFFFFF : kOffTitle), ui::kStateNormal);
  }
  const int64_t tag = tapped.tag();
  // The jump is not animated. With a pager 375 wide, tag 2 gives an offset of 750.
  scol->setContentOffset({scol->bounds().width() * static_cast<double>(tag), 0}, false);
  // These build and load their page on the first tap and return at once on later ones. Page 0
  // needs no call, as viewDidLoad has built it.
  if (tag == 1) ml_addMatchView();
  if (tag == 2) m_addMatchView();
  now = tag;
}

std::shared_ptr<VLMatchResultView> VLMatchResultController::addList(int64_t page) {
  // At its page whatever page the pager shows now.
  const ui::Rect b = scol->bounds();
  auto list = ui::make<VLMatchResultView>(
      ui::Rect{b.width() * static_cast<double>(page), 0, b.width(), b.height()});
  scol->addSubview(list);
  list->weak_delegate = std::static_pointer_cast<VLVFWViewProtocol<VLLikeModel>>(
      std::static_pointer_cast<VLMatchResultController>(shared_from_this()));
  return list;
}

std::shared_ptr<VLPagedList> VLMatchResultController::feed(
    const std::shared_ptr<VLMatchResultView>& list, const std::string& url, int64_t none_type) {
  // The closure is stored in the list itself, so a strong pointer here would be a cycle that keeps
  // the list alive for good.
  std::weak_ptr<VLMatchResultView> weak = list;
  list->showNone = [weak, none_type] {
    if (auto l = weak.lock()) vl_showNone(*l, none_type, nullptr);
  };
  auto paged = VLFeedList(list, list, {.url = url, .none_type = none_type});
  paged->begin();
  return paged;
}

void VLMatchResultController::lm_addMatchView() {
  if (lm_vieu) return;
  lm_vieu = addList(0);
  lm_vieu->type = "likedMe";
  lm_vieu->showHeart = true;
  lm_list = feed(lm_vieu, VLURL::likeMeList(), kVLNoneLikeMe);
}

void VLMatchResultController::m_addMatchView() {
  if (m_vieu) return;
  m_vieu = addList(2);
  m_vieu->isMatch = true;
  m_list = feed(m_vieu, VLURL::matchedList(), kVLNoneData);
}

void VLMatchResultController::ml_addMatchView() {
  if (ml_vieu) return;
  // This page keeps its own position: ml_start is the page number to ask for next and ml_offset
  // the number of rows in a page.
  ml_start = 1;
  ml_offset = VLPagedList::kPageSize;
  ml_vieu = addList(1);
  vl_addLoadView(*ml_vieu);
  std::weak_ptr<VLMatchResultController> weak =
      std::static_pointer_cast<VLMatchResultController>(shared_from_this());
  vl_load_vieu(*ml_vieu)->addTarget(std::static_pointer_cast<VLMatchResultController>(
                                        shared_from_this()),
                                    &VLMatchResultController::ml_getDatas);
  ml_vieu->type = "like";
  ml_vieu->showNone = [weak] {
    auto s = weak.lock();
    if (!s) return;
    // Back to the first page, so that the next answer replaces the rows instead of adding to them.
    s->ml_start = 1;
    vl_showNone(*s->ml_vieu, kVLNoneMyLike, [weak] {
      if (auto again = weak.lock()) again->ml_getDatas();
    });
  };
  ml_getDatas();
}

void VLMatchResultController::ml_firstRequest() {
  // Only a first page shows the loading view and blocks touches; while later pages load, the list
  // stays usable.
  if (ml_start > 1) return;
  vl_removeNone(*ml_vieu);
  vl_showLoadingView(*ml_vieu);
  ml_vieu->setUserInteractionEnabled(false);
}

void VLMatchResultController::ml_getDatas() {
  if (!ml_vieu) return;
  ml_firstRequest();
  base::ParamMap param;
  // Despite its name, "offset" carries the page size, and "start" carries the page number.
  param.set("offset", ml_offset);
  param.set("start", ml_start);
  ++ml_pending_;
  std::weak_ptr<VLMatchResultController> weak =
      std::static_pointer_cast<VLMatchResultController>(shared_from_this());
  VLRequest::shared().get(
      VLURL::myLikeList(), param, false,
      [weak](const base::Json& result) {
        auto s = weak.lock();
        if (!s) return;
        // An answer that is not an array counts as an empty page, which also ends the list.
        const base::Json items = result.is_array() ? result : base::Json::array();
        // A first page after the list was emptied starts it again.
        if (s->ml_start <= 1) s->ml_vieu->data_sources.clear();
        // Advanced only on success, so a retry after a failure asks for the same page again.
        s->ml_start += 1;
        // A full page means there may be more. Were ml_offset 20, then 20 items would keep the
        // footer open and 19 would end it. A total that is an exact multiple costs one more
        // request, answered with an empty page.
        vl_load_vieu(*s->ml_vieu)
            ->setState(static_cast<int64_t>(items.size()) >= s->ml_offset ? kFooterMore
                                                                           : kFooterEnd);
        auto rows = VLLikeModel::parser(items);
        s->ml_vieu->data_sources.insert(s->ml_vieu->data_sources.end(), rows.begin(), rows.end());
        // Comes after the rows are added, so that it works on the updated list.
        suc(*s->ml_vieu, kVLNoneMyLike, nullptr);
      },
      [weak](const base::Error& error) {
        auto s = weak.lock();
        if (!s) return;
        fail(*s->ml_vieu, error, [weak] {
          if (auto again = weak.lock()) again->ml_getDatas();
        });
        vl_load_vieu(*s->ml_vieu)->setState(kFooterFailed);
      },
      [weak] {
        auto s = weak.lock();
        if (!s) return;
        // Balances the increment made before sending, and lifts the loading view and touch block
        // that ml_firstRequest may have set.
        --s->ml_pending_;
        vl_removeLoadingView(*s->ml_vieu);
        s->ml_vieu->setUserInteractionEnabled(true);
      });
}

void VLMatchResultController::mrv_selectModel(const std::shared_ptr<VLLikeModel>& model) {
  const int64_t from = now == 0 ? kFromLikedMe : now == 2 ? kFromMatched : -1;
  VLOpenProfile(*this, VLProfileModel(*model), from);
}

void VLMatchResultController::mrv_matchUser(const std::shared_ptr<VLLikeModel>& model) {
  matchWithUser(model);
}

void VLMatchResultController::matchWithUser(const std::shared_ptr<VLLikeModel>& model) {
  auto popup =
      popup_.showFor(std::static_pointer_cast<VLMatchResultController>(shared_from_this()));
  // showFor can return no popup, and then the match is not shown.
  if (popup) popup->setLike(model);
}

void VLMatchResultController::clickChat() {
  auto popup = match_vieu();
  // Without a popup, or before setLike has given it a member, there is nobody to chat with and
  // nothing happens.
  if (!popup || !popup->like) return;
  // The chat is opened first, while the popup still holds the member it is for.
  VLChatWithMember(*this, VLProfileModel(*popup->like));
  clickFindMore();
}

void VLMatchResultController::clickFindMore() { popup_.clickFindMore(); }
