// The likes and matches screen ("Match Finder"): three pages behind three buttons, "Liked me"
// (members who liked the member, with a heart to like back), "I liked" and "Matched", each
// loaded page by page; the unread likes and matches as badges on their buttons; rows open the
// member's profile; a like back that the server answers as mutual shows the match popup.
//   nav->pushViewController(std::make_shared<VLMatchResultController>(), true);
#pragma once

#include <memory>

#include "app/discovery/match_result_views.h"
#include "app/discovery/matched_view.h"
#include "app/ui/paged_list.h"
#include "app/ui/view_controller.h"
#include "platform/base/notification_center.h"
#include "platform/ui/scroll_view.h"

class VLMatchResultController : public VLViewController, public VLMatchResultViewProtocol {
 public:
  // From-codes of the profile screen.
  static constexpr int64_t kFromLikedMe = 1;
  static constexpr int64_t kFromMatched = 4;

  ~VLMatchResultController() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  const char* className() const override { return "VLMatchResultController"; }

  std::shared_ptr<VLButton> likeMe_butn, mylikee_butn, match_butn;
  std::shared_ptr<ui::ScrollView> scol;
  int64_t now = 0;
  std::shared_ptr<VLMatchResultView> lm_vieu, ml_vieu, m_vieu;
  // "Liked me" and "Matched" page through their lists; "I liked" has only a load-more.
  std::shared_ptr<VLPagedList> lm_list, m_list;
  int64_t ml_start = 1;
  int64_t ml_offset = VLPagedList::kPageSize;
  const std::shared_ptr<VLMatchedView>& match_vieu() const { return popup_.match_vieu(); }

  void getUnread();
  void clickItem(ui::Button& button);
  void lm_addMatchView();
  void ml_addMatchView();
  void m_addMatchView();
  void ml_firstRequest();
  void ml_getDatas();
  // "I liked" requests still to be answered.
  int ml_pending() const { return ml_pending_; }

  void mrv_selectModel(const std::shared_ptr<VLLikeModel>& model) override;
  void mrv_matchUser(const std::shared_ptr<VLLikeModel>& model) override;
  void matchWithUser(const std::shared_ptr<VLLikeModel>& model);
  void clickChat();
  void clickFindMore();

 private:
  std::shared_ptr<VLMatchResultView> addList(int64_t page);
  std::shared_ptr<VLPagedList> feed(const std::shared_ptr<VLMatchResultView>& list,
                                    const std::string& url, int64_t none_type);
  VLMatchPopup popup_;
  int ml_pending_ = 0;
  base::ObserverToken unread_token_, block_token_;
};
