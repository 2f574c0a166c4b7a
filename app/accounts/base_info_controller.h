// The second sign-up step, "Personal Information": own gender and the gender sought, marital
// status and eight answers from the option catalogues (age, height, weight, religion,
// education, drinking, smoking, distance). Every answer goes straight into the registration
// data, which holds a default for each, so "Next Step" always goes on to the details step.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/lable.h"
#include "app/ui/switch_view.h"
#include "app/ui/use_view.h"
#include "app/ui/view_controller.h"
#include "platform/ui/table_view.h"

class VLBaseInfoCell : public ui::TableViewCell {
 public:
  VLBaseInfoCell(ui::CellStyle style, const std::string& identifier);
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<ui::View> line;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

// The four marital status buttons; exactly one is highlighted.
class VLMaritalView : public ui::View {
 public:
  explicit VLMaritalView(const ui::Rect& frame) : ui::View(frame) {}
  std::vector<std::shared_ptr<VLButton>> senders;
  void clickSender(ui::Control& sender);

 protected:
  void didBecomeShared() override;
};

// Buttons of one row sized to their titles and stretched over `width`, neighbours' borders
// overlapping by one point (the marital and looking-for choices).
void VLLayOutButtonRow(const std::vector<std::shared_ptr<VLButton>>& buttons, double width,
                       double y, double height);
// A choice button: 14-point medium white title, no background, a 1-point border.
std::shared_ptr<VLButton> VLBorderedButton(const std::string& title, int64_t tag);

class VLBaseInfoController : public VLViewController,
                             public ui::TableViewDataSource,
                             public ui::TableViewDelegate {
 public:
  std::shared_ptr<VLSelectSexView> mySexx_vieu;
  std::shared_ptr<VLSelectSexView> findSexx_vieu;
  std::shared_ptr<VLMaritalView> maritals_vieu;
  std::shared_ptr<ui::TableView> table_vieu;
  std::shared_ptr<VLButton> next_butn;
  std::shared_ptr<VLPickerView> pickr_vieu;
  std::shared_ptr<VLBirthView> birthdy_vieu;
  static const std::vector<std::string>& titles();

  void viewDidLoad() override;
  void configSex();
  void selectMySex();
  void selectFindSex();
  void configValue(VLBaseInfoCell& cell, int64_t row);
  void clickNext();
  // Option rows: the sheet with the catalogue, its tag and the stored index selected.
  void buildPickerView(const std::vector<std::string>& catalogue, const std::string& title,
                       int64_t tag, int64_t selected);
  void surePickerView();
  void clearPickerView();
  void selectAge();
  void sureBirthView();
  void clearBirthView();

  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override;
  bool prefersStatusBarHidden() const override { return true; }
  const char* className() const override { return "VLBaseInfoController"; }
};
