// The root screen of the "Browse" tab: the highlights strip (shown while it holds members), the
// header with its three choices, and a page container holding the Active, Nearby and View
// history grids side by side. Each grid is built the first time its page is chosen and then
// keeps its records, scroll position and paging; Active and Nearby each keep their own filter.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/discovery/filter_model.h"
#include "app/discovery/home_views.h"
#include "app/discovery/rec_views.h"
#include "app/foundation/retry.h"
#include "app/ui/paged_list.h"
#include "app/ui/view_controller.h"
#include "platform/base/notification_center.h"
#include "platform/ui/scroll_view.h"

class VLHomeController : public VLViewController, public VLHomeItemProtocol {
 public:
  static constexpr int64_t kNoneHome = 12;
  static constexpr int64_t kNoneHistory = 3;
  // A failed highlights request is asked again after 5 s, later ones back off up to a minute.
  static constexpr double kRecRetrySeconds = 5;
  static constexpr double kRecRetryCapSeconds = 60;

  std::shared_ptr<VLRecView> rec_vieu;
  int64_t rec_seek = 0;
  std::shared_ptr<VLHomeItem> home_item;
  std::shared_ptr<ui::ScrollView> scol;
  std::shared_ptr<VLHomeView> a_vieu, n_vieu;
  std::shared_ptr<VLHistoryView> h_vieu;
  std::shared_ptr<VLButton> a_filter_butn, n_filter_butn;
  std::shared_ptr<VLPagedList> a_list, n_list, h_list;
  VLFilterModel a_filter, n_filter;

  void viewDidLoad() override;
  // The header's choice: shows page `tag` and builds its grid the first time.
  void selectItem(int64_t tag) override;
  // Each built grid back to its top, animated; the page shown does not change.
  void scrolToTop();
  // Opens the member's profile, with no from-code.
  template <class Record>
  void gotoUserInfo(const std::shared_ptr<Record>& record);
  // The grids built so far, in page order.
  std::vector<std::shared_ptr<ui::ScrollView>> grids() const;
  const char* className() const override { return "VLHomeController"; }

  // The strip, the header and the pages placed for whether the strip holds members (0.3 s).
  void configViewFrame();
  void rec_getRecDatas();
  void rec_gotoMoreRec();
  // Highlights requests failed in a row since the last answer.
  int rec_failures() const { return rec_delay_.failures(); }
  // The filter screen on the grid's own filter; a changed filter replaces it and refreshes.
  void a_clickFilter();
  void n_clickFilter();

  void a_addActiveView();
  void n_addNearbyView();
  void h_addHistoryView();
  // The Nearby grid's pull before it has a list: asks for the position again.
  void n_pullForLocation();
  // "updateLocation": a Nearby grid still waiting for its first page asks for it now.
  void getNewLocation();
  // "updateInformation": another sought gender asks the highlights again for it.
  void updateInfo(int64_t seek);
  // "blackUser": the member leaves the strip and every grid.
  void blockUser(const std::string& user_id);

 private:
  // Starts the Nearby list once a position is known; false when it had to wait or stop.
  bool n_startWhenLocated();
  ui::Rect pageFrame(int64_t page) const;
  std::shared_ptr<VLButton> addFilterButton(int64_t page, void (VLHomeController::*action)());
  void openFilter(const VLFilterModel& filter, bool nearby);
  double scolHeight(double y) const;
  base::ObserverToken location_token_, block_token_, info_token_;
  VLRetryDelay rec_delay_{kRecRetrySeconds, kRecRetryCapSeconds};
  bool rec_asking_ = false;     // a highlights request is on its way
  bool rec_ask_again_ = false;  // asked for again meanwhile
  bool rec_retry_due_ = false;  // a failure's retry is waiting on the clock
};
