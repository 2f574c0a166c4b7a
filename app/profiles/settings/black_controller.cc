/*
 * Shows blocked members in a table fed by paged answers, and drops a member from the screen and
 * the server when a row is swiped. The refresh header calls getDatas(), load() asks for page
 * start, and the parsed rows go into data_sources, which the table callbacks read. An unblock
 * removes the row first, sends the request, then restarts the paging with load(true). The restart
 * raises generation_, so answers to earlier loads are ignored. Request callbacks hold the
 * controller weakly and do nothing once it is gone.
 */
#include "app/profiles/settings/black_controller.h"

#include "app/foundation/date_format.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/alert.h"
#include "app/ui/image_view.h"
#include "app/ui/list_outcome.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"
#include "platform/base/record.h"

namespace {

constexpr uint32_t kRowBackground = 0x161934;

// Accepts an id sent as text or as a whole number: 42 and "42" both give "42". Null, fractions,
// booleans and nested values give an empty string.
std::string text_of(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return {};
}

int64_t integer_of(const base::Json& v) {
  // Starts at 0, so a value that assign() leaves unconverted reads as 0.
  int64_t out = 0;
  base::record_internal::assign(out, v, base::TextMode::kTextOnly);
  return out;
}

}  // namespace

// ---- row model ----

void VLBlackModel::setValuesForKeys(const base::Json& d) {
  if (!d.is_object()) return;
  if (auto it = d.find("userId"); it != d.end()) userId = text_of(*it);
  if (auto it = d.find("userName"); it != d.end()) userName = text_of(*it);
  if (auto it = d.find("avatarImg"); it != d.end()) avatarImg = text_of(*it);
  if (auto it = d.find("avatarImgThumb"); it != d.end()) avatarImgThumb = text_of(*it);
  if (auto it = d.find("age"); it != d.end()) age = integer_of(*it);
  if (auto it = d.find("sex"); it != d.end()) sex = integer_of(*it);
  if (auto it = d.find("time"); it != d.end()) time = integer_of(*it);
}

std::vector<std::shared_ptr<VLBlackModel>> VLBlackModel::parser(const base::Json& array) {
  std::vector<std::shared_ptr<VLBlackModel>> rows;
  if (!array.is_array()) return rows;
  for (const auto& entry : array) {
    if (!entry.is_object()) continue;
    auto row = std::make_shared<VLBlackModel>();
    row->setValuesForKeys(entry);
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- row ----

void VLBlockCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setSelectionStyle(ui::CellSelectionStyle::None);
  setBackgroundColor(VLColorRGB(kRowBackground));
  contentView()->setBackgroundColor(VLColorRGB(kRowBackground));
  // Subviews are created once per cell here; setModel() then only refills them when the table
  // reuses the cell.
  mainpic_vieu = ui::make<ui::ImageView>();
  mainpic_vieu->setContentMode(ui::ContentMode::ScaleAspectFill);
  // The mask lies over the square photo, in the row's own colour and with a radius of half its
  // side (25 of 50), which makes the photo look round. It must come after the photo in the list
  // below and share kRowBackground with the row, or the corners would show.
  covr_vieu = ui::make<VLMaskView>(ui::Rect{0, 0, VLScaled(50), VLScaled(50)}, VLScaled(25),
                                   VLColorRGB(kRowBackground));
  name_wrte = VLLable::font(13, ui::FontWeight::Medium, ui::Color::white(), "");
  date_wrte = VLLable::font(12, ui::FontWeight::Medium, VLColorRGB(0x8C8C8C), "");
  for (const auto& v :
       std::vector<std::shared_ptr<ui::View>>{mainpic_vieu, covr_vieu, name_wrte, date_wrte}) {
    contentView()->addSubview(v);
  }
}

void VLBlockCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double h = contentView()->bounds().height(), w = contentView()->bounds().width();
  // Centred on the content height: at scale 1 and a height of 75 the photo runs from 12.5 to 62.5.
  // The name then ends at the centre line, 37.5, and the date starts there, so the two labels meet
  // without overlapping.
  const ui::Rect avatar{VLScaled(15), h / 2 - VLScaled(25), VLScaled(50), VLScaled(50)};
  mainpic_vieu->setFrame(avatar);
  covr_vieu->setFrame(avatar);
  const double centre = avatar.origin.y + avatar.height() / 2;
  name_wrte->setFrame({VLScaled(75), centre - VLScaled(18), VLScaled(200), VLScaled(18)});
  date_wrte->setFrame({VLScaled(75), h / 2, w - VLScaled(85), VLScaled(16)});
}

void VLBlockCell::setModel(std::shared_ptr<VLBlackModel> row) {
  model = std::move(row);
  if (!model) return;
  name_wrte->setText(model->userName);
  date_wrte->setText(VLLocalized("Blocked on: ") + VLDateFormat::common(model->time));
  // A sex of 1 picks "male_av"; other values, including the 0 of a missing key, pick "female_av".
  VLImageView::link(mainpic_vieu, model->avatarImgThumb,
                    model->sex == 1 ? "male_av" : "female_av", nullptr);
}

// ---- screen ----

void VLBlackController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Your Black List");
  start = 1;
  offset = 20;
  auto self = std::static_pointer_cast<VLBlackController>(this->self());
  const double y = VLNavigationHeight() + VLScaled(10);
  table = ui::make<ui::TableView>(ui::Rect{0, y, VLScreenWidth(), VLScreenHeight() - y});
  table->setBackgroundColor(view()->backgroundColor());
  table->setSeparatorsShown(false);
  table->registerClass<VLBlockCell>("cell");
  table->setTableFooterView(ui::make<ui::View>());
  table->setDataSource(self);
  table->setDelegate(self);
  view()->addSubview(table);
  vl_addRefreshView(*table);
  // The first page is requested through the header, so the target has to be set before refresh()
  // is called.
  if (auto header = vl_refresh_vieu(*table)) {
    header->addTarget(self, &VLBlackController::getDatas);
    header->refresh();
  }
}

void VLBlackController::firstRequest() {
  // The loading view and the touch lock belong to the first page; once start has passed 1, further
  // pages load with the list still usable.
  if (start > 1) return;
  vl_removeNone(*table);
  vl_showLoadingView(*table);
  table->setUserInteractionEnabled(false);
}

void VLBlackController::getDatas() { load(false); }

void VLBlackController::load(bool replace) {
  // A reload after an unblock skips this, so the rows already shown stay visible and usable while
  // it runs.
  if (!replace) firstRequest();
  const int64_t page = start;
  // Copied now and compared when the answer comes. A load begun at generation 0 is dropped if an
  // unblock has meanwhile made it 1; otherwise its rows would be mixed into the restarted list and
  // start would move on too far.
  const int64_t generation = generation_;
  std::weak_ptr<VLBlackController> weak = std::static_pointer_cast<VLBlackController>(self());
  VLRequest::shared().get(
      VLURL::blackList(), base::ParamMap{{"offset", offset}, {"start", page}}, false,
      [weak, replace, generation](const base::Json& result) {
        auto s = weak.lock();
        if (!s || generation != s->generation_) return;
        // start counts pages, not rows: it rises by one per accepted answer, however many rows
        // came.
        s->start += 1;
        auto rows = VLBlackModel::parser(result);
        // The old rows are cleared when the new page is here, not when it is requested, so the
        // list does not go blank in between.
        if (replace) s->data_sources.clear();
        s->data_sources.insert(s->data_sources.end(), rows.begin(), rows.end());
        suc(*s->table, kEmptyType, nullptr);
      },
      [weak, generation](const base::Error& error) {
        auto s = weak.lock();
        if (!s || generation != s->generation_) return;
        fail(*s->table, error, [weak] {
          if (auto again = weak.lock()) again->getDatas();
        });
      },
      [weak] {
        auto s = weak.lock();
        if (!s) return;
        vl_removeLoadingView(*s->table);
        s->table->setUserInteractionEnabled(true);
      });
}

void VLBlackController::callWithIndexPath(const ui::IndexPath& path) {
  // Checked before anything changes, so without a network the row stays in the list.
  if (!VLManager::shared().network()) {
    vl_showText(*this, "Network Unavailable");
    return;
  }
  if (path.row < 0 || path.row >= static_cast<int64_t>(data_sources.size())) return;
  // Copied before the erase, which may free the row model that owns the string.
  const std::string member = data_sources[static_cast<size_t>(path.row)]->userId;
  // The row leaves data_sources before deleteRows(), because numberOfRows() answers from that
  // vector and has to agree with the table's new count.
  data_sources.erase(data_sources.begin() + path.row);
  table->deleteRows({path}, ui::RowAnimation::Automatic);
  if (data_sources.empty()) vl_showNone(*table, kEmptyType, nullptr);
  std::weak_ptr<VLBlackController> weak = std::static_pointer_cast<VLBlackController>(self());
  VLRequest::shared().delB(VLURL::unblack(), base::ParamMap{{"blockUserId", member}}, nullptr,
                           nullptr, [weak] {
                             auto s = weak.lock();
                             if (!s) return;
                             // Later pages moved up by one row: read again from the first.
                             s->generation_ += 1;
                             // Both this and the new generation must be set before load(), which
                             // reads them as it builds the request and its callbacks.
                             s->start = 1;
                             s->load(true);
                           });
}

int64_t VLBlackController::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(data_sources.size());
}

std::shared_ptr<ui::TableViewCell> VLBlackController::cellForRow(ui::TableView& t,
                                                                 const ui::IndexPath& path) {
  // The cast relies on viewDidLoad() having registered VLBlockCell under "cell".
  auto cell = std::static_pointer_cast<VLBlockCell>(t.dequeueReusableCell("cell"));
  if (path.row < static_cast<int64_t>(data_sources.size())) {
    cell->setModel(data_sources[static_cast<size_t>(path.row)]);
  }
  return cell;
}

bool VLBlackController::canEditRow(ui::TableView&, const ui::IndexPath&) { return true; }

std::optional<double> VLBlackController::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return VLScaled(75);
}

void VLBlackController::didSelectRow(ui::TableView& t, const ui::IndexPath& path) {
  t.deselectRow(path, true);
}

std::optional<ui::SwipeActionsConfiguration> VLBlackController::trailingSwipeActions(
    ui::TableView&, const ui::IndexPath& path) {
  std::weak_ptr<VLBlackController> weak = std::static_pointer_cast<VLBlackController>(self());
  auto action = ui::ContextualAction::make(
      ui::ContextualAction::Style::Normal, VLLocalized("Unblock"),
      [weak, path](ui::ContextualAction&, ui::View&, std::function<void(bool)> completion) {
        // The path is the one from the moment of the swipe; callWithIndexPath() checks it against
        // the current row count before using it.
        if (auto s = weak.lock()) s->callWithIndexPath(path);
        if (completion) completion(true);
      });
  action->setBackgroundColor(VLColorRGB(0x85DB47));
  return ui::SwipeActionsConfiguration{{action}, true};
}
