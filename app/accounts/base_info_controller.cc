/*
 * Shows the personal information form and writes each choice into the shared VLRegiseterModel as
 * it is made. The gender buttons open action sheets, the marital buttons store directly, and a
 * tapped table row opens either the age sheet or an option picker. Confirming a sheet stores the
 * value, reloads that row and closes the sheet; the row's text is then read back from the model.
 * The row number ties the parts together: it selects the title, the catalogue, the stored index
 * and the text, and it travels as the picker's tag.
 */
#include "app/accounts/base_info_controller.h"

#include <algorithm>

#include "app/accounts/detail_info_controller.h"
#include "app/accounts/regiseter_model.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/sources.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/alert.h"
#include "app/ui/text_input.h"
#include "platform/base/run_loop.h"
#include "platform/ui/navigation_controller.h"

namespace {

constexpr uint32_t kCellBackground = 0x161934;
constexpr uint32_t kChosen = 0x01D5D8;
constexpr uint32_t kBorder = 0x979797;
// The model keeps the age as an offset from this value, while the age sheet works in years: 25
// years is stored as 7, and 18 as 0.
constexpr int64_t kMinimumAge = 18;

// The catalogue and stored index of option row `row` (1 to 7; the picker tag is the row).
std::vector<std::string> catalogue_of(int64_t row) {
  // The cases follow the order of titles(), as do those of stored_index and store_index and the
  // array in row_text, so a row added or moved must change in all of them. Row 7, the distance,
  // falls to the default. Row 0, the age, does not come here because didSelectRow sends it to
  // selectAge.
  switch (row) {
    case 1:
      return VLSources::heights();
    case 2:
      return VLSources::weights();
    case 3:
      return VLSources::religions();
    case 4:
      return VLSources::educations();
    case 5:
      return VLSources::drinkings();
    case 6:
      return VLSources::smokings();
    default:
      return VLSources::distances();
  }
}

int64_t stored_index(int64_t row) {
  const VLRegiseterModel& d = VLRegiseterModel::shared();
  // Gives the position within the catalogue that catalogue_of returns for the same row, which is
  // where the picker opens.
  switch (row) {
    case 1:
      return d.height();
    case 2:
      return d.weight();
    case 3:
      return d.religion();
    case 4:
      return d.education();
    case 5:
      return d.drinking();
    case 6:
      return d.smoking();
    default:
      return d.distance();
  }
}

void store_index(int64_t row, int64_t index) {
  VLRegiseterModel& d = VLRegiseterModel::shared();
  // Takes a position in the catalogue, not the option's text. The caller reloads the table row
  // afterwards so that the displayed text is fetched again.
  switch (row) {
    case 1:
      d.setHeight(index);
      break;
    case 2:
      d.setWeight(index);
      break;
    case 3:
      d.setReligion(index);
      break;
    case 4:
      d.setEducation(index);
      break;
    case 5:
      d.setDrinking(index);
      break;
    case 6:
      d.setSmoking(index);
      break;
    default:
      d.setDistance(index);
      break;
  }
}

const std::string& row_text(int64_t row) {
  const VLRegiseterModel& d = VLRegiseterModel::shared();
  // Unlike the switches above, this includes the age at position 0, so the row indexes the array
  // directly. The clamp keeps a row outside 0 to 7 within the array. The returned reference points
  // into the shared model, not into this local array.
  const std::string* texts[] = {&d.ageText,       &d.heightText,   &d.weightText,  &d.religionText,
                                &d.educationText, &d.drinkingText, &d.smokingText, &d.distanceText};
  return *texts[std::clamp<int64_t>(row, 0, 7)];
}

}  // namespace

// Shares the width in proportion to the fitted title widths. Titles of 50, 100 and 50 over a width
// of 300 get 75, 150 and 75, plus 2/3 of a point each. The frames then start at 0, 74.67 and
// 224.33, and the last one ends exactly at 300. With no measurable title the shares are equal, and
// an empty list lays out nothing.
void VLLayOutButtonRow(const std::vector<std::shared_ptr<VLButton>>& buttons, double width,
                       double y, double height) {
  double sum = 0;
  std::vector<double> fitted;
  for (const auto& b : buttons) {
    fitted.push_back(b->sizeThatFits({0, 0}).width);
    sum += fitted.back();
  }
  const double n = static_cast<double>(buttons.size());
  double x = 0;
  for (size_t i = 0; i < buttons.size(); ++i) {
    // The overlaps take n - 1 points off the row in total; adding (n - 1) / n to each button
    // restores them.
    const double w = (sum > 0 ? fitted[i] * width / sum : width / n) + (n - 1) / n;
    buttons[i]->setFrame({x, y, w, height});
    x += w - 1;
  }
}

std::shared_ptr<VLButton> VLBorderedButton(const std::string& title, int64_t tag) {
  auto b = VLButton::font(14, ui::FontWeight::Medium, title, ui::Color::white());
  // The title stays white when selected, so the choice shows through the fill and border that
  // clickSender sets.
  b->setTitleColor(ui::Color::white(), ui::kStateSelected);
  b->layer().setBorderWidth(1);
  b->setTag(tag);
  return b;
}

// ---- cell ----

VLBaseInfoCell::VLBaseInfoCell(ui::CellStyle style, const std::string& identifier)
    : ui::TableViewCell(style, identifier) {}

// Builds the subviews once per cell with empty texts. cellForRow fills them each time the cell is
// used, and layoutSubviews places them.
void VLBaseInfoCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setSelectionStyle(ui::CellSelectionStyle::None);
  setBackgroundColor(VLColorRGB(kCellBackground));
  contentView()->setBackgroundColor(VLColorRGB(kCellBackground));
  title_wrte = VLLable::font(15, ui::FontWeight::Medium, VLColorRGB(0x5B5C70), "");
  value_wrte = VLLable::font(15, ui::FontWeight::Medium, VLColorRGB(0x393F47), "");
  value_wrte->setTextAlignment(ui::TextAlignment::Right);
  line = ui::make<ui::View>();
  line->setBackgroundColor(VLColorRGB(0x303030));
  contentView()->addSubview(title_wrte);
  contentView()->addSubview(value_wrte);
  contentView()->addSubview(line);
}

void VLBaseInfoCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  const double y = b.height() / 2 - VLScaled(10);
  // The title takes its measured width plus one point, and the value gets the rest. At a scale of
  // 1, in a cell 375 wide with a title of 60, the value starts at 98 and is 239 wide. It ends at
  // 337, the same right edge as the line below. A changed title therefore needs a new layout.
  const double title_w = title_wrte->sizeThatFits({0, 0}).width + 1;
  title_wrte->setFrame({VLScaled(37), y, title_w, VLScaled(20)});
  const double value_x = VLScaled(37) + title_w;
  value_wrte->setFrame({value_x, y, b.width() - VLScaled(38) - value_x, VLScaled(20)});
  line->setFrame({VLScaled(37), b.height() - 1, b.width() - VLScaled(75), 1});
}

// ---- marital buttons ----

void VLMaritalView::didBecomeShared() {
  ui::View::didBecomeShared();
  // The buttons are wired here and not in the constructor, because shared_from_this works only
  // once a shared pointer owns the view.
  auto self = std::static_pointer_cast<VLMaritalView>(shared_from_this());
  const char* titles[] = {"Single", "Married", "Complicated", "Ask me"};
  // The loop index becomes the button's tag, so tags run from 0 to 3 while the stored marital
  // value is one higher.
  for (int64_t i = 0; i < 4; ++i) {
    auto b = VLBorderedButton(titles[i], i);
    b->layer().setBorderColor(VLColorRGB(kBorder));
    b->addTarget(self, &VLMaritalView::clickSender, ui::kTouchUpInside);
    senders.push_back(b);
    addSubview(b);
  }
  // The row is laid out once from the initial bounds, so the view has to be created at its final
  // size.
  VLLayOutButtonRow(senders, bounds().width(), 0, bounds().height());
  // Restores an earlier choice by replaying the tap, which writes the same value back. A stored 3
  // highlights the third button, "Complicated"; a value outside 1 to 4 highlights none.
  const int64_t marital = VLRegiseterModel::shared().marital;
  if (marital >= 1 && marital <= static_cast<int64_t>(senders.size())) {
    clickSender(*senders[static_cast<size_t>(marital - 1)]);
  }
}

void VLMaritalView::clickSender(ui::Control& sender) {
  // Neighbouring borders overlap by a point, so the chosen button must lie on top or a neighbour's
  // grey border could cover its coloured edge.
  bringSubviewToFront(&sender);
  // Resetting every button first means the previous choice needs no tracking; only the sender is
  // highlighted afterwards.
  for (const auto& b : senders) {
    b->layer().setBorderColor(VLColorRGB(kBorder));
    b->setBackgroundColor(ui::Color::clear());
    b->setSelected(false);
  }
  VLRegiseterModel::shared().marital = sender.tag() + 1;
  sender.layer().setBorderColor(VLColorRGB(kChosen));
  sender.setBackgroundColor(VLColorRGB(kChosen));
  sender.setSelected(true);
}

// ---- the screen ----

const std::vector<std::string>& VLBaseInfoController::titles() {
  // A title's position is its table row, and the size of this list is the row count. The strings
  // are keys for VLLocalized, which is applied where they are shown.
  static const std::vector<std::string> t = {
      "Age",       "Height",   "Weight",  "My Religion",
      "Education", "Drinking", "Smoking", "Distance preference"};
  return t;
}

void VLBaseInfoController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Personal Information");
  setOverrideUserInterfaceStyle(ui::InterfaceStyle::Light);
  auto self = std::static_pointer_cast<VLBaseInfoController>(this->self());
  ui::View& v = *view();
  mySexx_vieu = ui::make<VLSelectSexView>(VLScaledFrame(true, 30, 82, 155, 30));
  mySexx_vieu->title_wrte->setText(VLLocalized("I am a "));
  mySexx_vieu->ti_butn->addTarget(self, &VLBaseInfoController::selectMySex, ui::kTouchUpInside);
  v.addSubview(mySexx_vieu);
  // The second selector copies the size and height on screen of the first, and only its left edge
  // moves, to the middle of the screen.
  ui::Rect seeking = mySexx_vieu->frame();
  seeking.origin.x = VLScreenWidth() / 2;
  findSexx_vieu = ui::make<VLSelectSexView>(seeking);
  findSexx_vieu->title_wrte->setText(VLLocalized("Seeking"));
  findSexx_vieu->ti_butn->addTarget(self, &VLBaseInfoController::selectFindSex, ui::kTouchUpInside);
  v.addSubview(findSexx_vieu);
  auto label = VLLable::font(15, ui::FontWeight::Medium, ui::Color::white(), "Marital Status");
  label->setFrame(VLScaledFrame(true, 40, 128, 200, 20));
  v.addSubview(label);
  maritals_vieu =
      ui::make<VLMaritalView>(ui::Rect{VLScaled(40), label->frame().origin.y + VLScaled(30),
                                       VLScreenWidth() - VLScaled(80), VLScaled(36)});
  v.addSubview(maritals_vieu);

  // The table fills the space from below the marital buttons to the bottom of the screen.
  const double top = VLNavigationHeight() + VLScaled(140);
  table_vieu = ui::make<ui::TableView>(ui::Rect{0, top, VLScreenWidth(), VLScreenHeight() - top});
  table_vieu->setBackgroundColor(VLColorRGB(0x161936));
  table_vieu->setSeparatorsShown(false);
  table_vieu->setDataSource(self);
  table_vieu->setDelegate(self);
  // The button sits in the table's footer, so it scrolls with the rows and can be reached on short
  // screens.
  auto footer = ui::make<ui::View>(ui::Rect{0, 0, VLScreenWidth(), VLScaled(115)});
  next_butn = VLButton::font(16, ui::FontWeight::Semibold, "Next Step", ui::Color::white(),
                             VLColorRGB(kChosen));
  next_butn->layer().setCornerRadius(VLScaled(23));
  next_butn->setFrame(VLScaledFrame(false, 62, 35, 250, 46));
  next_butn->addTarget(self, &VLBaseInfoController::clickNext, ui::kTouchUpInside);
  footer->addSubview(next_butn);
  table_vieu->setTableFooterView(footer);
  v.addSubview(table_vieu);
  // Comes last because it writes to both gender selectors, which must exist by then.
  configSex();
}

// Brings both gender buttons in line with the model; it runs on load and after each choice. The
// value 1 reads "Man" and anything else "Woman", with a space on either side of the word.
void VLBaseInfoController::configSex() {
  const VLRegiseterModel& d = VLRegiseterModel::shared();
  auto word = [](int64_t sex) {
    std::string padded = " ";
    padded += VLLocalized(sex == 1 ? "Man" : "Woman");
    padded += ' ';
    return padded;
  };
  mySexx_vieu->ti_butn->setTitle(word(d.mySex), ui::kStateNormal);
  findSexx_vieu->ti_butn->setTitle(word(d.findSex), ui::kStateNormal);
  // The layout request is posted to the main loop, so it runs after the current call has finished.
  // The weak pointers let it skip a selector that is gone by then.
  std::weak_ptr<VLSelectSexView> mine = mySexx_vieu, sought = findSexx_vieu;
  base::RunLoop::main().post([mine, sought] {
    if (auto m = mine.lock()) m->setNeedsLayout();
    if (auto s = sought.lock()) s->setNeedsLayout();
  });
}

void VLBaseInfoController::selectMySex() {
  auto weak =
      std::weak_ptr<VLBaseInfoController>(std::static_pointer_cast<VLBaseInfoController>(self()));
  // Makes one handler per option, each with its own copy of the value. The handler holds the
  // screen weakly: the model is updated in any case, the buttons only if the screen still exists.
  auto choose = [weak](int64_t mine) {
    return [weak, mine](ui::AlertAction&) {
      VLRegiseterModel::shared().mySex = mine;
      // Choosing one's own gender also resets the gender sought to the other one: 1 gives 2, and 2
      // gives 1. An earlier answer under "Seeking" is overwritten.
      VLRegiseterModel::shared().findSex = mine == 1 ? 2 : 1;
      if (auto self = weak.lock()) self->configSex();
    };
  };
  vl_sheet(*this, std::nullopt, "select your gender", {"Man", "Woman"}, {choose(1), choose(2)});
}

void VLBaseInfoController::selectFindSex() {
  auto weak =
      std::weak_ptr<VLBaseInfoController>(std::static_pointer_cast<VLBaseInfoController>(self()));
  auto choose = [weak](int64_t sought) {
    return [weak, sought](ui::AlertAction&) {
      // Changes only the gender sought, so it may equal the member's own; this is how the preset
      // from selectMySex is overridden.
      VLRegiseterModel::shared().findSex = sought;
      if (auto self = weak.lock()) self->configSex();
    };
  };
  vl_sheet(*this, std::nullopt, "select your match gender", {"Man", "Woman"},
           {choose(1), choose(2)});
}

// Both branches set the colour as well as the text because cells are reused: a cell that last
// showed an answer would otherwise keep its white for the prompt.
void VLBaseInfoController::configValue(VLBaseInfoCell& cell, int64_t row) {
  const std::string& text = row_text(row);
  if (text.empty()) {
    cell.value_wrte->setText(VLLocalized("Click to select"));
    cell.value_wrte->setTextColor(VLColorRGB(0x393F47));
  } else {
    cell.value_wrte->setText(text);
    cell.value_wrte->setTextColor(ui::Color::white());
  }
}

void VLBaseInfoController::clickNext() {
  if (auto nav = navigationController()) {
    nav->pushViewController(std::make_shared<VLDetailInfoController>(), true);
  }
}

// Keeps one picker sheet at a time. The first call creates and wires it; while it exists, later
// calls only swap its options and title, so the tap and the confirm button are connected once per
// sheet.
void VLBaseInfoController::buildPickerView(const std::vector<std::string>& catalogue,
                                           const std::string& title, int64_t tag,
                                           int64_t selected) {
  auto self = std::static_pointer_cast<VLBaseInfoController>(this->self());
  if (!pickr_vieu) {
    pickr_vieu = ui::make<VLPickerView>(view()->bounds());
    pickr_vieu->setData_sources(catalogue);
    pickr_vieu->accessory->show_wrte->setText(title);
    view()->addSubview(pickr_vieu);
    pickr_vieu->animation();
    pickr_vieu->addTap(self, &VLBaseInfoController::clearPickerView);
    pickr_vieu->accessory->sure_butn->addTarget(self, &VLBaseInfoController::surePickerView,
                                                ui::kTouchUpInside);
  } else {
    pickr_vieu->setData_sources(catalogue);
    pickr_vieu->picker->reloadComponent(0);
    pickr_vieu->accessory->show_wrte->setText(title);
  }
  // The tag tells surePickerView which row the choice belongs to, so it must be set for a reused
  // sheet too.
  pickr_vieu->setTag(tag);
  const int64_t count = static_cast<int64_t>(catalogue.size());
  // The stored index is checked against the new catalogue, so this has to follow the change of
  // data. With 5 options, an index of 3 is selected, while -1 or 5 falls back to the first option.
  pickr_vieu->picker->selectRow(selected >= 0 && selected < count ? selected : 0, 0, true);
}

void VLBaseInfoController::surePickerView() {
  if (!pickr_vieu) return;
  const int64_t row = pickr_vieu->picker->selectedRow(0);
  const int64_t tag = pickr_vieu->tag();
  // The value must be stored before the reload, since the reloaded cell takes its text from the
  // model. The tag serves both as the key for storing and as the table row.
  store_index(tag, row);
  table_vieu->reloadRows({ui::IndexPath{0, tag}}, ui::RowAnimation::None);
  clearPickerView();
}

// The sheet stays in pickr_vieu until its closing animation ends. The callback holds the sheet
// strongly so it survives until it is removed, and the screen weakly so the animation does not
// keep the screen alive.
void VLBaseInfoController::clearPickerView() {
  if (!pickr_vieu) return;
  auto sheet = pickr_vieu;
  auto weak =
      std::weak_ptr<VLBaseInfoController>(std::static_pointer_cast<VLBaseInfoController>(self()));
  sheet->disappear([weak, sheet] {
    sheet->removeFromSuperview();
    // Clears the member only if it still refers to this sheet, so a late callback cannot drop a
    // newer one.
    if (auto self = weak.lock(); self && self->pickr_vieu == sheet) self->pickr_vieu.reset();
  });
}

void VLBaseInfoController::selectAge() {
  // An open age sheet is left alone, which keeps its current selection and avoids a second sheet
  // on top.
  if (birthdy_vieu) return;
  auto self = std::static_pointer_cast<VLBaseInfoController>(this->self());
  birthdy_vieu = ui::make<VLBirthView>(view()->bounds());
  birthdy_vieu->accessory->show_wrte->setText(VLLocalized("Age"));
  // Converts the stored offset to years for the sheet: 7 opens it at 25. sureBirthView does the
  // reverse.
  birthdy_vieu->current(VLRegiseterModel::shared().age() + kMinimumAge);
  view()->addSubview(birthdy_vieu);
  birthdy_vieu->animation();
  birthdy_vieu->addTap(self, &VLBaseInfoController::clearBirthView);
  birthdy_vieu->accessory->sure_butn->addTarget(self, &VLBaseInfoController::sureBirthView,
                                                ui::kTouchUpInside);
}

void VLBaseInfoController::sureBirthView() {
  if (!birthdy_vieu) return;
  // Years go back to an offset before storing, so 25 becomes 7. The row is reloaded after this, so
  // it shows the new age.
  VLRegiseterModel::shared().setAge(birthdy_vieu->getAge() - kMinimumAge);
  clearBirthView();
  table_vieu->reloadRows({ui::IndexPath{0, 0}}, ui::RowAnimation::None);
}

void VLBaseInfoController::clearBirthView() {
  if (!birthdy_vieu) return;
  // Closes in the same way as clearPickerView. Because birthdy_vieu is reset only when the
  // animation ends, selectAge opens no second sheet during the closing.
  auto sheet = birthdy_vieu;
  auto weak =
      std::weak_ptr<VLBaseInfoController>(std::static_pointer_cast<VLBaseInfoController>(self()));
  sheet->disappear([weak, sheet] {
    sheet->removeFromSuperview();
    if (auto self = weak.lock(); self && self->birthdy_vieu == sheet) self->birthdy_vieu.reset();
  });
}

int64_t VLBaseInfoController::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(titles().size());
}

std::shared_ptr<ui::TableViewCell> VLBaseInfoController::cellForRow(ui::TableView& t,
                                                                    const ui::IndexPath& path) {
  // Reuses a cell that has scrolled off when there is one of the right type, and otherwise creates
  // one under the same identifier. Everything specific to the row is set below, so nothing of its
  // former row remains.
  auto cell = std::dynamic_pointer_cast<VLBaseInfoCell>(t.dequeueReusableCell("info"));
  if (!cell) cell = ui::make<VLBaseInfoCell>(ui::CellStyle::Default, "info");
  cell->title_wrte->setText(VLLocalized(titles()[static_cast<size_t>(path.row)]));
  configValue(*cell, path.row);
  // The value's left edge depends on the title's width, so a reused cell has to be laid out again
  // for its new title.
  cell->setNeedsLayout();
  return cell;
}

std::optional<double> VLBaseInfoController::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return VLScaled(52);
}

// The age has its own sheet because it is picked in years and not from a catalogue. Every other
// row uses the picker: a tap on row 3 opens "My Religion" with the religions, tag 3 and the stored
// religion selected.
void VLBaseInfoController::didSelectRow(ui::TableView& t, const ui::IndexPath& path) {
  t.deselectRow(path, true);
  if (path.row == 0) {
    selectAge();
    return;
  }
  buildPickerView(catalogue_of(path.row), VLLocalized(titles()[static_cast<size_t>(path.row)]),
                  path.row, stored_index(path.row));
}
