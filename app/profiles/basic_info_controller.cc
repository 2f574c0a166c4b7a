/*
 * Shows eight profile values as table rows and edits them on modelCopy, so the model handed in
 * stays unchanged while rows are edited. The row number ties the parts together: titles,
 * option_row and valueText must agree on it. A tapped row goes through modifyRow to the birthday
 * sheet for row 0 or the picker sheet for the others; confirming writes into modelCopy, reloads
 * that row and dismisses the sheet. clickSave compares the copy with the model and passes the
 * outcome and the values to saveEdit. modelCopy must exist before the table loads, which
 * viewDidLoad ensures.
 */
#include "app/profiles/basic_info_controller.h"

#include "app/foundation/screen_metrics.h"
#include "app/foundation/sources.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/text_input.h"

namespace {

constexpr uint32_t kCellBackground = 0x161934;

// Option rows 1 to 7: their catalogue and the field of the profile they set.
struct OptionRow {
  std::vector<std::string> (*catalogue)();
  int64_t VLCenterModel::*field;
  void (VLCenterModel::*set)(int64_t);
  const char* key;
};

// The order of the entries must follow titles() from index 1, since row 0 (age) has no catalogue.
// Row 3 gives index 2, the marital status entry.
const OptionRow& option_row(int64_t row) {
  static const OptionRow rows[] = {
      {&VLSources::heights, &VLCenterModel::height, &VLCenterModel::setHeight, "height"},
      {&VLSources::weights, &VLCenterModel::bodykg, &VLCenterModel::setWeight, "weight"},
      {&VLSources::maritals, &VLCenterModel::marryStatus, &VLCenterModel::setMaritalStatus,
       "maritalStatus"},
      {&VLSources::religions, &VLCenterModel::religion, &VLCenterModel::setReligion, "religion"},
      {&VLSources::educations, &VLCenterModel::educates, &VLCenterModel::setEducation,
       "education"},
      {&VLSources::drinkings, &VLCenterModel::drink, &VLCenterModel::setDrink, "drink"},
      {&VLSources::smokings, &VLCenterModel::smoke, &VLCenterModel::setSmoke, "smoke"},
  };
  // A row outside 1 to 7 falls back to the last entry, smoking, which matches the default branch
  // of valueText and keeps the index inside the array.
  const int64_t i = row < 1 || row > 7 ? 6 : row - 1;
  return rows[i];
}

}  // namespace

// ---- row ----

void VLCenterBasicInfoCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setSelectionStyle(ui::CellSelectionStyle::None);
  setBackgroundColor(VLColorRGB(kCellBackground));
  contentView()->setBackgroundColor(VLColorRGB(kCellBackground));
  line = ui::make<ui::View>();
  line->setBackgroundColor(VLColorRGB(0x4B4B4B));
  title_wrte = VLLable::font(15, ui::FontWeight::Medium, VLColorRGB(0x5B5C70), "");
  value_wrte = VLLable::font(14, ui::FontWeight::Medium, ui::Color::white(), "");
  value_wrte->setTextAlignment(ui::TextAlignment::Right);
  iv = ui::make<ui::ImageView>();
  iv->setImage(ui::Image::named("w_arrow"));
  iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  for (const auto& v : std::vector<std::shared_ptr<ui::View>>{line, title_wrte, value_wrte, iv}) {
    contentView()->addSubview(v);
  }
}

void VLCenterBasicInfoCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  const double h = b.height(), w = b.width();
  // The title takes its measured width plus 5, and the value label gets what is left of the row.
  // At a scale of 1 with w = 375 and title_w = 65, the value starts at 85 and is 265 wide, ending
  // at 350, 5 short of the arrow at 355.
  const double title_w = title_wrte->sizeThatFits({0, 0}).width + 5;
  title_wrte->setFrame({VLScaled(20), h / 2 - VLScaled(10), title_w, VLScaled(20)});
  const double x = VLScaled(20) + title_w;
  value_wrte->setFrame({x, h / 2 - VLScaled(10), w - x - VLScaled(25), VLScaled(20)});
  iv->setFrame({w - VLScaled(20), h / 2 - VLScaled(6), VLScaled(12), VLScaled(12)});
  // The divider ends where the arrow does: 20 + (w - 28) and (w - 20) + 12 both come to w - 8 at a
  // scale of 1.
  line->setFrame({VLScaled(20), h - 1, w - VLScaled(28), 1});
}

// ---- screen ----

void VLBasicInfoController::setModel(std::shared_ptr<VLCenterModel> m) {
  // The copy is taken before m is moved into the base class, because m is null after the move. A
  // null model leaves modelCopy null as well.
  modelCopy = m ? m->copy() : nullptr;
  VLProfileEditor::setModel(std::move(m));
}

// Index equals table row, and the size is the row count. The English texts are kept as they are
// and go through VLLocalized at each use.
const std::vector<std::string>& VLBasicInfoController::titles() {
  static const std::vector<std::string> t = {"Age",         "Height",    "Weight",
                                             "Marital Status", "My Religion", "Education",
                                             "Drinking",    "Smoking"};
  return t;
}

void VLBasicInfoController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Basic Information");
  // A screen opened without a model starts from a blank one. Going through setModel hands the base
  // class that blank model too, and it must happen before reloadData because valueText
  // dereferences modelCopy.
  if (!modelCopy) setModel(std::make_shared<VLCenterModel>());
  auto self = std::static_pointer_cast<VLBasicInfoController>(this->self());
  const double nav = VLNavigationHeight();
  table = ui::make<ui::TableView>(ui::Rect{0, nav, VLScreenWidth(), VLScreenHeight() - nav});
  table->setSeparatorsShown(false);
  table->setBackgroundColor(view()->backgroundColor());
  table->registerClass<VLCenterBasicInfoCell>("info");
  table->setDataSource(self);
  table->setDelegate(self);
  auto footer = ui::make<ui::View>(ui::Rect{0, 0, VLScreenWidth(), VLScaled(150)});
  save_butn = VLButton::font<VLGradientButton>(18, ui::FontWeight::Semibold, "Save",
                                               ui::Color::white());
  save_butn->setFrame(VLScaledFrame(false, 50, 88, 275, 50));
  // Half of the button's unscaled height of 50, which rounds its ends fully.
  save_butn->layer().setCornerRadius(VLScaled(25));
  h_from(save_butn->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  save_butn->addTarget(self, &VLBasicInfoController::clickSave, ui::kTouchUpInside);
  footer->addSubview(save_butn);
  table->setTableFooterView(footer);
  view()->addSubview(table);
  table->reloadData();
}

// Options show the text their setter derived, so an unset option shows an empty value, while an
// unset age shows "0". Needs a non-null modelCopy.
std::string VLBasicInfoController::valueText(int64_t row) const {
  const VLCenterModel& m = *modelCopy;
  switch (row) {
    case 0:
      return std::to_string(m.age);
    case 1:
      return m.vl_heightTxt;
    case 2:
      return m.vl_weightTxt;
    case 3:
      return m.vl_maritalTxt;
    case 4:
      return m.vl_religionTxt;
    case 5:
      return m.vl_eduTxt;
    case 6:
      return m.vl_drinkTxt;
    default:
      return m.vl_smokeTxt;
  }
}

int64_t VLBasicInfoController::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(titles().size());
}

std::shared_ptr<ui::TableViewCell> VLBasicInfoController::cellForRow(ui::TableView& t,
                                                                     const ui::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<VLCenterBasicInfoCell>(t.dequeueReusableCell("info"));
  // Covers a dequeue that yields no cell of this class, so the lines below can rely on a non-null
  // pointer.
  if (!cell) cell = ui::make<VLCenterBasicInfoCell>(ui::CellStyle::Default, "info");
  cell->title_wrte->setText(VLLocalized(titles()[static_cast<size_t>(path.row)]));
  cell->value_wrte->setText(valueText(path.row));
  // The title's width is worked out from its text in layoutSubviews, so a reused cell has to be
  // laid out again after its text changes.
  cell->setNeedsLayout();
  return cell;
}

std::optional<double> VLBasicInfoController::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return VLScaled(48);
}

void VLBasicInfoController::didSelectRow(ui::TableView& t, const ui::IndexPath& path) {
  t.deselectRow(path, true);
  modifyRow(path.row);
}

// Opens the editor for one row. The picker's tag remembers which row it edits, and surePickerView
// reads it back to find the setter.
void VLBasicInfoController::modifyRow(int64_t row) {
  if (row == 0) {
    modifyAge();
    return;
  }
  const OptionRow& option = option_row(row);
  buildPickerView(option.catalogue());
  pickr_vieu->accessory->show_wrte->setText(VLLocalized(titles()[static_cast<size_t>(row)]));
  pickr_vieu->setTag(row);
  const int64_t value = (*modelCopy).*option.field;
  const auto count = static_cast<int64_t>(pickr_vieu->data_sources.size());
  // Stored positions count from 1 and picker rows from 0, so a stored 3 selects picker row 2. The
  // value 0 means not set, and then no row is selected here.
  if (value > 0 && value <= count) pickr_vieu->picker->selectRow(value - 1, 0, true);
}

void VLBasicInfoController::buildPickerView(const std::vector<std::string>& options) {
  if (pickr_vieu) return;
  auto self = std::static_pointer_cast<VLBasicInfoController>(this->self());
  pickr_vieu = ui::make<VLPickerView>(view()->bounds());
  pickr_vieu->setData_sources(options);
  view()->addSubview(pickr_vieu);
  pickr_vieu->animation();
  pickr_vieu->addTap(self, &VLBasicInfoController::clearPickerView);
  pickr_vieu->accessory->sure_butn->addTarget(self, &VLBasicInfoController::surePickerView,
                                              ui::kTouchUpInside);
}

// Turns the picker row back into a position, so picker row 2 is stored as 3. The setter runs
// before the reload because it also refreshes the text that valueText returns for the row.
void VLBasicInfoController::surePickerView() {
  if (!pickr_vieu) return;
  const int64_t value = pickr_vieu->picker->selectedRow(0) + 1;
  const int64_t tag = pickr_vieu->tag();
  ((*modelCopy).*option_row(tag).set)(value);
  table->reloadRows({ui::IndexPath{0, tag}}, ui::RowAnimation::None);
  clearPickerView();
}

void VLBasicInfoController::clearPickerView() {
  if (!pickr_vieu) return;
  auto sheet = pickr_vieu;
  // The completion holds the controller weakly, so a running dismissal does not keep the screen
  // alive, but it holds the sheet strongly, so the sheet can still be removed once the screen is
  // gone.
  std::weak_ptr<VLBasicInfoController> weak =
      std::static_pointer_cast<VLBasicInfoController>(self());
  sheet->disappear([weak, sheet] {
    sheet->removeFromSuperview();
    // Clears the member only if it still holds this sheet. Two quick dismissals queue two
    // completions, and the later one must not drop a sheet opened in between.
    if (auto s = weak.lock(); s && s->pickr_vieu == sheet) s->pickr_vieu.reset();
  });
}

void VLBasicInfoController::modifyAge() {
  // One birthday sheet at a time: birthdy_vieu stays set until the dismissal completes, so taps
  // during the animation open no second one.
  if (birthdy_vieu) return;
  auto self = std::static_pointer_cast<VLBasicInfoController>(this->self());
  birthdy_vieu = ui::make<VLBirthView>(view()->bounds());
  birthdy_vieu->current(modelCopy->age);
  view()->addSubview(birthdy_vieu);
  birthdy_vieu->animation();
  birthdy_vieu->addTap(self, &VLBasicInfoController::clearBirthView);
  birthdy_vieu->accessory->sure_butn->addTarget(self, &VLBasicInfoController::sureBirthView,
                                                ui::kTouchUpInside);
}

void VLBasicInfoController::sureBirthView() {
  if (!birthdy_vieu) return;
  // Whole years to today: a birthday later this year is not counted yet.
  modelCopy->age = birthdy_vieu->getAge();
  // Row 0 is the age row; the reload reads the new age through valueText, so it comes after the
  // assignment.
  table->reloadRows({ui::IndexPath{0, 0}}, ui::RowAnimation::None);
  clearBirthView();
}

// Works like clearPickerView: the member is reset in the completion, and only while it still
// points to the sheet being dismissed.
void VLBasicInfoController::clearBirthView() {
  if (!birthdy_vieu) return;
  auto sheet = birthdy_vieu;
  std::weak_ptr<VLBasicInfoController> weak =
      std::static_pointer_cast<VLBasicInfoController>(self());
  sheet->disappear([weak, sheet] {
    sheet->removeFromSuperview();
    if (auto s = weak.lock(); s && s->birthdy_vieu == sheet) s->birthdy_vieu.reset();
  });
}

// Compares exactly the eight values clickSave sends. The display texts are left out because they
// derive from the positions. Both pointers must be non-null.
bool VLBasicInfoController::judgeEqual() const {
  const VLCenterModel& a = *modelCopy;
  const VLCenterModel& b = *model;
  return a.marryStatus == b.marryStatus && a.educates == b.educates && a.religion == b.religion &&
         a.height == b.height && a.bodykg == b.bodykg && a.drink == b.drink &&
         a.smoke == b.smoke && a.age == b.age;
}

void VLBasicInfoController::clickSave() {
  const VLCenterModel& m = *modelCopy;
  VLProfileEdit edit;
  edit.url = VLURL::updateBaseInfo();
  // Options are sent as 1-based positions, with 0 for not set, never as display text. The keys are
  // also ones that VLCenterModel::setValuesForKeys accepts.
  edit.params = {{"maritalStatus", m.marryStatus}, {"education", m.educates},
                 {"religion", m.religion},         {"height", m.height},
                 {"weight", m.bodykg},             {"drink", m.drink},
                 {"smoke", m.smoke},               {"age", m.age}};
  edit.fields = edit.params.to_json();
  edit.posted = modelCopy;
  // Testing model first matters, since judgeEqual dereferences it. Having no model counts as
  // unchanged.
  saveEdit(!model || judgeEqual(), std::move(edit));
}
