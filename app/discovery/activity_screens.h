// The activity screens the message tab opens: "Favorites" (who favourited the member and whom
// the member favourited), "Viewed me" (visitors, rows deletable) and "Winks" (winks received
// and sent, rows deletable). Each list loads page by page through VLPagedList; a tapped row opens
// the member's profile with the list's from-code.
#pragma once

#include <memory>
#include <string>

#include "app/discovery/feed_list.h"
#include "app/discovery/vfw_views.h"
#include "app/ui/paged_list.h"
#include "app/ui/view_controller.h"
#include "platform/base/notification_center.h"
#include "platform/ui/scroll_view.h"

// Feeds an activity table from its endpoint: page 1 replaces the rows, later pages append.
template <class ListView>
std::shared_ptr<VLPagedList> VLFeedActivityList(const std::shared_ptr<ListView>& table,
                                                const std::string& url, int64_t none_type) {
  return VLFeedList(table, table, {.url = url, .none_type = none_type});
}

// Two lists side by side under a switcher; the switcher moves the pager, nothing reloads.
template <class ListView>
class VLTwoListController : public VLViewController,
                            public VLFWViewProtocol,
                            public VLVFWViewProtocol<typename ListView::record_type> {
 public:
  std::shared_ptr<VLFWView> switcher;
  std::shared_ptr<ui::ScrollView> scol;
  std::shared_ptr<ListView> first, second;
  std::shared_ptr<VLPagedList> first_list, second_list;

  void fw_selectItem(ui::Button& button) override;

 protected:
  struct Side {
    std::string url;
    int64_t none_type = 0;
  };
  void build(const std::string& title, const std::string& pre, const std::string& last,
             const Side& a, const Side& b);
  // "blackUser": the member's rows leave both lists, which show no empty state for it.
  void blockUser(const std::string& user_id);
  base::ObserverToken block_token_;
};

class VLFavourController : public VLTwoListController<VLViewFavourView> {
 public:
  static constexpr int64_t kFromCode = 3;
  void viewDidLoad() override;
  const char* className() const override { return "VLFavourController"; }
  std::shared_ptr<VLViewFavourView>& fm_table() { return first; }
  std::shared_ptr<VLViewFavourView>& mf_table() { return second; }
  void vfw_selectModel(const std::shared_ptr<VLVFModel>& record) override;
  // A favourite removed elsewhere leaves "My favorites" at once.
  void disFavourUser(const std::string& user_id, bool select);

 private:
  base::ObserverToken favour_token_;
};

class VLWinksController : public VLTwoListController<VLWinkView> {
 public:
  static constexpr int64_t kFromCode = 2;
  void viewDidLoad() override;
  const char* className() const override { return "VLWinksController"; }
  std::shared_ptr<VLWinkView>& wm_table() { return first; }
  std::shared_ptr<VLWinkView>& mw_table() { return second; }
  void vfw_selectModel(const std::shared_ptr<VLWinksModel>& record) override;
};

class VLViewMeController : public VLViewController, public VLVFWViewProtocol<VLVFModel> {
 public:
  static constexpr int64_t kFromCode = 0;
  std::shared_ptr<VLViewFavourView> table;
  std::shared_ptr<VLPagedList> list;

  void viewDidLoad() override;
  const char* className() const override { return "VLViewMeController"; }
  void vfw_selectModel(const std::shared_ptr<VLVFModel>& record) override;
  void blockUser(const std::string& user_id);

 private:
  base::ObserverToken block_token_;
};
