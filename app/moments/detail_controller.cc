// The moment detail screen.
#include "app/moments/detail_controller.h"

#include <algorithm>
#include <ctime>

#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vip_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/moments/moment_screens.h"
#include "app/moments/notifications.h"
#include "app/ui/alert.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"
#include "platform/base/date.h"
#include "platform/base/uuid.h"
#include "platform/ui/gesture.h"
#include "platform/ui/navigation_controller.h"

namespace {

// With this code the moment counts as gone: the error page is shown with no retry action, unlike
// other failures.
constexpr int64_t kGoneCode = 404;

// Gives an empty string when nobody is signed in, so callers need no null check.
std::string signedInId() {
  auto me = VLUserModel::shared();
  return me ? me->userId : std::string();
}

}  // namespace

// The bar's resting place, used both to create it and to put it back when the keyboard leaves. It
// is 45 units high and starts 60 above the screen's bottom, which leaves 15 units below it.
ui::Rect VLSquareDetailController::inputFrame() {
  return {S(25), VLScreenHeight() - S(60), S(325), S(45)};
}

// Builds the table and the bar before any request goes out, since the answers write straight into
// them. Needs the controller to be owned by a shared_ptr already, because it calls
// shared_from_this().
void VLSquareDetailController::viewDidLoad() {
  VLViewController::viewDidLoad();
  // start is the page number and offset the page size: page 1 with 20 comments, then page 2, and
  // so on.
  start = 1;
  offset = 20;
  setTitle("Detail");
  auto self = std::static_pointer_cast<VLSquareDetailController>(shared_from_this());
  std::weak_ptr<VLSquareDetailController> weak = self;
  auto& center = base::NotificationCenter::shared();
  // The observers hold the screen weakly, so a notice that arrives after it has gone does nothing
  // and the registration does not keep it alive.
  praise_token_ = center.add_observer(kVLUpdatePraiseState, [weak](const base::Notification& n) {
    if (auto s = weak.lock()) s->praiseState(VLPraiseFrom(n.user_info));
  });
  del_token_ = center.add_observer(kVLDelSquare, [weak](const base::Notification& n) {
    if (auto s = weak.lock(); s && n.user_info.is_string())
      s->deleteSquare(n.user_info.get<std::string>());
  });
  vl_keyboard_noti = true;

  const double N = VLNavigationHeight();
  // Ends 75 units above the screen's bottom, 15 above the top of the resting bar, so the last row
  // is not covered by it.
  table = ui::make<ui::TableView>(
      ui::Rect{0, N, VLScreenWidth(), VLScreenHeight() - N - S(75)});
  table->registerClass<VLSquareDetailCell>(kCellIdentifier);
  table->setSeparatorsShown(false);
  table->setBackgroundColor(view()->backgroundColor());
  table->setTableFooterView(ui::make<ui::View>());
  table->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
  table->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
  view()->addSubview(table);
  i_addInputView();
  vl_addLoadView(*table);
  // The footer calls the same method that loads the first page; getReplyDatas() works out which
  // page is next from start.
  vl_load_vieu(*table)->addTarget(self, &VLSquareDetailController::getReplyDatas);
  // When the opener's moment is incomplete, the header waits for the full answer. Otherwise it is
  // built at once from the given model and only the counters are refreshed.
  if (need_detail) {
    getSquareDetail();
  } else {
    addHeaderView();
    getSquareCounts();
  }
  // The first page is requested directly rather than by the footer, so the footer's state is set
  // by hand here.
  vl_load_vieu(*table)->setState(1);
  getReplyDatas();
}

// Does nothing when the bar exists, so a second call cannot stack another bar or bind the button
// twice.
void VLSquareDetailController::i_addInputView() {
  if (i_inputView) return;
  i_inputView = ui::make<VLSquareInputView>(inputFrame());
  view()->addSubview(i_inputView);
  auto self = std::static_pointer_cast<VLSquareDetailController>(shared_from_this());
  i_inputView->weak_delegate = std::static_pointer_cast<VLSquareInputViewProtocol>(self);
  std::weak_ptr<VLSquareDetailController> weak = self;
  // The button takes the same path as the return key, so both share the checks in input_endEdit().
  i_inputView->send_butn->addAction(
      [weak](ui::Control&) {
        if (auto s = weak.lock()) s->input_endEdit();
      },
      ui::kTouchUpInside);
}

// Fetches the whole moment, fills the existing model in place and then builds the header from it.
// It is also its own retry: the error page calls it again, and addHeaderView() removes that page
// once an answer arrives.
void VLSquareDetailController::getSquareDetail() {
  vl_showLoadingView(*view());
  base::ParamMap param;
  // visitUserId names the viewer and is sent only when the moment belongs to someone else.
  if (!model->isSelf()) param.set("visitUserId", signedInId());
  param.set("userId", model->userId());
  param.set("versesId", model->versesId());
  std::weak_ptr<VLSquareDetailController> weak =
      std::static_pointer_cast<VLSquareDetailController>(shared_from_this());
  VLRequest::shared().get(
      VLURL::squareDetail(), param, false,
      [weak](const base::Json& result) {
        auto s = weak.lock();
        if (!s) return;
        s->model->fill(result);
        s->addHeaderView();
      },
      [weak](const base::Error& error) {
        auto s = weak.lock();
        if (!s) return;
        if (error.code == kGoneCode) {
          vl_showNone(*s->view(), kVLNone404, nullptr);
          return;
        }
        vl_showText(*s->view(), error.domain);
        vl_showNone(*s->view(), kVLNoneData, [weak] {
          if (auto again = weak.lock()) again->getSquareDetail();
        });
      },
      [weak] {
        if (auto s = weak.lock()) vl_removeLoadingView(*s->view());
      });
}

// Refreshes the counters of a moment that is already on screen. The user can comment or like while
// the request is out, so the answer is merged with what happened meanwhile instead of simply
// replacing it.
void VLSquareDetailController::getSquareCounts() {
  base::ParamMap param;
  if (!model->isSelf()) param.set("visitUserId", signedInId());
  param.set("userId", model->userId());
  param.set("versesId", model->versesId());
  std::weak_ptr<VLSquareDetailController> weak =
      std::static_pointer_cast<VLSquareDetailController>(shared_from_this());
  // Snapshots taken when the request leaves; comparing them with the members in the answer tells
  // what changed in between.
  const int64_t comments = own_comments_, praises = praise_notices_;
  // A failure leaves the opener's counters: the moment itself is shown already.
  VLRequest::shared().get(
      VLURL::squareDetail(), param, false,
      [weak, comments, praises](const base::Json& result) {
        auto s = weak.lock();
        if (!s || !result.is_object()) return;
        VLSquareModel fresh;
        fresh.fill(result);
        // Guards against an answer without this moment's id, whose counters must not be copied.
        if (fresh.versesId() != s->model->versesId()) return;
        // fresh starts from defaults, so a missing key has to be detected here or it would
        // overwrite a real counter. Comments sent since the snapshot are added: an answer of 10
        // with one comment sent meanwhile gives 10 + (1 - 0) = 11.
        if (result.contains("commentCount"))
          s->model->commentCount = fresh.commentCount + (s->own_comments_ - comments);
        // A like notice that arrived during the request is newer than this answer, so the answer's
        // like values are then dropped.
        if (s->praise_notices_ == praises) {
          if (result.contains("likeCount")) s->model->likeCount = fresh.likeCount;
          if (result.contains("isLike")) s->model->isLikee = fresh.isLikee;
        }
        if (s->handle_vieu) s->handle_vieu->setModel(s->model);
      },
      nullptr, nullptr);
}

// Builds the table header from the bottom up, since its total height comes from the model. With a
// scale of 1, a detail height of 300 and photos 100 high: Hh is 305, the separator fills 300 to
// 305, the buttons 255 to 300, the photos 155 to 255, and the text 60 to 150. Needs the table to
// exist and the model to be filled.
void VLSquareDetailController::addHeaderView() {
  vl_removeNone(*view());
  const double W = VLScreenWidth();
  const double Hh = model->vl_detailH() + S(5);
  auto header = ui::make<ui::View>(ui::Rect{0, 0, W, Hh});
  auto self = std::static_pointer_cast<VLSquareDetailController>(shared_from_this());
  std::weak_ptr<VLSquareDetailController> weak = self;

  infos_vieu = ui::make<VLSquareInfoView>(ui::Rect{0, S(20), W, S(40)});
  infos_vieu->setModel(model);
  infos_vieu->avatar->addGestureRecognizer(
      ui::make<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
        if (g.state() != ui::GestureRecognizer::Recognized) return;
        if (auto s = weak.lock()) s->tapForAvatar();
      }));
  header->addSubview(infos_vieu);
  auto line = ui::make<ui::View>(ui::Rect{0, Hh - S(5), W, S(5)});
  line->setBackgroundColor(VLColorRGB(0x1D233F));
  header->addSubview(line);
  handle_vieu = ui::make<VLSquareHandleView>(ui::Rect{0, Hh - S(50), W, S(45)});
  handle_vieu->setModel(model);
  handle_vieu->eva_butn->setUserInteractionEnabled(true);
  // Turns a member function into a button action that holds the screen weakly. The screen owns the
  // buttons, so a strong pointer in their actions would form a cycle that never frees either.
  auto on = [weak](void (VLSquareDetailController::*method)()) {
    return [weak, method](ui::Control&) {
      if (auto s = weak.lock()) ((*s).*method)();
    };
  };
  handle_vieu->eva_butn->addAction(on(&VLSquareDetailController::clickEva), ui::kTouchUpInside);
  handle_vieu->report_butn->addAction(on(&VLSquareDetailController::clickReport),
                                      ui::kTouchUpInside);
  handle_vieu->del_butn->addAction(on(&VLSquareDetailController::clickDel), ui::kTouchUpInside);
  header->addSubview(handle_vieu);
  // yt is the lower limit of the text: the top of the button row, or 5 points above the photos
  // when there are some.
  double yt = Hh - S(50);
  // The header may be built again, so the old photo view is let go first; a moment without photos
  // then leaves this pointer null. The text label below is handled the same way.
  posts_vieu.reset();
  if (!model->versesPhoto().empty()) {
    posts_vieu = ui::make<VLVersesView>(
        ui::Rect{S(67), Hh - S(50) - model->s_imageH(), model->s_imageW(), model->s_imageH()});
    posts_vieu->config(model, "s_imageW");
    header->addSubview(posts_vieu);
    yt = Hh - S(50) - model->s_imageH() - 5;
  }
  value_wrte.reset();
  if (!model->content.empty()) {
    value_wrte = VLLable::font(13, ui::FontWeight::Medium, ui::Color::white(), "");
    value_wrte->setNumberOfLines(0);
    value_wrte->setText(model->content);
    value_wrte->setFrame({S(67), S(60), S(300), yt - S(60)});
    header->addSubview(value_wrte);
  }
  header_ = header;
  table->setTableHeaderView(header);
}

// Compares ids rather than pointers, because each page is parsed into new objects even for
// comments already held.
bool VLSquareDetailController::shown(const std::string& momentId) const {
  return std::any_of(data_sources.begin(), data_sources.end(),
                     [&](const auto& c) { return c->momentId() == momentId; });
}

// Loads the page numbered start and appends it. start moves on only after success, so a page that
// failed is the one requested next time.
void VLSquareDetailController::getReplyDatas() {
  std::weak_ptr<VLSquareDetailController> weak =
      std::static_pointer_cast<VLSquareDetailController>(shared_from_this());
  base::ParamMap param{{"versesId", model->versesId()}, {"offset", offset}, {"start", start}};
  VLRequest::shared().get(
      VLURL::commentList(), param, false,
      [weak](const base::Json& result) {
        auto s = weak.lock();
        if (!s) return;
        // An answer that is not a list is treated as an empty page, which ends the paging.
        const base::Json items = result.is_array() ? result : base::Json::array();
        // A full page means there may be more: with a page size of 20, 20 items give state 0 and
        // 19 give state 3. The raw items are counted, before skipping comments already shown, so a
        // page of repeats does not end the list early.
        vl_load_vieu(*s->table)->setState(static_cast<int64_t>(items.size()) >= s->offset ? 0 : 3);
        // A comment added since the last page shifts the pages: what is shown already is skipped.
        for (auto& c : VLCommentModel::parser(items)) {
          if (!s->shown(c->momentId())) s->data_sources.push_back(std::move(c));
        }
        s->table->reloadData();
        ++s->start;
      },
      [weak](const base::Error& error) {
        auto s = weak.lock();
        if (!s) return;
        if (error.code == kGoneCode) {
          vl_showNone(*s->view(), kVLNone404, nullptr);
          // Nothing more will come: the footer stops loading.
          vl_load_vieu(*s->table)->setState(3);
          return;
        }
        vl_showText(*s->view(), error.domain);
        // Marks the failed load in the footer while the rows already shown stay.
        vl_load_vieu(*s->table)->setState(2);
      },
      nullptr);
}

// Toggles the keyboard for a comment on the moment itself. It leaves comment untouched, which is
// null while the keyboard is down because keyboardDisappear() resets it.
void VLSquareDetailController::clickEva() {
  auto tv = i_inputView->input_txtvieu;
  if (tv->isFirstResponder()) {
    tv->resignFirstResponder();
  } else {
    tv->becomeFirstResponder();
  }
}

void VLSquareDetailController::s_evaModel(const std::shared_ptr<VLCommentModel>& c) {
  auto tv = i_inputView->input_txtvieu;
  // While typing, a tap on another row's reply button only closes the keyboard. Changing the
  // target here would store the current text as the wrong comment's draft.
  if (tv->isFirstResponder()) {
    tv->resignFirstResponder();
    return;
  }
  // Set before focus is taken, because keyboardAppear() reads it to pick the draft and the name in
  // the placeholder.
  comment = c;
  tv->becomeFirstResponder();
}

std::string VLSquareDetailController::draftOwnerName() const {
  return comment ? comment->userName : model->userName;
}

// Lifts the bar above the keyboard and, on an empty field, brings back the unsent text of whatever
// is being answered.
void VLSquareDetailController::keyboardAppear(const base::Notification& noti) {
  auto bar = i_inputView;
  // Half the height difference is the margin above and below the text view: a bar of 45 with a
  // text view of 35 gives 5.
  const double d = (bar->frame().height() - bar->input_txtvieu->frame().height()) / 2;
  vl_keyboardAppear(*bar, *bar->input_txtvieu, noti, d);
  // The notice can come again while the keyboard is up, and text already typed must not be
  // replaced by the stored draft.
  if (bar->input_txtvieu->text().empty()) {
    bar->configInputText(comment ? comment->vl_draft : model->vl_draft);
    std::string place = "@";
    place += draftOwnerName();
    bar->place_wrte->setText(place);
  }
}

// Puts the bar back and stores the unsent text on the comment or moment it was meant for. After a
// send the field is already empty, so this also clears the old draft.
void VLSquareDetailController::keyboardDisappear(const base::Notification& noti) {
  auto bar = i_inputView;
  vl_keyboardDisappear(*bar, inputFrame(), noti);
  bar->place_wrte->setText(VLLocalized("say something~~~"));
  // Copied before the field is cleared on the next line, otherwise the draft would be lost.
  const std::string t = bar->input_txtvieu->text();
  bar->configInputText("");
  if (comment) {
    comment->vl_draft = t;
  } else {
    model->vl_draft = t;
  }
  // Reset last, since the lines above need it to choose where the draft goes. From here on the
  // target is the moment again.
  comment.reset();
}

// Shared by the return key and the send button. Empty text or spaces alone are ignored, and
// without a network the text stays in the field so the user can try again.
void VLSquareDetailController::input_endEdit() {
  auto tv = i_inputView->input_txtvieu;
  const std::string t = tv->text();
  if (t.find_first_not_of(' ') == std::string::npos) return;
  if (!VLManager::shared().network()) {
    vl_showText(*view(), "Network Unavailable");
    return;
  }
  // The comment is sent before focus is given up, because resigning leads to keyboardDisappear(),
  // which resets the target.
  if (comment) {
    replyComment(t);
  } else {
    replySquare(t);
  }
  // Cleared before resigning, so keyboardDisappear() stores an empty draft instead of the text
  // just sent.
  tv->setText("");
  tv->resignFirstResponder();
}

// Makes the row that is shown at once, before the server answers. The random id keeps it distinct
// until send() fills in the real one. Without a signed-in member the author fields stay empty.
std::shared_ptr<VLCommentModel> VLSquareDetailController::ownComment(const std::string& text,
                                                                     int64_t level) const {
  auto c = std::make_shared<VLCommentModel>();
  if (auto me = VLUserModel::shared()) {
    c->setUserId(me->userId);
    c->userName = me->userName;
    c->avatarImg = me->avatarImg;
    c->avatarImgThumb = me->avatarImgThumb;
  }
  if (auto vip = VLVipModel::shared()) c->isPremium = vip->isPremium;
  c->setMomentId(base::uuid_v4());
  c->time = static_cast<int64_t>(base::now_seconds());
  c->content = text;
  c->level = level;
  return c;
}

// Posts the comment and lets the answer complete the row's own object. The callback owns that
// object, not the screen. No failure handler is passed, so a failed request leaves the local
// comment as it is.
void VLSquareDetailController::send(const std::shared_ptr<VLCommentModel>& local,
                                    base::ParamMap param) {
  // The answer fills the local comment (the server's id and time replace the local ones), even
  // after the screen has gone.
  VLRequest::shared().postB(
      VLURL::evaComment(), param,
      [local](const base::Json& result) {
        if (result.is_object()) local->fill(result);
      },
      nullptr, nullptr);
}

void VLSquareDetailController::replySquare(const std::string& text) {
  auto c = ownComment(text, 1);
  // The data changes before the table is told, because the table asks for row counts and cells by
  // index and must find the new comment at row 0.
  data_sources.insert(data_sources.begin(), c);
  table->insertRows({ui::IndexPath::forRow(0, 0)}, ui::RowAnimation::Automatic);
  countOwnComment();
  send(c, {{"versesId", model->versesId()}, {"content", text}});
}

// Places the reply directly under the comment it answers and copies that author's details into it,
// so the row can show the answered name without waiting for the server.
void VLSquareDetailController::replyComment(const std::string& text) {
  auto answered = comment;
  auto c = ownComment(text, 2);
  c->toUserId = answered->userId();
  c->toUserName = answered->userName;
  c->toAvatarImg = answered->avatarImg;
  c->toAvatarImgThumb = answered->avatarImgThumb;
  auto it = std::find(data_sources.begin(), data_sources.end(), answered);
  // With the answered comment at index 2 the reply goes to 3. If the comment is no longer in the
  // list, the reply goes to the end.
  const size_t at = it == data_sources.end() ? data_sources.size()
                                             : static_cast<size_t>(it - data_sources.begin()) + 1;
  data_sources.insert(data_sources.begin() + static_cast<ptrdiff_t>(at), c);
  table->insertRows({ui::IndexPath::forRow(static_cast<int64_t>(at), 0)},
                    ui::RowAnimation::Automatic);
  countOwnComment();
  send(c, {{"versesId", model->versesId()}, {"toUserId", answered->userId()}, {"content", text}});
}

// Raises the visible counter and, separately, own_comments_, which getSquareCounts() uses to keep
// this comment when an older answer comes in.
void VLSquareDetailController::countOwnComment() {
  // The moment is the feed row's own record: its counter there follows too.
  ++model->commentCount;
  ++own_comments_;
  if (handle_vieu) handle_vieu->setModel(model);
}

// The actions match the button titles by position: the first does nothing for Cancel, the second
// reports.
void VLSquareDetailController::clickReport() {
  std::weak_ptr<VLSquareDetailController> weak =
      std::static_pointer_cast<VLSquareDetailController>(shared_from_this());
  vl_alert(*this, "Report post", "Are you sure you want to report this post?",
           {"Cancel", "Report"},
           {[](ui::AlertAction&) {}, [weak](ui::AlertAction&) {
              if (auto s = weak.lock()) VLReportMoment(*s->view(), *s->model);
            }});
}

// Asks first, then starts the deletion. This method does not leave the screen; that happens in
// deleteSquare() when the kVLDelSquare notice arrives.
void VLSquareDetailController::clickDel() {
  std::weak_ptr<VLSquareDetailController> weak =
      std::static_pointer_cast<VLSquareDetailController>(shared_from_this());
  vl_alert(*this, "Delete post", "Are you sure you want to delete this post?", {"Cancel", "Delete"},
           {[](ui::AlertAction&) {}, [weak](ui::AlertAction&) {
              if (auto s = weak.lock()) VLDeleteMoment(*s->view(), *s->model);
            }});
}

void VLSquareDetailController::s_delModel(const std::shared_ptr<VLCommentModel>& c) {
  // Reached only if own rows ever offer their button; the row stays, the comments screen drops it.
  std::weak_ptr<VLSquareDetailController> weak =
      std::static_pointer_cast<VLSquareDetailController>(shared_from_this());
  vl_alert(*this, "Delete", "Are you sure you want to delete this comment?", {"Cancel", "Delete"},
           {[](ui::AlertAction&) {}, [weak, c](ui::AlertAction&) {
              auto s = weak.lock();
              if (!s) return;
              if (!VLManager::shared().network()) {
                vl_showText(*s->view(), "Network Unavailable");
                return;
              }
              VLRequest::shared().delB(VLURL::delMoment(), base::ParamMap{{"momentId", c->momentId()}},
                                       nullptr, nullptr, nullptr);
              // Posted as soon as the request has been issued, without waiting for its answer.
              base::NotificationCenter::shared().post(kVLDelMoment, nullptr, c->momentId());
            }});
}

// Removes this screen and everything above it: with the stack feed, detail, profile it keeps only
// feed. Notices about other moments are ignored, and outside a navigation stack there is nothing
// to do.
void VLSquareDetailController::deleteSquare(const std::string& versesId) {
  if (versesId != model->versesId()) return;
  auto nav = navigationController();
  if (!nav) return;
  const auto stack = nav->viewControllers();
  for (size_t i = 0; i < stack.size(); ++i) {
    if (stack[i].get() != this) continue;
    nav->setViewControllers({stack.begin(), stack.begin() + static_cast<ptrdiff_t>(i)}, false);
    return;
  }
}

// Takes over the state and the total carried by the notice rather than adding to the counter, so a
// repeated notice does no harm. Raising praise_notices_ makes a counter answer still under way
// drop its like values.
void VLSquareDetailController::praiseState(const VLValueModel& value) {
  if (value.ID != model->versesId()) return;
  ++praise_notices_;
  model->isLikee = value.select;
  model->likeCount = value.count;
  if (handle_vieu) handle_vieu->setModel(model);
}

void VLSquareDetailController::tapForAvatar() {
  VLOpenAuthor(*this, model->userId(), VLMomentAuthor(*model));
}

// Builds a profile from the few author fields a comment carries and hands it over along with the
// user id.
void VLSquareDetailController::s_clickAvatar(const std::shared_ptr<VLCommentModel>& c) {
  auto profile = std::make_shared<VLCenterModel>();
  profile->setUserId(c->userId());
  profile->userName = c->userName;
  profile->avatarImg = c->avatarImg;
  profile->avatarImgThumb = c->avatarImgThumb;
  profile->authStatus = c->authStatus;
  VLOpenAuthor(*this, c->userId(), profile);
}

int64_t VLSquareDetailController::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(data_sources.size());
}

// The cast relies on viewDidLoad() having registered VLSquareDetailCell under this identifier.
// Cells are reused, so delegate and model are set each time; a row past the end gets the cell back
// without a model.
std::shared_ptr<ui::TableViewCell> VLSquareDetailController::cellForRow(ui::TableView& t,
                                                                        const ui::IndexPath& p) {
  auto cell = std::static_pointer_cast<VLSquareDetailCell>(t.dequeueReusableCell(kCellIdentifier));
  const auto i = static_cast<size_t>(p.row);
  if (!cell || i >= data_sources.size()) return cell;
  cell->weak_delegate = std::static_pointer_cast<VLSquareDetailCellProtocol>(
      std::static_pointer_cast<VLSquareDetailController>(shared_from_this()));
  cell->setModel(data_sources[i]);
  return cell;
}

// The height is measured on the first request and then kept by the comment, so repeated calls are
// cheap. A row past the end is 0 high.
std::optional<double> VLSquareDetailController::heightForRow(ui::TableView&,
                                                             const ui::IndexPath& p) {
  const auto i = static_cast<size_t>(p.row);
  return i < data_sources.size() ? data_sources[i]->c_cellH() : 0;
}

// Scrolling closes the keyboard, and the text typed so far is kept as a draft by
// keyboardDisappear().
void VLSquareDetailController::scrollViewWillBeginDragging(ui::ScrollView&) {
  i_inputView->input_txtvieu->resignFirstResponder();
}
