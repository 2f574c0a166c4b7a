// The root screen of the "Moment" tab: the public feed of moments, twenty a page, filtered by
// the authors' gender; opens a moment's detail, an author's profile, posting and the comments
// screen; reports and deletes moments; follows praises, new and deleted moments made anywhere.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/foundation/sources.h"
#include "app/moments/filter_view.h"
#include "app/moments/square_model.h"
#include "app/moments/square_views.h"
#include "app/ui/paged_list.h"
#include "app/ui/view_controller.h"
#include "platform/base/notification_center.h"
#include "platform/ui/table_view.h"

class VLSquareController : public VLViewController,
                           public ui::TableViewDataSource,
                           public ui::TableViewDelegate,
                           public VLSquareCellProtocol {
 public:
  static constexpr char kCellIdentifier[] = "cell";
  int64_t offset = 20;
  std::vector<int64_t> sexs{1, 2};
  std::vector<std::shared_ptr<VLSquareModel>> data_sources;
  std::shared_ptr<ui::TableView> table;
  std::shared_ptr<VLMomentFilterView> filter_vieu;
  std::shared_ptr<VLButton> release_butn, reply_butn;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // The feed back to its top, animated.
  void scrolToTop();
  const std::shared_ptr<ui::TableView>& feed() const { return table; }
  const std::shared_ptr<VLPagedList>& list() const { return list_; }
  const char* className() const override { return "VLSquareController"; }

  void getSquareUnread();
  void clickRelease();
  void clickReply();
  void sureReport(const std::shared_ptr<VLSquareModel>& m);
  void sureDel(const std::shared_ptr<VLSquareModel>& m);

  // Rows.
  using ui::TableViewDataSource::numberOfSections;
  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t, const ui::IndexPath& p) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& p) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& p) override;
  void s_gotoCenter(const std::shared_ptr<VLSquareModel>& m) override;
  void s_gotoDetail(const std::shared_ptr<VLSquareModel>& m) override;
  void s_reportModel(const std::shared_ptr<VLSquareModel>& m) override;
  void s_delModel(const std::shared_ptr<VLSquareModel>& m) override;

  void praiseState(const VLValueModel& value);
  void getNewSquare(const base::Json& moment);
  void delSquare(const std::string& versesId);

 private:
  void addNotifications();
  std::shared_ptr<VLPagedList> list_;
  base::ObserverToken praise_token_, new_token_, del_token_;
};
