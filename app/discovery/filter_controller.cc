// The browse filter screen and its sheets.
#include "app/discovery/filter_controller.h"

#include <algorithm>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/sources.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/text_input.h"

namespace {

// Shows the filter as a table of titled rows and edits it on a working copy. Tapping a row opens
// either a two-column range sheet or a checklist sheet, tagged with the row's number; confirming
// reads that tag, writes the choice into the copy and reloads the table. The sheet pointers double
// as a lock, so a second sheet can't open while one is set. The filter button passes the copy to
// the callback if it differs from the original, then leaves the screen.
constexpr char kFilterCellId[] = "cell";

// Must match the font of the cell's two labels, because row heights are measured with it before a
// cell is laid out.
ui::Font rowFont() { return ui::Font::system(S(14), ui::FontWeight::Medium); }

// The height of one line of text in `font`.
double lineHeight(const ui::Font& font) {
  // Measures a throwaway label with practically unlimited room, so the text stays on one line.
  auto probe = ui::make<ui::Label>();
  probe->setFont(font);
  probe->setText("Ag");
  return probe->sizeThatFits({1e6, 1e6}).height;
}

// Whole-number value of an age text ("18" to "99"); 0 for anything else.
int64_t ageValue(const std::string& text) {
  // The three-character limit and the digit check run first, so the conversion below can neither
  // throw nor overflow: "25" gives 25, while "", "1000" and "5a" give 0.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoll(text);
}

}  // namespace

// ---- row ----

void VLFilterCell::didBecomeShared() {
  // Creates the subviews that layoutSubviews and cellForRow use without a null check.
  ui::TableViewCell::didBecomeShared();
  setBackgroundColor(ui::Color::rgb(0x161936));
  contentView()->setBackgroundColor(ui::Color::rgb(0x161936));
  setSelectionStyle(ui::CellSelectionStyle::None);
  title_wrte = VLLable::font(14, ui::FontWeight::Medium, ui::Color::rgb(0x5B5C70), "");
  contentView()->addSubview(title_wrte);
  value_wrte = VLLable::font(14, ui::FontWeight::Medium, ui::Color::white(), "");
  // Zero lifts the line limit, so a long value wraps; heightForRow makes the row tall enough for
  // it.
  value_wrte->setNumberOfLines(0);
  contentView()->addSubview(value_wrte);
  line = ui::make<ui::View>();
  line->setBackgroundColor(ui::Color::rgb(0x979797));
  contentView()->addSubview(line);
}

// The insets here and the sums in heightForRow describe the same layout and must change together.
void VLFilterCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const ui::Rect c = contentView()->bounds();
  title_wrte->sizeToFit();
  // The extra 20 on the width is the gap before the value. The font getter is called through
  // ui::Label because VLLable has its own `font` factory, which hides it.
  title_wrte->setFrame({S(36), S(25), title_wrte->frame().width() + S(20),
                        lineHeight(title_wrte->ui::Label::font()) + 1});
  const double x = title_wrte->frame().maxX();
  value_wrte->setFrame({x, S(25), c.width() - x - S(36), c.height() - S(35)});
  line->setFrame({S(36), c.height() - 1, c.width() - S(72), 1});
}

// ---- screen ----

void VLFilterController::setModel(const VLFilterModel& model) {
  // Both copies start equal, which is how clickFilter can later tell whether anything changed. The
  // table is not reloaded here, so call this before the screen is shown.
  model_ = model;
  modelCopy_ = model;
}

// The order must follow the Row enum, since a row number indexes this list directly. The texts are
// keys, localized where they are displayed.
const std::vector<std::string>& VLFilterController::titles() const {
  static const std::vector<std::string> keys = {"I am seeking",   "Age",      "Height", "Weight",
                                                "Marital Status", "I am into"};
  return keys;
}

// Used both to fill a cell and to measure its height, so the two agree. An unknown row gives an
// empty text.
std::string VLFilterController::valueText(int64_t row) const {
  switch (row) {
    case kSex:
      return modelCopy_.sexText();
    case kAge:
      return modelCopy_.ageText();
    case kHeight:
      return modelCopy_.heightText();
    case kWeight:
      return modelCopy_.weightText();
    case kMarital:
      return modelCopy_.maritalText();
    case kLookFor:
      return modelCopy_.lookForText();
    default:
      return "";
  }
}

// Needs the controller to be owned by a shared_ptr already, because shared_from_this is used for
// the data source, delegate and button target.
void VLFilterController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Search Filters");
  const double y = VLNavigationHeight() + S(15);
  const double width = VLScreenWidth();
  table = ui::make<ui::TableView>(ui::Rect{0, y, width, VLScreenHeight() - y});
  // Registration must come before the first dequeue; cellForRow relies on it when it casts to
  // VLFilterCell without a check.
  table->registerClass<VLFilterCell>(kFilterCellId);
  table->setSeparatorsShown(false);
  table->setBackgroundColor(view()->backgroundColor());
  auto self = std::static_pointer_cast<VLFilterController>(shared_from_this());
  table->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  table->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  auto footer = ui::make<ui::View>(ui::Rect{0, 0, width, S(125)});
  filter_butn =
      VLButton::font<VLGradientButton>(16, ui::FontWeight::Semibold, "Filter", ui::Color::white());
  filter_butn->setFrame({S(62), S(60), S(250), S(46)});
  // Half the button's height of 46, which gives fully rounded ends.
  filter_butn->layer().setCornerRadius(S(23));
  h_from(filter_butn->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  filter_butn->addTarget(self, &VLFilterController::clickFilter, ui::kTouchUpInside);
  footer->addSubview(filter_butn);
  table->setTableFooterView(footer);
  view()->addSubview(table);
}

void VLFilterController::clickFilter() {
  // An unchanged copy, or a missing callback, just closes the screen.
  if (!(modelCopy_ == model_) && call) call(modelCopy_);
  gotoback();
}

int64_t VLFilterController::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(titles().size());
}

std::shared_ptr<ui::TableViewCell> VLFilterController::cellForRow(ui::TableView& t,
                                                                  const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLFilterCell>(t.dequeueReusableCell(kFilterCellId));
  cell->title_wrte->setText(VLLocalized(titles().at(static_cast<size_t>(path.row))));
  cell->value_wrte->setText(valueText(path.row));
  // A reused cell may get a title of another width, which moves the value's left edge.
  cell->setNeedsLayout();
  return cell;
}

std::optional<double> VLFilterController::heightForRow(ui::TableView&, const ui::IndexPath& path) {
  if (path.row < 0 || static_cast<size_t>(path.row) >= titles().size()) return std::nullopt;
  auto probe = ui::make<ui::Label>();
  probe->setFont(rowFont());
  probe->setText(VLLocalized(titles()[static_cast<size_t>(path.row)]));
  probe->sizeToFit();
  const double title_width = probe->frame().width();
  probe->setText(valueText(path.row));
  probe->setNumberOfLines(0);
  // The 92 is the left inset 36, the gap 20 and the right inset 36; what remains after the title
  // is the width in which the value wraps.
  const double h = probe->sizeThatFits({VLScreenWidth() - S(92) - title_width, 1e6}).height;
  // At least one line high even for an empty value, plus 25 above and 10 below.
  return std::max(h + 1, lineHeight(rowFont())) + S(35);
}

void VLFilterController::didSelectRow(ui::TableView& t, const ui::IndexPath& path) {
  t.deselectRow(path, true);
  selectRow(path.row);
}

// Turns stored values into picker rows. The second column starts one step above the first, hence
// the extra minus one: heights 3 to 7 open on rows 2 and 3. Equal bounds give -1, which
// addRangeView replaces with row 0.
void VLFilterController::selectRow(int64_t row) {
  const VLFilterModel& f = modelCopy_;
  switch (row) {
    case kSex:
      addMultipartView({VLLocalized("Man"), VLLocalized("Woman")}, f.sex(), kSex);
      break;
    case kAge:
      addRangeView(VLSources::ages(), kAge, f.minAge() - VLFilterModel::kMinAge,
                   f.maxAge() - f.minAge() - 1);
      break;
    case kHeight:
      addRangeView(VLSources::heights(), kHeight, f.minHeight() - 1,
                   f.maxHeight() - f.minHeight() - 1);
      break;
    case kWeight:
      addRangeView(VLSources::weights(), kWeight, f.minWeight() - 1,
                   f.maxWeight() - f.minWeight() - 1);
      break;
    case kMarital:
      addMultipartView(VLSources::maritals(), f.marital(), kMarital);
      break;
    case kLookFor:
      addMultipartView(VLSources::lookFors(), f.lookFor(), kLookFor);
      break;
    default:
      break;
  }
}

void VLFilterController::addRangeView(const std::vector<std::string>& catalogue, int64_t tag,
                                      int64_t first, int64_t second) {
  // Either sheet blocks a new one, including while it is still closing, as its pointer is reset
  // only when the closing animation ends.
  if (therange_vieu || multy_vieu) return;
  auto self = std::static_pointer_cast<VLFilterController>(shared_from_this());
  therange_vieu = ui::make<VLPickerRangeView>(view()->bounds());
  therange_vieu->setData_sources(catalogue);
  therange_vieu->accessory->show_wrte->setText(VLLocalized(titles().at(static_cast<size_t>(tag))));
  // sureRangeView uses the tag to decide which pair of bounds to write.
  therange_vieu->setTag(tag);
  view()->addSubview(therange_vieu);
  therange_vieu->animation();
  therange_vieu->addTap(self, &VLFilterController::clearRangeView);
  therange_vieu->accessory->sure_butn->addTarget(self, &VLFilterController::sureRangeView,
                                                 ui::kTouchUpInside);
  // Rows outside the columns (a stored range past an empty or shorter catalogue) open on the
  // first row instead.
  auto& picker = *therange_vieu->picker;
  const int64_t rows0 = picker.numberOfRows(0);
  // The first column is set before the second is reloaded and counted, because the second column's
  // rows depend on the first choice.
  picker.selectRow(first >= 0 && first < rows0 ? first : 0, 0, true);
  picker.reloadComponent(1);
  const int64_t rows1 = picker.numberOfRows(1);
  picker.selectRow(second >= 0 && second < rows1 ? second : 0, 1, true);
}

void VLFilterController::sureRangeView() {
  if (!therange_vieu) return;
  const int64_t r1 = therange_vieu->picker->selectedRow(0);
  const int64_t r2 = therange_vieu->picker->selectedRow(1);
  const int64_t tag = therange_vieu->tag();
  const auto& texts = therange_vieu->data_sources;
  const auto count = static_cast<int64_t>(texts.size());
  clearRangeView();
  // The upper bound sits at index r1 + r2 + 1. With 5 entries, rows 2 and 1 reach index 4 and
  // pass; rows 2 and 2 reach 5 and are dropped, leaving the copy unchanged though the sheet still
  // closes.
  if (r1 < 0 || r2 < 0 || r1 >= count || r2 >= count || r1 + r2 + 1 >= count) return;
  if (tag == kAge) {
    // Ages are stored as the number in the text, unlike height and weight, which are stored as
    // positions counted from 1.
    const int64_t low = ageValue(texts[static_cast<size_t>(r1)]);
    const int64_t high = ageValue(texts[static_cast<size_t>(r1 + r2 + 1)]);
    if (low == 0 || high == 0) return;
    modelCopy_.setMinAge(low);
    modelCopy_.setMaxAge(high);
  } else if (tag == kHeight) {
    // Reverses selectRow: rows 2 and 3 give 3 and 7.
    modelCopy_.setMinHeight(r1 + 1);
    modelCopy_.setMaxHeight(r1 + r2 + 2);
  } else if (tag == kWeight) {
    modelCopy_.setMinWeight(r1 + 1);
    modelCopy_.setMaxWeight(r1 + r2 + 2);
  } else {
    return;
  }
  table->reloadData();
}

void VLFilterController::clearRangeView() {
  if (!therange_vieu) return;
  auto sheet = therange_vieu;
  std::weak_ptr<VLFilterController> weak =
      std::static_pointer_cast<VLFilterController>(shared_from_this());
  // The callback owns the sheet, keeping it alive until the animation ends, but holds the
  // controller weakly so that a closing sheet doesn't prolong the screen's life. The comparison
  // resets the pointer only if it still refers to this sheet.
  sheet->disappear([weak, sheet] {
    sheet->removeFromSuperview();
    if (auto s = weak.lock(); s && s->therange_vieu == sheet) s->therange_vieu.reset();
  });
}

void VLFilterController::addMultipartView(const std::vector<std::string>& options, int64_t set,
                                          int64_t tag) {
  if (therange_vieu || multy_vieu) return;
  auto self = std::static_pointer_cast<VLFilterController>(shared_from_this());
  multy_vieu = ui::make<VLMultipartView>(view()->bounds());
  // Catalogues hold far fewer than 32 options; a longer one shows its first 32.
  std::vector<std::string> rows = options;
  if (rows.size() > VLMultipartView::kMaxRows) rows.resize(VLMultipartView::kMaxRows);
  (void)multy_vieu->setData_sources(rows);
  // Set after the rows are in place, so the current choice is applied to the options it belongs
  // to.
  multy_vieu->setSelect_index(set);
  multy_vieu->accessory->show_wrte->setText(VLLocalized(titles().at(static_cast<size_t>(tag))));
  multy_vieu->setTag(tag);
  view()->addSubview(multy_vieu);
  multy_vieu->animation();
  multy_vieu->addTap(self, &VLFilterController::clearMulView);
  multy_vieu->accessory->sure_butn->addTarget(self, &VLFilterController::sureMulView,
                                              ui::kTouchUpInside);
}

void VLFilterController::sureMulView() {
  if (!multy_vieu) return;
  const int64_t set = multy_vieu->select_index;
  const int64_t tag = multy_vieu->tag();
  // Nothing ticked means no restriction, so 0 becomes the full set; for the two sexes that is 1 +
  // 2 = 3.
  if (tag == kSex) modelCopy_.setSex(set == 0 ? 3 : set);
  if (tag == kMarital) modelCopy_.setMarital(set == 0 ? VLFilterModel::kAllMaritals : set);
  if (tag == kLookFor) modelCopy_.setLookFor(set == 0 ? VLFilterModel::kAllLookFors : set);
  clearMulView();
  // Reloading also measures the rows again, as the new value may wrap onto more or fewer lines.
  table->reloadData();
}

void VLFilterController::clearMulView() {
  if (!multy_vieu) return;
  auto sheet = multy_vieu;
  std::weak_ptr<VLFilterController> weak =
      std::static_pointer_cast<VLFilterController>(shared_from_this());
  // Same ownership as in clearRangeView; until the pointer is reset here, tapping another row
  // opens nothing.
  sheet->disappear([weak, sheet] {
    sheet->removeFromSuperview();
    if (auto s = weak.lock(); s && s->multy_vieu == sheet) s->multy_vieu.reset();
  });
}
