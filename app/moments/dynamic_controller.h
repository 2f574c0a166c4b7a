// One member's moments as a time line: a date badge per moment joined by a thin line, the first
// photo as a square thumbnail beside the text, a stamp on moments rejected by review. The
// member's own list starts with the posting row and deletes its moments by a swipe.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/moments/square_model.h"
#include "app/profiles/center_model.h"
#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/base/notification_center.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"

class VLDynamicCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<VLSquareModel> model;
  std::shared_ptr<ui::Label> date_wrte;
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<ui::ImageView> state_imgV;
  std::shared_ptr<ui::View> down_line;

  void setModel(std::shared_ptr<VLSquareModel> m);
  void isToday();
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLDynamicController : public VLViewController,
                            public ui::TableViewDataSource,
                            public ui::TableViewDelegate {
 public:
  static constexpr char kCellIdentifier[] = "cell";
  std::shared_ptr<VLCenterModel> model;
  int64_t start = 1;
  int64_t offset = 20;
  std::vector<std::shared_ptr<VLSquareModel>> data_sources;
  std::shared_ptr<ui::TableView> table;

  void viewDidLoad() override;
  const char* className() const override { return "VLDynamicController"; }
  void getDatas();
  void gotoPublic();
  void getNewSquare(const base::Json& moment);
  void delSquare(const std::string& versesId);
  bool own() const;

  using ui::TableViewDataSource::numberOfSections;
  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t, const ui::IndexPath& p) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& p) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& p) override;
  bool canEditRow(ui::TableView& t, const ui::IndexPath& p) override;
  void commitEditingStyle(ui::TableView& t, ui::CellEditingStyle style,
                          const ui::IndexPath& p) override;

 private:
  base::ObserverToken new_token_, del_token_;
};
