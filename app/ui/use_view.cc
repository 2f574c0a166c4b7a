// The bottom sheet host and its four pickers.
#include "app/ui/use_view.h"

#include <algorithm>
#include <chrono>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/validation.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_date.h"
#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/ui/animation.h"
#include "platform/ui/path.h"
#include "platform/ui/screen.h"

namespace {

// Reads the shared base clock instead of the system clock directly, and returns seconds since its
// epoch as VLBirthView passes them to the date parser.
double nowSeconds() {
  return std::chrono::duration<double>(base::clock().now().time_since_epoch()).count();
}

// The content below the sheet's bar.
ui::Rect contentFrame() { return {0, VLScaled(50), VLScreenWidth(), VLScaled(200)}; }

}  // namespace

// The frame passed in is ignored: the host covers the main screen, so taps beside the sheet reach
// it too.
VLUseView::VLUseView(const ui::Rect&) : ui::View(ui::Screen::main().bounds()) {}

// Builds the sheet and its bar. The pickers' overrides call this first because they add their
// content to `takepics_vieu`, and they work here and not in a constructor because shared_from_this
// needs an existing shared owner.
void VLUseView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double w = VLScreenWidth(), h = bounds().height();
  // The height is the bar's 50 plus the content's 200, both scaled, so contentFrame() fills
  // exactly what the bar leaves.
  takepics_vieu = ui::make<ui::View>(ui::Rect{0, h - VLScaled(250), w, VLScaled(250)});
  takepics_vieu->setBackgroundColor(VLColors::colorWithRGB(0xFFFFFF));
  ui::Layer& shadow = takepics_vieu->layer();
  shadow.setShadowOpacity(0.2);
  shadow.setShadowOffset({0, -1});
  shadow.setShadowColor(ui::Color::black());
  // Limits the shadow to a 5-point strip along the top edge; with the offset of -1 it shows just
  // above the sheet.
  shadow.setShadowPath(ui::Path::rect({0, 0, w, 5}));
  addSubview(takepics_vieu);
  accessory = ui::make<VLAccessoryView>(ui::Rect{0, 0, w, VLScaled(50)});
  takepics_vieu->addSubview(accessory);
}

// Makes this view the recognizer's delegate, so that gestureRecognizerShouldReceiveTouch decides
// which touches count.
void VLUseView::addTapRecognizer(const std::shared_ptr<ui::TapGestureRecognizer>& tap) {
  tap->setDelegate(std::dynamic_pointer_cast<VLUseView>(shared_from_this()));
  addGestureRecognizer(tap);
}

bool VLUseView::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch& t) {
  // Only a touch on the host itself passes. One on the sheet, the bar or a picker reports that
  // view instead, so using the picker does not trigger the tap.
  return t.view().get() == this;
}

// Slides the sheet in. It is first placed just below the screen without animation, so the slide
// starts there even if the sheet was already in its final place.
void VLUseView::animation() {
  const double h = bounds().height();
  ui::Rect f = takepics_vieu->frame();
  f.origin.y = h;
  takepics_vieu->setFrame(f);
  // The animation holds the sheet weakly, so it neither prolongs its life nor touches it once it
  // is gone.
  std::weak_ptr<ui::View> sheet = takepics_vieu;
  ui::animate(kSlideSeconds, [sheet, h] {
    if (auto s = sheet.lock()) {
      ui::Rect r = s->frame();
      r.origin.y = h - r.height();
      s->setFrame(r);
    }
  });
}

// Slides the sheet below the screen and then calls `block`. The host itself stays attached, so any
// removal belongs in `block`.
void VLUseView::disappear(std::function<void()> block) {
  const double h = bounds().height();
  std::weak_ptr<ui::View> sheet = takepics_vieu;
  ui::animate(
      kSlideSeconds,
      [sheet, h] {
        if (auto s = sheet.lock()) {
          ui::Rect r = s->frame();
          r.origin.y = h;
          s->setFrame(r);
        }
      },
      [block = std::move(block)](bool) {
        // Runs whether or not the animation finished. The check matters because calling an empty
        // std::function throws.
        if (block) block();
      });
}

// ---- One column -----------------------------------------------------------------------

void VLPickerView::didBecomeShared() {
  VLUseView::didBecomeShared();
  picker = ui::make<ui::PickerView>(contentFrame());
  auto self = std::dynamic_pointer_cast<VLPickerView>(shared_from_this());
  picker->setDataSource(std::static_pointer_cast<ui::PickerViewDataSource>(self));
  picker->setDelegate(std::static_pointer_cast<ui::PickerViewDelegate>(self));
  takepics_vieu->addSubview(picker);
}

// Needs the picker, so it can be called only after didBecomeShared has run. The reload makes the
// picker ask for the new row count and titles.
void VLPickerView::setData_sources(std::vector<std::string> texts) {
  data_sources = std::move(texts);
  picker->reloadAllComponents();
}

int64_t VLPickerView::numberOfComponents(ui::PickerView&) { return 1; }

int64_t VLPickerView::numberOfRows(ui::PickerView&, int64_t) {
  return static_cast<int64_t>(data_sources.size());
}

std::optional<std::string> VLPickerView::titleForRow(ui::PickerView&, int64_t row, int64_t) {
  if (row < 0 || row >= static_cast<int64_t>(data_sources.size())) return std::nullopt;
  return data_sources[static_cast<size_t>(row)];
}

std::optional<double> VLPickerView::rowHeightForComponent(ui::PickerView&, int64_t) {
  return VLScaled(40);
}

// ---- Range ----------------------------------------------------------------------------

int64_t VLPickerRangeView::numberOfComponents(ui::PickerView&) { return 2; }

// The first column leaves out the last text, because a range needs a later end. The second holds
// only the texts after the chosen start: with 5 texts and row 2 chosen, the columns have 4 and 2
// rows. A negative selection counts as row 0.
int64_t VLPickerRangeView::numberOfRows(ui::PickerView& p, int64_t component) {
  const int64_t n = static_cast<int64_t>(data_sources.size());
  if (component == 0) return std::max<int64_t>(0, n - 1);
  const int64_t s = std::max<int64_t>(0, p.selectedRow(0));
  return std::max<int64_t>(0, n - s - 1);
}

std::optional<std::string> VLPickerRangeView::titleForRow(ui::PickerView& p, int64_t row,
                                                          int64_t component) {
  // Second-column rows are counted from the text after the start: with row 2 chosen, row 0 shows
  // text 3. numberOfRows must use the same offset.
  const int64_t index = component == 0 ? row : std::max<int64_t>(0, p.selectedRow(0)) + row + 1;
  if (row < 0 || index >= static_cast<int64_t>(data_sources.size())) return std::nullopt;
  return data_sources[static_cast<size_t>(index)];
}

void VLPickerRangeView::didSelectRow(ui::PickerView& p, int64_t, int64_t component) {
  // The second column's rows depend on the first column's selection, so without this reload it
  // would keep offering ends for the previous start.
  if (component == 0) p.reloadComponent(1);
}

// ---- Birthday -------------------------------------------------------------------------

void VLBirthView::didBecomeShared() {
  VLUseView::didBecomeShared();
  picker = ui::make<ui::DatePicker>(contentFrame());
  picker->setDatePickerMode(ui::DatePickerMode::Date);
  picker->setPreferredDatePickerStyle(ui::DatePickerStyle::Wheels);
  VLDate& date = VLDate::shared();
  // Keeps today's year, month and day in the view; the date limits, current() and getAge() all
  // count from them.
  date.parserDate(nowSeconds(), &year, &month, &day);
  const base::Calendar& calendar = date.getCalendar();
  // The latest birthday makes a person 18 today, and the minimum below makes them 99.
  picker->setMaximumDate(calendar.date({.year = year - 18, .month = month, .day = day}));
  picker->setMinimumDate(calendar.date({.year = year - 99, .month = month, .day = day}));
  picker->addTarget(std::dynamic_pointer_cast<VLBirthView>(shared_from_this()),
                    &VLBirthView::valueChange, ui::kValueChanged);
  takepics_vieu->addSubview(picker);
}

void VLBirthView::valueChange() { accessory->show_wrte->setText(std::to_string(getAge())); }

// Preselects the birthday of someone who turns `age` today and writes that age in the bar. An age
// outside 18 to 99 gives a date beyond the picker's limits.
void VLBirthView::current(int64_t age) {
  picker->setDate(
      VLDate::shared().getCalendar().date({.year = year - age, .month = month, .day = day}));
  accessory->show_wrte->setText(std::to_string(age));
}

int64_t VLBirthView::getAge() const {
  int64_t y = 0, m = 0, d = 0;
  VLDate::shared().parserDate(picker->date(), &y, &m, &d);
  // The year difference is one too high until this year's birthday. With today 10 June 2024, a
  // birth on 11 June 2000 gives 24 - 1 = 23, while 10 June 2000 gives 24.
  const bool birthday_ahead = m > month || (m == month && d > day);
  return year - y - (birthday_ahead ? 1 : 0);
}

// ---- Checklist ------------------------------------------------------------------------

void VLMultipartView::didBecomeShared() {
  VLUseView::didBecomeShared();
  table_vieu = ui::make<ui::TableView>(contentFrame());
  table_vieu->setSeparatorsShown(false);
  table_vieu->setBackgroundColor(VLColors::colorWithRGB(0xFFFFFF));
  auto self = std::dynamic_pointer_cast<VLMultipartView>(shared_from_this());
  table_vieu->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  table_vieu->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  takepics_vieu->addSubview(table_vieu);
}

base::Status VLMultipartView::setData_sources(std::vector<std::string> texts) {
  // Checked before anything is stored, so a refused list leaves the current rows and choices as
  // they were.
  if (texts.size() > kMaxRows) {
    const std::string text = "a checklist keeps its choices in 32 bits and cannot show " +
                             std::to_string(texts.size()) + " rows";
    base::log_error("ui", text);
    return base::Error{text, 0, {}};
  }
  // The choices in `select_index` are kept, so they apply to the new texts by position.
  data_sources = std::move(texts);
  table_vieu->reloadData();
  return {};
}

// Each bit stands for one row, the lowest for row 0: a value of 5 checks rows 0 and 2. Bits above
// the 32nd are dropped by the cast.
void VLMultipartView::setSelect_index(int64_t set) {
  select_index = static_cast<int32_t>(set);
  table_vieu->reloadData();
}

int64_t VLMultipartView::numberOfSections(ui::TableView&) { return 1; }

int64_t VLMultipartView::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(data_sources.size());
}

std::optional<double> VLMultipartView::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return VLScaled(50);
}

std::shared_ptr<ui::TableViewCell> VLMultipartView::cellForRow(ui::TableView& t,
                                                               const ui::IndexPath& path) {
  auto cell = t.dequeueReusableCell("cell");
  if (!cell) {
    cell = ui::make<ui::TableViewCell>(ui::CellStyle::Default, "cell");
    cell->textLabel()->setTextColor(VLColorRGB(0x666666));
    cell->textLabel()->setFont(ui::Font::system(VLScaled(15), ui::FontWeight::Bold));
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
  }
  const bool known = path.row >= 0 && path.row < static_cast<int64_t>(data_sources.size());
  // Text and checkmark are set on every call, since a reused cell still carries those of another
  // row.
  cell->textLabel()->setText(known ? data_sources[static_cast<size_t>(path.row)] : std::string());
  // The cast to unsigned keeps the shift free of sign bits when row 31 is checked, and `known` is
  // tested first so that a negative row never reaches the shift.
  const bool checked = known && ((static_cast<uint32_t>(select_index) >> (path.row % 32)) & 1u);
  cell->setAccessoryType(checked ? ui::CellAccessoryType::Checkmark : ui::CellAccessoryType::None);
  return cell;
}

void VLMultipartView::didSelectRow(ui::TableView& t, const ui::IndexPath& path) {
  // The new mask has to be stored before the reload, because cellForRow reads it to set the
  // checkmark of the tapped row.
  select_index = VLAlgorithm::int32_reverse(static_cast<int32_t>(select_index), path.row);
  t.reloadRows({path}, ui::RowAnimation::None);
}
