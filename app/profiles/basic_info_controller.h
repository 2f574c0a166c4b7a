// "Basic Information": age, height, weight, marital status, religion, education, drinking and
// smoking of the member's own profile, edited on a copy and saved together.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/profiles/profile_editor.h"
#include "app/ui/lable.h"
#include "app/ui/use_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"

// One row: title on the left, value right-aligned beside an arrow, and a divider below. The
// controller writes the two labels directly and then asks for a new layout.
class VLCenterBasicInfoCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<ui::View> line;
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<ui::ImageView> iv;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

// Acts as the table's data source and delegate as well as the target of the buttons and sheets.
class VLBasicInfoController : public VLProfileEditor,
                              public ui::TableViewDataSource,
                              public ui::TableViewDelegate {
 public:
  // Non-null from opening until the dismissal animation has finished, not just until the sheet is
  // confirmed; the same holds for pickr_vieu.
  std::shared_ptr<VLBirthView> birthdy_vieu;
  std::shared_ptr<VLPickerView> pickr_vieu;
  std::shared_ptr<ui::TableView> table;
  std::shared_ptr<VLGradientButton> save_butn;
  // The working copy that rows display and sheets write to. It is replaced whenever setModel is
  // called, which discards unsaved edits.
  std::shared_ptr<VLCenterModel> modelCopy;

  void setModel(std::shared_ptr<VLCenterModel> model) override;
  static const std::vector<std::string>& titles();
  void viewDidLoad() override;

  // Takes a table row: 0 opens the birthday sheet, 1 to 7 the picker.
  void modifyRow(int64_t row);
  void buildPickerView(const std::vector<std::string>& options);
  void surePickerView();
  void clearPickerView();
  void modifyAge();
  void sureBirthView();
  void clearBirthView();
  // True when nothing differs between modelCopy and the model.
  bool judgeEqual() const;
  void clickSave();

  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override;
  const char* className() const override { return "VLBasicInfoController"; }

 private:
  std::string valueText(int64_t row) const;
};
