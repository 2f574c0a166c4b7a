// The comments screen.
#include "app/moments/comment_controller.h"

#include <algorithm>

#include "app/discovery/notifications.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/moments/detail_controller.h"
#include "app/moments/notifications.h"
#include "app/ui/none_view.h"
#include "platform/ui/navigation_controller.h"

// Builds the badges and tabs once the view has its shared owner; the controller reads rm_butn and
// mc_butn right after making the view.
void VLCommentHandleView::didBecomeShared() {
  ui::View::didBecomeShared();
  rm_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::white(), "");
  mc_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::white(), "");
  for (const auto& badge : {rm_wrte, mc_wrte}) {
    badge->setBackgroundColor(ui::Color::rgb(0xFF3B30));
    badge->layer().setCornerRadius(8);
    addSubview(badge);
  }
  const double w = bounds().width(), h = bounds().height();
  // Makes a pill 30 high, centred on `centre` and 20 wider than its title. In a bar 400 by 40, a
  // title 80 wide centred at 100 gets the frame {50, 5, 100, 30}.
  auto tab = [&](const char* title, double centre) {
    auto b = VLButton::font(15, ui::FontWeight::Medium, title, ui::Color::white());
    b->sizeToFit();
    const double bw = b->frame().width() + 20;
    b->setFrame({centre - bw / 2, h / 2 - 15, bw, 30});
    b->layer().setCornerRadius(15);
    addSubview(b);
    return b;
  };
  rm_butn = tab("Comments/Replies", w * 0.25);
  mc_butn = tab("My comments", w * 0.75);
}

std::shared_ptr<ui::View> VLCommentHandleView::hitTest(ui::Point point) {
  if (!isHidden() && isUserInteractionEnabled()) {
    for (const auto& b : {rm_butn, mc_butn}) {
      ui::Rect r = b->frame();
      // Moving the top up by S(5) and adding S(10) to the height extends the tab equally above and
      // below, while its width stays the same. Points elsewhere take the normal hit test.
      r = {r.minX(), r.minY() - S(5), r.width(), r.height() + S(10)};
      if (r.contains(point)) return b;
    }
  }
  return ui::View::hitTest(point);
}

// The order matters: clickSender() at the end uses the scroll view and both tabs, and page() needs
// the lists to exist.
void VLCommentController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Comments");
  const double W = VLScreenWidth(), H = VLScreenHeight(), N = VLNavigationHeight();
  handle_vieu = ui::make<VLCommentHandleView>(ui::Rect{0, N, W, 40});
  view()->addSubview(handle_vieu);
  scol = ui::make<ui::ScrollView>(ui::Rect{0, N + 40, W, H - N - 40});
  // Two screens wide for the two lists side by side. With scrolling turned off, only clickSender()
  // changes the page.
  scol->setContentSize({2 * W, 0});
  scol->setShowsHorizontalScrollIndicator(false);
  scol->setScrollEnabled(false);
  view()->addSubview(scol);
  auto self = std::static_pointer_cast<VLCommentController>(shared_from_this());
  const ui::Rect b = scol->bounds();
  rm_vieu = ui::make<VLReplyView>(ui::Rect{0, 0, W, b.height()});
  mc_vieu = ui::make<VLReplyView>(ui::Rect{W, 0, W, b.height()});
  for (const auto& list : {rm_vieu, mc_vieu}) {
    list->weak_delegate = std::static_pointer_cast<VLReplyViewProtocol>(self);
    scol->addSubview(list);
  }
  rm_list_ = page(rm_vieu, VLURL::replyMes());
  mc_list_ = page(mc_vieu, VLURL::myComments());
  // Both lists begin here, so switching tabs only moves the offset.
  rm_list_->begin();
  mc_list_->begin();
  // The buttons belong to views this controller owns, so a strong capture would form a cycle and
  // keep the screen alive. The notification blocks use the same weak pointer and do nothing once
  // the screen is gone.
  std::weak_ptr<VLCommentController> weak = self;
  for (const auto& button : {handle_vieu->rm_butn, handle_vieu->mc_butn}) {
    button->addAction(
        [weak](ui::Control& c) {
          if (auto s = weak.lock()) s->clickSender(static_cast<ui::Button&>(c));
        },
        ui::kTouchUpInside);
  }
  // Sets the first page and the tab colours through the same path as a tap.
  clickSender(*handle_vieu->rm_butn);
  block_token_ = base::NotificationCenter::shared().add_observer(
      kVLBlackUser, [weak](const base::Notification& n) {
        if (auto s = weak.lock()) s->blockUser(VLBlockedFrom(n.user_info));
      });
  del_token_ = base::NotificationCenter::shared().add_observer(
      kVLDelMoment, [weak](const base::Notification& n) {
        // The moment id is expected as a plain string; any other payload is ignored.
        if (auto s = weak.lock(); s && n.user_info.is_string())
          s->delMoment(n.user_info.get<std::string>());
      });
}

std::shared_ptr<VLPagedList> VLCommentController::page(const std::shared_ptr<VLReplyView>& list,
                                                       const std::string& url) {
  std::weak_ptr<VLReplyView> weak = list;
  // Ties a list view to its paged source. The apply block turns each batch into row models: with
  // `replace` the old rows go first, otherwise the new ones are appended. It holds the list
  // weakly, so a batch that comes after the list is gone is dropped.
  return VLPagedList::attach(list, {.url = url,
                                    .none_type = kVLNoneData,
                                    .apply = [weak](const base::Json& items, bool replace) {
                                      auto l = weak.lock();
                                      if (!l) return;
                                      if (replace) l->data_sources.clear();
                                      for (auto& r : VLReplyModel::parser(items))
                                        l->data_sources.push_back(std::move(r));
                                    }});
}

void VLCommentController::clickSender(ui::Button& button) {
  // Told apart by address, so any button other than mc_butn selects the first page.
  const bool mine = &button == handle_vieu->mc_butn.get();
  scol->setContentOffset({mine ? VLScreenWidth() : 0, 0}, false);
  isMyComment = mine;
  // Both tabs are reset before the chosen one is painted; the other way round, the reset would
  // wipe the highlight.
  for (const auto& b : {handle_vieu->rm_butn, handle_vieu->mc_butn}) {
    b->setTitleColor(VLColorRGB(0x64649E), ui::kStateNormal);
    b->setBackgroundColor(ui::Color::clear());
  }
  button.setTitleColor(ui::Color::white(), ui::kStateNormal);
  button.setBackgroundColor(VLColorRGB(0x26265B));
}

// Passes on just the two ids the row has, with need_detail set because the rest of the moment is
// not filled in here.
void VLCommentController::rv_selectModel(const std::shared_ptr<VLReplyModel>& m) {
  auto moment = std::make_shared<VLSquareModel>();
  moment->setUserId(m->versesUserId);
  moment->setVersesId(m->versesId);
  auto detail = std::make_shared<VLSquareDetailController>();
  detail->model = moment;
  detail->need_detail = true;
  if (auto nav = navigationController()) nav->pushViewController(detail, true);
}

void VLCommentController::blockUser(const std::string& user_id) {
  // An empty id would otherwise match each row that came without a user id.
  if (user_id.empty()) return;
  for (const auto& list : {rm_vieu, mc_vieu}) {
    auto& rows = list->data_sources;
    // remove_if moves the kept rows to the front in their order and erase cuts off the rest. The
    // reload must follow, so that the table does not go on showing rows that no longer exist.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const auto& r) { return r->userId == user_id; }),
               rows.end());
    list->reloadData();
  }
}

void VLCommentController::delMoment(const std::string& moment_id) {
  // Both pages are searched, and every row of that moment goes, since one moment can have several
  // comments.
  for (const auto& list : {rm_vieu, mc_vieu}) {
    auto& rows = list->data_sources;
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const auto& r) { return r->momentId == moment_id; }),
               rows.end());
    list->reloadData();
  }
}
