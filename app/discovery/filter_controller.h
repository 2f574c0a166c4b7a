// The "Search Filters" screen a browse grid pushes: six rows of the grid's filter (sought gender,
// age, height, weight, marital status, looking for), each changed in a bottom sheet on a working
// copy. "Filter" hands a changed copy to `call`; leaving any other way keeps the grid's filter.
//   auto screen = std::make_shared<VLFilterController>();
//   screen->setModel(grid_filter);
//   screen->call = [](const VLFilterModel& f) { ... make it the grid's filter, refresh ... };
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/discovery/filter_model.h"
#include "app/ui/lable.h"
#include "app/ui/use_view.h"
#include "app/ui/view_controller.h"
#include "platform/ui/table_view.h"

class VLFilterCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<VLLable> title_wrte, value_wrte;
  std::shared_ptr<ui::View> line;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLFilterController : public VLViewController,
                           public ui::TableViewDataSource,
                           public ui::TableViewDelegate {
 public:
  enum Row : int64_t { kSex = 0, kAge, kHeight, kWeight, kMarital, kLookFor };

  std::shared_ptr<ui::TableView> table;
  std::shared_ptr<VLGradientButton> filter_butn;
  std::shared_ptr<VLMultipartView> multy_vieu;
  std::shared_ptr<VLPickerRangeView> therange_vieu;
  std::function<void(const VLFilterModel&)> call;

  void setModel(const VLFilterModel& model);
  const VLFilterModel& model() const { return model_; }
  const VLFilterModel& modelCopy() const { return modelCopy_; }
  const std::vector<std::string>& titles() const;
  // The working copy's text of a row.
  std::string valueText(int64_t row) const;

  void viewDidLoad() override;
  const char* className() const override { return "VLFilterController"; }
  void clickFilter();
  void selectRow(int64_t row);

  // The range sheet: confirm applies the two columns by the sheet's tag, a tap above closes.
  void sureRangeView();
  void clearRangeView();
  // The checklist sheet: an empty choice stands for every option.
  void sureMulView();
  void clearMulView();

  int64_t numberOfRows(ui::TableView&, int64_t) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override;

 private:
  void addRangeView(const std::vector<std::string>& catalogue, int64_t tag, int64_t first,
                    int64_t second);
  void addMultipartView(const std::vector<std::string>& options, int64_t set, int64_t tag);
  VLFilterModel model_, modelCopy_;
};
