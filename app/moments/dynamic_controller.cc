// A member's moments list.
#include "app/moments/dynamic_controller.h"

#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/moments/detail_controller.h"
#include "app/moments/moment_screens.h"
#include "app/moments/notifications.h"
#include "app/ui/image_view.h"
#include "app/ui/list_outcome.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"

// ---- row ----

void VLDynamicCell::didBecomeShared() {
  // Builds the subviews once without frames; layoutSubviews places them and setModel fills them,
  // so a recycled cell only changes content and visibility.
  ui::TableViewCell::didBecomeShared();
  setSelectionStyle(ui::CellSelectionStyle::None);
  setBackgroundColor(VLColorRGB(kPageBackground));
  contentView()->setBackgroundColor(VLColorRGB(kPageBackground));
  auto& content = *contentView();
  down_line = ui::make<ui::View>();
  down_line->setBackgroundColor(VLColorRGBA(0xEBEBF5, 0.3));
  content.addSubview(down_line);
  iv = ui::make<ui::ImageView>();
  iv->setClipsToBounds(true);
  content.addSubview(iv);
  // Lies over the photo because it is added after iv, and takes the page's own background colour.
  // Its S(95) square has to match the frame layoutSubviews gives iv.
  covr_vieu = ui::make<VLMaskView>(ui::Rect{0, 0, S(95), S(95)}, S(6), VLColorRGB(kPageBackground));
  content.addSubview(covr_vieu);
  date_wrte = ui::make<ui::Label>();
  date_wrte->setTextAlignment(ui::TextAlignment::Center);
  date_wrte->setAdjustsFontSizeToFitWidth(true);
  content.addSubview(date_wrte);
  value_wrte = VLLable::font(13, ui::FontWeight::Medium, VLColorRGB(0xEBEBF5), "");
  value_wrte->setNumberOfLines(0);
  content.addSubview(value_wrte);
  // Added last, so the stamp is drawn over both the photo and the text. The image name goes
  // through VLLocalized, which lets each language have its own stamp.
  state_imgV = ui::make<ui::ImageView>(ui::Image::named(VLLocalized("reject_s")));
  state_imgV->setContentMode(ui::ContentMode::ScaleAspectFit);
  content.addSubview(state_imgV);
}

// Places everything from the content view's size and from whether iv is hidden, so a change of
// that flag needs a new layout pass. The stamp is centred at 60% of the width and level with the
// photo's middle; iv keeps its frame while hidden, so this also holds for a moment without photos.
void VLDynamicCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double W = contentView()->bounds().width(), H = contentView()->bounds().height();
  date_wrte->setFrame({0, S(3), S(65), S(24)});
  iv->setFrame({S(65), 0, S(95), S(95)});
  covr_vieu->setFrame(iv->frame());
  state_imgV->setFrame({0.6 * W - S(45), iv->frame().center().y - S(25), S(90), S(50)});
  // With a photo the text starts S(5) after its right edge (65 + 95 + 5 = 165); without one it
  // moves left into the photo's place.
  const double x = iv->isHidden() ? S(65) : S(165);
  value_wrte->setFrame({x, 0, W - S(10) - x, S(95)});
  // The badge's centre is at S(3) + S(12) = S(15), so the line starts at S(30), just below the
  // badge, and runs to the cell's bottom edge. In a content view S(140) tall it is S(110) long;
  // the max keeps the height from going negative while the view is still smaller than that start.
  const double y = date_wrte->frame().center().y + S(15);
  down_line->setFrame({date_wrte->frame().center().x, y, 1, std::max(0.0, H - y)});
}

// Turns the cell into the posting row. It sets the same visibility flags and content mode as the
// other branch of setModel, because a recycled cell may last have shown a moment.
void VLDynamicCell::isToday() {
  VLImageView::setMD5(*iv, std::nullopt);
  iv->setHidden(false);
  iv->setImage(ui::Image::named("today"));
  iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  state_imgV->setHidden(true);
  value_wrte->setHidden(true);
}

// Binds a row to its moment. A null model is stored, but the cell keeps its earlier look. Both
// branches set each visibility flag explicitly, so nothing carries over from the row the cell
// showed before.
void VLDynamicCell::setModel(std::shared_ptr<VLSquareModel> m) {
  model = std::move(m);
  if (!model) return;
  date_wrte->setAttributedText(model->dy_dateAttr());
  if (model->vl_isToday) {
    isToday();
  } else {
    value_wrte->setHidden(false);
    value_wrte->setText(model->content);
    const bool photo = !model->versesPhoto().empty();
    iv->setHidden(!photo);
    iv->setContentMode(ui::ContentMode::ScaleToFill);
    if (photo) VLImageView::link(iv, model->versesPhoto().front()->photoThumb, "place", nullptr);
    state_imgV->setHidden(model->status != 2);
  }
  // The text's left edge depends on iv being hidden, so the frames are computed again right after
  // binding.
  setNeedsLayout();
  layoutIfNeeded();
}

// ---- list ----

bool VLDynamicController::own() const { return model && model->isSelf; }

// Order matters here: the model must exist before getDatas reads its userId, the posting row must
// be in place before pages are appended behind it, and the table must exist before a response
// arrives. The observers and the button hold the controller weakly, so none of these closures
// keeps it alive.
void VLDynamicController::viewDidLoad() {
  VLViewController::viewDidLoad();
  start = 1;
  offset = 20;
  if (!model) model = std::make_shared<VLCenterModel>();
  auto self = std::static_pointer_cast<VLDynamicController>(shared_from_this());
  std::weak_ptr<VLDynamicController> weak = self;
  new_token_ = base::NotificationCenter::shared().add_observer(
      kVLBuildNewSquare, [weak](const base::Notification& n) {
        if (auto s = weak.lock()) s->getNewSquare(n.user_info);
      });
  del_token_ = base::NotificationCenter::shared().add_observer(
      kVLDelSquare, [weak](const base::Notification& n) {
        if (auto s = weak.lock(); s && n.user_info.is_string())
          s->delSquare(n.user_info.get<std::string>());
      });
  setTitle("My Moments");
  if (own()) {
    // A placeholder model that stands for the posting row. It stays at index 0, and the vl_isToday
    // flag is what the other methods test to tell it from a moment.
    auto today = std::make_shared<VLSquareModel>();
    today->vl_isToday = true;
    data_sources.insert(data_sources.begin(), today);
  }
  const double y = VLNavigationHeight() + S(5);
  table = ui::make<ui::TableView>(ui::Rect{0, y, VLScreenWidth(), VLScreenHeight() - y});
  table->registerClass<VLDynamicCell>(kCellIdentifier);
  table->setSeparatorsShown(false);
  table->setContentInset({S(25), 0, 0, 0});
  table->setBackgroundColor(view()->backgroundColor());
  table->setTableFooterView(ui::make<ui::View>());
  table->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
  table->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
  view()->addSubview(table);
  vl_addLoadView(*table);
  vl_load_vieu(*table)->addTarget(self, &VLDynamicController::getDatas);
  getDatas();
  if (own()) {
    auto b = ui::make<VLButton>(ui::Rect{0, 0, 36, 36});
    b->setImage(ui::Image::named("s_release"), ui::kStateNormal);
    b->addAction(
        [weak](ui::Control&) {
          if (auto s = weak.lock()) s->gotoPublic();
        },
        ui::kTouchUpInside);
    navi_item->setRightBarButtonItem(ui::BarButtonItem::withCustomView(b));
  }
}

// Requests one page: start is the page number and offset the page size, so the first call asks for
// page 1 with 20 entries. On another member's list the signed-in member's id goes along as
// visitUserId.
void VLDynamicController::getDatas() {
  base::ParamMap param;
  if (!own()) {
    if (auto me = VLUserModel::shared()) param.set("visitUserId", me->userId);
  }
  param.set("userId", model->userId);
  param.set("offset", offset);
  param.set("start", start);
  std::weak_ptr<VLDynamicController> weak =
      std::static_pointer_cast<VLDynamicController>(shared_from_this());
  VLRequest::shared().get(
      VLURL::dynamicList(), param, false,
      [weak](const base::Json& result) {
        auto s = weak.lock();
        if (!s) return;
        // Advanced only on success, so a retry after a failure asks for the same page again.
        ++s->start;
        // Counts the raw entries of the answer; a result that is not an array counts as zero. With
        // offset 20, 20 entries give state 0 and 19 give state 3.
        const size_t n = result.is_array() ? result.size() : 0;
        vl_load_vieu(*s->table)->setState(static_cast<int64_t>(n) >= s->offset ? 0 : 3);
        for (auto& m : VLSquareModel::parser(result)) s->data_sources.push_back(std::move(m));
        suc(*s->table, kVLNoneData, nullptr);
      },
      [weak](const base::Error& error) {
        auto s = weak.lock();
        if (!s) return;
        // The retry handler locks the weak pointer again when it runs, since the screen may be
        // gone by then.
        fail(*s->table, error, [weak] {
          if (auto again = weak.lock()) again->getDatas();
        });
        vl_load_vieu(*s->table)->setState(2);
      },
      nullptr);
}

void VLDynamicController::gotoPublic() {
  if (auto nav = navigationController()) nav->pushViewController(VLMakeReleaseController(), true);
}

// Handles kVLBuildNewSquare. Another member's list ignores it, because the new moment belongs to
// the signed-in member.
void VLDynamicController::getNewSquare(const base::Json& moment) {
  if (!own()) return;
  auto m = std::make_shared<VLSquareModel>();
  m->fill(moment);
  // Goes in behind the posting row: [today, a, b] becomes [today, new, a, b].
  data_sources.insert(data_sources.begin() + (data_sources.empty() ? 0 : 1), m);
  table->reloadData();
}

// Handles kVLDelSquare, whose user_info is the moment's id. The posting row is skipped, and an id
// that is not loaded removes nothing.
void VLDynamicController::delSquare(const std::string& versesId) {
  for (size_t i = 0; i < data_sources.size(); ++i) {
    if (data_sources[i]->vl_isToday || data_sources[i]->versesId() != versesId) continue;
    // Row numbers equal indexes in data_sources, posting row included, so the entry and its table
    // row go together under the same i. The model is erased first so that numberOfRows already
    // returns the reduced count when the table drops the row. The loop then ends, as the erase has
    // shifted the later entries.
    data_sources.erase(data_sources.begin() + static_cast<ptrdiff_t>(i));
    table->deleteRows({ui::IndexPath::forRow(static_cast<int64_t>(i), 0)},
                      ui::RowAnimation::Automatic);
    break;
  }
  table->setContentOffset(table->contentOffset());
}

int64_t VLDynamicController::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(data_sources.size());
}

std::shared_ptr<ui::TableViewCell> VLDynamicController::cellForRow(ui::TableView& t,
                                                                   const ui::IndexPath& p) {
  auto cell = std::static_pointer_cast<VLDynamicCell>(t.dequeueReusableCell(kCellIdentifier));
  const auto i = static_cast<size_t>(p.row);
  if (!cell || i >= data_sources.size()) return cell;
  cell->setModel(data_sources[i]);
  // The last row has no badge below to join, so its line is hidden: of three rows, 0 and 1 show it
  // and 2 does not. It is set both ways because cells are reused.
  cell->down_line->setHidden(i + 1 == data_sources.size());
  return cell;
}

std::optional<double> VLDynamicController::heightForRow(ui::TableView&, const ui::IndexPath&) {
  // The photo and text take S(95) of this; the remaining S(45) is the gap that down_line crosses
  // to the next badge.
  return S(140);
}

// The posting row opens the release screen, and a moment opens its detail screen. Without a
// navigation controller the tap only clears the selection.
void VLDynamicController::didSelectRow(ui::TableView& t, const ui::IndexPath& p) {
  t.deselectRow(p, true);
  const auto i = static_cast<size_t>(p.row);
  if (i >= data_sources.size()) return;
  auto nav = navigationController();
  if (!nav) return;
  if (data_sources[i]->vl_isToday) {
    nav->pushViewController(VLMakeReleaseController(), true);
    return;
  }
  auto detail = std::make_shared<VLSquareDetailController>();
  // The detail screen gets the list's own model object, not a copy, so what it changes there is
  // seen by this list too.
  detail->model = data_sources[i];
  detail->need_detail = true;
  nav->pushViewController(detail, true);
}

// Limits swiping to the member's own moments; the posting row is refused, which commitEditingStyle
// relies on.
bool VLDynamicController::canEditRow(ui::TableView&, const ui::IndexPath& p) {
  const auto i = static_cast<size_t>(p.row);
  return own() && i < data_sources.size() && !data_sources[i]->vl_isToday;
}

void VLDynamicController::commitEditingStyle(ui::TableView&, ui::CellEditingStyle style,
                                             const ui::IndexPath& p) {
  // No row is removed here. That happens in delSquare once kVLDelSquare arrives, so the table and
  // data_sources change in one place.
  const auto i = static_cast<size_t>(p.row);
  if (style != ui::CellEditingStyle::Delete || i >= data_sources.size()) return;
  // Copied: the notification removes the moment from data_sources.
  const VLSquareModel moment = *data_sources[i];
  VLDeleteMoment(*view(), moment);
}
