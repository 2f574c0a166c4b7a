// The Moments feed.
#include "app/moments/square_controller.h"

#include "app/profiles/profile_route.h"
#include "app/foundation/badge.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/string_additions.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_common.h"
#include "app/moments/detail_controller.h"
#include "app/moments/moment_screens.h"
#include "app/moments/notifications.h"
#include "app/profiles/center_model.h"
#include "app/ui/alert.h"
#include "app/ui/list_outcome.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/image.h"
#include "platform/ui/tab_bar.h"
#include "platform/ui/tab_bar_controller.h"

// Builds the screen from the top down, with the filter, the table under it and the paged list
// last, because each step uses the one before: the table starts where the filter ends, and the
// list is attached to the finished table.
void VLSquareController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Moments");
  if (auto nav = navigationController()) nav->tabBarItem()->setTitle(VLLocalized("Moments"));
  addNotifications();
  auto self = std::static_pointer_cast<VLSquareController>(shared_from_this());
  // The buttons, the list and the filter keep these closures, and the controller keeps those
  // objects. Capturing it strongly would close a cycle and it would never be freed, so each
  // closure locks the weak pointer and gives up when that fails.
  std::weak_ptr<VLSquareController> weak = self;

  auto barButton = [](const char* image, std::function<void()> action) {
    auto b = ui::make<VLButton>(ui::Rect{0, 0, 36, 36});
    b->setImage(ui::Image::named(image), ui::kStateNormal);
    b->addAction([action = std::move(action)](ui::Control&) { action(); }, ui::kTouchUpInside);
    return b;
  };
  reply_butn = barButton("s_reply", [weak] {
    if (auto s = weak.lock()) s->clickReply();
  });
  release_butn = barButton("s_release", [weak] {
    if (auto s = weak.lock()) s->clickRelease();
  });
  navi_item->setRightBarButtonItems({ui::BarButtonItem::withCustomView(reply_butn),
                                     ui::BarButtonItem::withCustomView(release_butn)});

  const double top = VLNavigationHeight();
  filter_vieu = ui::make<VLMomentFilterView>(ui::Rect{0, top, VLScreenWidth(), S(60)});
  view()->addSubview(filter_vieu);
  const double y = top + filter_vieu->frame().height();
  // Notched screens lose 34 points more at the bottom. With y at 148 on a notched screen 812 high,
  // the table gets 812 - 34 - 49 - 148 = 581 points.
  const double bottom = VLIsNotched() ? 34 : 0;
  table = ui::make<ui::TableView>(
      ui::Rect{0, y, VLScreenWidth(), VLScreenHeight() - bottom - 49 - y});
  table->setSeparatorsShown(false);
  table->setBackgroundColor(view()->backgroundColor());
  table->setTableFooterView(ui::make<ui::View>());
  table->registerClass<VLSquareCell>(kCellIdentifier);
  // Handed over as weak pointers: the controller already owns the table, so the table must not own
  // it back.
  table->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
  table->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
  view()->addSubview(table);

  list_ = VLPagedList::attach(
      table,
      {.url = VLURL::squareList(),
       .verb = VLPagedList::Verb::kPostJson,
       .none_type = kVLNoneData,
       .params =
           [weak] {
             base::ParamMap p;
             auto s = weak.lock();
             if (!s) return p;
             // The filter cannot change while a page is on its way.
             s->filter_vieu->setUserInteractionEnabled(false);
             // Read when the parameters are asked for, not when the list is attached, so a load
             // started after a filter change sends the new genders. Until the first choice that is
             // {1, 2}.
             p.set("gender", base::Json(s->sexs));
             return p;
           },
       .apply =
           [weak](const base::Json& items, bool replace) {
             auto s = weak.lock();
             if (!s) return;
             auto models = VLSquareModel::parser(items);
             // A replacing load drops the old rows first; otherwise the page goes behind those
             // already there, which keeps the order in which pages arrive.
             if (replace) s->data_sources.clear();
             s->data_sources.insert(s->data_sources.end(), models.begin(), models.end());
           },
       .after =
           [weak](bool) {
             // The counterpart of the lock taken in params. Without it the filter would stay dead
             // after the first load.
             if (auto s = weak.lock()) s->filter_vieu->setUserInteractionEnabled(true);
           }});
  // Set before begin(), so that the first load already runs with it.
  list_->setOffset(offset);
  list_->begin();
  getSquareUnread();

  // Assigned once list_ exists, since the handler uses it. The genders must be stored before
  // begin(), because params reads them from there. The jump to the top is not animated; with a top
  // inset of 44 the target offset is -44.
  filter_vieu->select = [weak](const std::vector<int64_t>& genders) {
    auto s = weak.lock();
    if (!s) return;
    s->sexs = genders;
    s->table->setContentOffset({0, -s->table->contentInset().top}, false);
    s->list_->begin();
  };
}

// The flag is read before the base call, so the decision rests on its value from before this
// appearance even if the base class updates it.
void VLSquareController::viewWillAppear(bool animated) {
  const bool again = vl_repeat_in;
  VLViewController::viewWillAppear(animated);
  // The first appearance follows viewDidLoad, which asked already.
  if (!again) return;
  getSquareUnread();
  // The rows show their moments' counters as the screens above left them (a comment written
  // on the detail).
  if (table && !table->indexPathsForVisibleRows().empty())
    table->reloadRows(table->indexPathsForVisibleRows(), ui::RowAnimation::None);
}

// Subscribes to the three changes the feed follows and keeps the tokens in members. The center is
// shared and may outlive this screen, so the handlers hold the controller weakly.
void VLSquareController::addNotifications() {
  std::weak_ptr<VLSquareController> weak =
      std::static_pointer_cast<VLSquareController>(shared_from_this());
  auto& center = base::NotificationCenter::shared();
  praise_token_ = center.add_observer(kVLUpdatePraiseState, [weak](const base::Notification& n) {
    if (auto s = weak.lock()) s->praiseState(VLPraiseFrom(n.user_info));
  });
  new_token_ = center.add_observer(kVLBuildNewSquare, [weak](const base::Notification& n) {
    if (auto s = weak.lock()) s->getNewSquare(n.user_info);
  });
  del_token_ = center.add_observer(kVLDelSquare, [weak](const base::Notification& n) {
    // The id is taken only from a text payload, as get<std::string>() would fail on another type;
    // anything else is ignored.
    if (auto s = weak.lock(); s && n.user_info.is_string()) s->delSquare(n.user_info.get<std::string>());
  });
}

// Does nothing before viewDidLoad has made the table. The resting top lies at minus the top inset,
// not at 0.
void VLSquareController::scrolToTop() {
  if (table) table->setContentOffset({0, -table->contentInset().top}, true);
}

// Fetches the unread count and shows the same number in the tab badge, on the reply button and in
// VLPush, so the three agree. A reply that comes after the controller is gone is dropped.
void VLSquareController::getSquareUnread() {
  std::weak_ptr<VLSquareController> weak =
      std::static_pointer_cast<VLSquareController>(shared_from_this());
  VLRequest::shared().get(
      VLURL::getSquareUnread(), std::nullopt, false,
      [weak](const base::Json& result) {
        auto s = weak.lock();
        if (!s) return;
        int64_t n = 0;
        // The type is checked before reading: {"count": 3} gives 3, while a missing count or the
        // text "3" leaves n at 0.
        if (result.is_object() && result.contains("count") && result["count"].is_number_integer())
          n = result["count"].get<int64_t>();
        if (auto nav = s->navigationController()) {
          // Zero becomes an empty optional instead of the text "0", so no zero is written on the
          // tab.
          nav->tabBarItem()->setBadgeValue(n != 0 ? std::optional<std::string>(std::to_string(n))
                                                  : std::nullopt);
        }
        s->reply_butn->badge(n);
        VLPush::shared().setSquare(n);
      },
      nullptr, nullptr);
}

void VLSquareController::clickRelease() {
  if (auto nav = navigationController()) nav->pushViewController(VLMakeReleaseController(), true);
}

void VLSquareController::clickReply() {
  if (auto nav = navigationController()) nav->pushViewController(VLMakeCommentController(), true);
}

int64_t VLSquareController::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(data_sources.size());
}

std::shared_ptr<ui::TableViewCell> VLSquareController::cellForRow(ui::TableView& t,
                                                                  const ui::IndexPath& p) {
  auto cell = std::static_pointer_cast<VLSquareCell>(t.dequeueReusableCell(kCellIdentifier));
  // A negative row turns into a huge size_t here, so the one comparison with size() rejects both
  // ends of the range.
  const auto i = static_cast<size_t>(p.row);
  if (!cell || i >= data_sources.size()) return cell;
  // Goes through the controller type because the protocol is a separate base of it, which a
  // pointer to the shared_from_this() base cannot reach directly. Set on every call, since
  // dequeued cells are reused.
  cell->weak_delegate =
      std::static_pointer_cast<VLSquareCellProtocol>(std::static_pointer_cast<VLSquareController>(
          shared_from_this()));
  cell->setModel(data_sources[i]);
  return cell;
}

// The model caches the height, so repeated questions from the table cost no new text measurement.
// A row past the end gets a height of 0, not an empty optional.
std::optional<double> VLSquareController::heightForRow(ui::TableView&, const ui::IndexPath& p) {
  const auto i = static_cast<size_t>(p.row);
  return i < data_sources.size() ? data_sources[i]->s_cellH() : 0;
}

void VLSquareController::didSelectRow(ui::TableView& t, const ui::IndexPath& p) {
  t.deselectRow(p, true);
  const auto i = static_cast<size_t>(p.row);
  if (i < data_sources.size()) s_gotoDetail(data_sources[i]);
}

void VLSquareController::s_gotoCenter(const std::shared_ptr<VLSquareModel>& m) {
  VLOpenAuthor(*this, m->userId(), VLMomentAuthor(*m));
}

// The detail receives the same model object, not a copy. What it changes there is in the feed's
// data at once, and viewWillAppear redraws the visible rows on return.
void VLSquareController::s_gotoDetail(const std::shared_ptr<VLSquareModel>& m) {
  auto detail = std::make_shared<VLSquareDetailController>();
  detail->model = m;
  if (auto nav = navigationController()) nav->pushViewController(detail, true);
}

// Titles and actions pair up by position, so the empty action belongs to "Cancel". The alert holds
// the moment strongly, which keeps it valid even if a refresh empties data_sources while the
// question is open.
void VLSquareController::s_reportModel(const std::shared_ptr<VLSquareModel>& m) {
  std::weak_ptr<VLSquareController> weak =
      std::static_pointer_cast<VLSquareController>(shared_from_this());
  vl_alert(*this, "Report post", "Are you sure you want to report this post?",
           {"Cancel", "Report"},
           {[](ui::AlertAction&) {}, [weak, m](ui::AlertAction&) {
              if (auto s = weak.lock()) s->sureReport(m);
            }});
}

void VLSquareController::s_delModel(const std::shared_ptr<VLSquareModel>& m) {
  std::weak_ptr<VLSquareController> weak =
      std::static_pointer_cast<VLSquareController>(shared_from_this());
  vl_alert(*this, "Delete post", "Are you sure you want to delete this post?", {"Cancel", "Delete"},
           {[](ui::AlertAction&) {}, [weak, m](ui::AlertAction&) {
              if (auto s = weak.lock()) s->sureDel(m);
            }});
}

void VLSquareController::sureReport(const std::shared_ptr<VLSquareModel>& m) {
  VLReportMoment(*view(), *m);
}

// Leaves data_sources alone. Taking out the single row is the work of delSquare, which runs when
// kVLDelSquare is posted.
void VLSquareController::sureDel(const std::shared_ptr<VLSquareModel>& m) {
  VLDeleteMoment(*view(), *m);
}

// Takes the state and the count as absolute values, so the same notification twice does no harm.
// Stops at the first moment with the id; an unknown id changes nothing.
void VLSquareController::praiseState(const VLValueModel& value) {
  for (const auto& m : data_sources) {
    if (m->versesId() != value.ID) continue;
    m->isLikee = value.select;
    m->likeCount = value.count;
    // Only a cell on screen needs a redraw. A row further away reads the updated model when
    // cellForRow fills it, and the row height does not depend on the likes.
    for (const auto& cell : table->visibleCells()) {
      auto row = std::static_pointer_cast<VLSquareCell>(cell);
      if (row->model == m) {
        row->setModel(m);
        break;
      }
    }
    return;
  }
}

void VLSquareController::getNewSquare(const base::Json& moment) {
  auto m = std::make_shared<VLSquareModel>();
  m->fill(moment);
  // The model goes in before the table is told, so numberOfRows already counts it: with 20 rows
  // loaded it answers 21 when insertRows runs.
  data_sources.insert(data_sources.begin(), m);
  table->insertRows({ui::IndexPath::forRow(0, 0)}, ui::RowAnimation::None);
  vl_removeNone(*table);
}

void VLSquareController::delSquare(const std::string& versesId) {
  for (size_t i = 0; i < data_sources.size(); ++i) {
    if (data_sources[i]->versesId() != versesId) continue;
    // Data first, then the table, both with the same index. Erasing i = 1 of three moves the last
    // model from 2 to 1, and the loop must end here because its position no longer fits the list.
    data_sources.erase(data_sources.begin() + static_cast<ptrdiff_t>(i));
    table->deleteRows({ui::IndexPath::forRow(static_cast<int64_t>(i), 0)},
                      ui::RowAnimation::Automatic);
    break;
  }
  // Also reached when no id matched. Setting the offset to its own value moves nothing; the call
  // is made for the check it sets off.
  if (data_sources.empty() && !vl_none_vieu(*table)) {
    // The footer looks again whether there is more to load.
    table->setContentOffset(table->contentOffset());
  }
}
