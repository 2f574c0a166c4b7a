/*
 * Runs one private chat screen: a table of message rows with an input bar below it, and panels for
 * voice and attachments that slide up under the bar. The list data_sources, oldest first, backs
 * the table; history pages go in at its front, sent and received messages at its end. A send first
 * makes a row marked as sending, then gives its content to the messaging client, whose callbacks
 * write the final state and redraw the row. The open panel, the keyboard and the resting bar share
 * one state, type with i_preView and i_nowView, which must be set before the frames are moved.
 * Callbacks that may outlive the screen hold it weakly and check it first.
 */
#include "app/chat/room/conv_controller.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <span>

#include "app/chat/chat.h"
#include "app/chat/gift_message.h"
#include "app/chat/room/message_layout.h"
#include "app/chat/room/voice.h"
#include "app/discovery/notifications.h"
#include "app/foundation/authorize.h"
#include "app/foundation/cache.h"
#include "app/foundation/photo.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vip_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/profiles/profile_route.h"
#include "app/ui/album.h"
#include "app/ui/album_entry.h"
#include "app/ui/image_picker.h"
#include "app/ui/image_picker_view.h"
#include "app/ui/image_view.h"
#include "app/ui/toast.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/model/image_message.h"
#include "messaging/model/text_message.h"
#include "messaging/model/user_info.h"
#include "messaging/model/voice_message.h"
#include "platform/base/clock.h"
#include "platform/media/image_codec.h"
#include "platform/media/wav.h"
#include "platform/ui/animation.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"

namespace {

void SetHeight(ui::View& view, double height) {
  ui::Rect f = view.frame();
  f.size.height = height;
  view.setFrame(f);
}

void SetY(ui::View& view, double y) {
  ui::Rect f = view.frame();
  f.origin.y = y;
  view.setFrame(f);
}

// A chat picture as the photo browser pages through it; the full picture it loads is kept on
// the content, so the row shows it too.
class RoomImage : public VLBrowserImageMessage {
 public:
  explicit RoomImage(std::shared_ptr<KSImageMessage> content) : content_(std::move(content)) {}
  std::string imageUrl() override { return content_->imageUrl().value_or(""); }
  // An empty thumbnail counts as none, so the caller gets null rather than a picture of no size.
  VLImageRef thumbnailImage() override {
    auto thumb = content_->thumbnailImage();
    return thumb && !thumb->empty() ? VLImageFromBitmap(*thumb) : nullptr;
  }
  // The content's bitmap decides whether there is a full picture; the converted image is made on
  // the first request and then kept, so paging back and forth does not convert it again.
  VLImageRef originalImage() const override {
    if (!content_->originalImage || content_->originalImage->empty()) return nullptr;
    if (!original_) original_ = VLImageFromBitmap(*content_->originalImage);
    return original_;
  }
  // Both copies change together: original_ for the browser and the bitmap on the content for the
  // row. A null image clears the content's bitmap too, after which originalImage() gives null.
  void setOriginalImage(VLImageRef image) override {
    original_ = image;
    content_->originalImage =
        image ? std::optional<media::Bitmap>(VLMediaBitmap(*image)) : std::nullopt;
  }

 private:
  std::shared_ptr<KSImageMessage> content_;
  // Mutable because originalImage() is const and fills this on first use.
  mutable VLImageRef original_;
};

}  // namespace

// The three square buttons are centred vertically: half the panel's height less 30, which is half
// of the 60 side. Across they start at 12, 85 and 158, that is 60 of button and 13 of gap each
// time, all scaled to the screen. Their actions are attached by i_addMoreView, not here.
void VLConvMoreView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(VLColorRGB(kPageBackground));
  const double side = VLScaled(60);
  const double y = frame().height() / 2 - VLScaled(30);
  camera_butn = ui::make<VLThrottleButton>();
  camera_butn->setFrame({VLScaled(12), y, side, side});
  camera_butn->setImage(ui::Image::named("chat_camera"), ui::kStateNormal);
  addSubview(camera_butn);
  album_butn = ui::make<VLThrottleButton>();
  album_butn->setFrame({VLScaled(85), y, side, side});
  album_butn->setImage(ui::Image::named("chat_album"), ui::kStateNormal);
  addSubview(album_butn);
  gift_butn = ui::make<VLThrottleButton>();
  gift_butn->setFrame({VLScaled(158), y, side, side});
  gift_butn->setImage(ui::Image::named("chat_present"), ui::kStateNormal);
  addSubview(gift_butn);
}

VLConvController::VLConvController(std::shared_ptr<KSConversation> c) : conv(std::move(c)) {}

// Registers how a chat screen is made for a conversation, so other code can open one without
// knowing this class. A null conversation gives no screen; the controller reads conv without
// checking it and relies on that.
void VLInstallChatRoom() {
  VLSetChatScreenFactory(
      [](std::shared_ptr<KSConversation> conv) -> std::shared_ptr<ui::ViewController> {
        if (!conv) return nullptr;
        return std::make_shared<VLConvController>(std::move(conv));
      });
  VLChat::setReceiveSound([] { VLPlay::shared().receiveSound(); });
}

VLConvController::~VLConvController() {
  VLClearOpenChat(this);
  // A recording or a voice of this screen does not outlive it.
  if (VLRecord::shared().isRecording()) VLRecord::shared().cancel();
  // The player is shared by the whole process, so it is stopped only when the voice marked as
  // playing was started from this screen.
  if (playingVoice && vl_is_playing(playingVoice)) VLPlay::shared().voice_stop();
}

// Gives the controller as its own type, for targets and delegates and for the weak references that
// the callbacks capture.
std::shared_ptr<VLConvController> VLConvController::me() {
  return std::static_pointer_cast<VLConvController>(self());
}

// The order matters here. The bar comes before the table, whose height is measured from it; the
// data source is set before getMessages() reloads the table; and support_ is known before the
// choice between isCSR() and getUserInfo().
void VLConvController::viewDidLoad() {
  VLViewController::viewDidLoad();
  vl_keyboard_noti = true;
  auto backdrop = ui::make<ui::View>(navi_bar->frame());
  backdrop->setBackgroundColor(VLColorRGB(0x1D233F));
  view()->addSubview(backdrop);
  i_addInputView();
  const double nav = VLNavigationHeight();
  // The table fills the space between the navigation bar and the input bar, so its height is the
  // bar's top less the navigation height. Later moves of the bar must set this height again.
  table =
      ui::make<ui::TableView>(ui::Rect{0, nav, VLScreenWidth(), i_inputView->frame().y() - nav});
  table->setSeparatorsShown(false);
  table->registerClass<VLTextCell>(VLBaseCell::kTxt);
  table->registerClass<VLVoiceCell>(VLBaseCell::kVoice);
  table->registerClass<VLImageCell>(VLBaseCell::kImage);
  table->registerClass<VLNoneCell>(VLBaseCell::kNone);
  table->registerClass<VLGiftMessageCell>(VLBaseCell::kGift);
  table->setBackgroundColor(VLColorRGB(kPageBackground));
  table->setDataSource(me());
  table->setDelegate(me());
  view()->addSubview(table);
  table->setTableFooterView(ui::make<ui::View>());
  // The table was added after the bar and would otherwise lie over it when the two overlap during
  // a slide.
  view()->bringSubviewToFront(i_inputView.get());
  support_ = VLIsSupport(conv->targetId);

  // The tap belongs to the plain holder, while the picture inside is clipped to a circle: a side
  // of 32 with a radius of 16.
  auto holder = ui::make<ui::View>(ui::Rect{0, 0, 32, 32});
  mainpic_imgV = ui::make<ui::ImageView>(ui::Rect{0, 0, 32, 32});
  mainpic_imgV->layer().setCornerRadius(16);
  mainpic_imgV->setClipsToBounds(true);
  mainpic_imgV->setContentMode(ui::ContentMode::ScaleAspectFill);
  holder->addSubview(mainpic_imgV);
  std::weak_ptr<VLConvController> weak = me();
  holder->addGestureRecognizer(
      std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto s = weak.lock()) s->tapForAvatar();
      }));
  navi_item->setRightBarButtonItem(ui::BarButtonItem::withCustomView(holder));

  VLSetOpenChat(std::static_pointer_cast<VLOpenChat>(me()));
  getMessages();
  if (support_) {
    isCSR();
  } else {
    getUserInfo();
  }
  addNotifications();
}

void VLConvController::viewWillAppear(bool animated) {
  VLViewController::viewWillAppear(animated);
  std::weak_ptr<VLConvController> weak = me();
  // One refresh timer however often the chat appears.
  if (time_timer_) time_timer_->destory();
  time_timer_ = VLTimer::timer();
  // Only rows on screen have a cell, so each tick rewrites the time of those alone. The timer is
  // ended in viewWillDisappear, so a chat covered by another screen does no work.
  time_timer_->count(kTimeRefresh, [weak] {
    auto s = weak.lock();
    if (!s) return;
    for (const auto& cell : s->visibleMessageCells()) cell->showTime();
  });
}

void VLConvController::viewWillDisappear(bool animated) {
  VLViewController::viewWillDisappear(animated);
  if (time_timer_) time_timer_->destory();
  time_timer_.reset();
  // Leaving the chat (popped, or a screen pushed over it) ends a recording without sending it.
  if (auto panel = i_voiceView.lock(); panel && panel->isCounting()) {
    panel->stopRecord();
    VLRecord::shared().cancel();
  }
}

// Table.

int64_t VLConvController::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(data_sources.size());
}

// Picks the cell class by the kind of content. Every identifier used here must be registered in
// viewDidLoad with a class derived from VLBaseCell, since the static cast does not check it.
// Content of no known kind gets the kNone cell, which has no delegate.
std::shared_ptr<ui::TableViewCell> VLConvController::cellForRow(ui::TableView& t,
                                                                const ui::IndexPath& p) {
  const auto& message = data_sources[static_cast<size_t>(p.row)];
  const int64_t kind = vl_type(message->content);
  const char* id = kind == vl_room::kKindText    ? VLBaseCell::kTxt
                   : kind == vl_room::kKindVoice ? VLBaseCell::kVoice
                   : kind == vl_room::kKindImage ? VLBaseCell::kImage
                   : kind == vl_room::kKindGift  ? VLBaseCell::kGift
                                                 : VLBaseCell::kNone;
  auto cell = std::static_pointer_cast<VLBaseCell>(t.dequeueReusableCell(id));
  if (kind != vl_room::kKindNone) cell->weak_delegate = me();
  cell->setMessage(message);
  return cell;
}

// The content's height, at least 30, plus 49 for the rest of the row: a text 20 high gives 79, a
// picture 100 high gives 149. A voice row is fixed at the same minimum of 79. Unknown content
// keeps its row with height 0, so row numbers still match data_sources.
std::optional<double> VLConvController::heightForRow(ui::TableView&, const ui::IndexPath& p) {
  const auto& content = data_sources[static_cast<size_t>(p.row)]->content;
  switch (vl_type(content)) {
    case vl_room::kKindText:
    case vl_room::kKindImage:
    case vl_room::kKindGift:
      return std::max(30.0, vl_size(content).height) + 49;
    case vl_room::kKindVoice:
      return 79.0;
    default:
      return 0.0;
  }
}

// Dragging the list puts away whatever is under the bar. With the keyboard up, ending the edit is
// enough, since keyboardDisappear brings the bar down; type is cleared first because that method
// does nothing while type names a panel. Otherwise the open panel becomes the previous one and
// slides out.
void VLConvController::scrollViewWillBeginDragging(ui::ScrollView&) {
  pulled_ = false;
  type = kTypeNone;
  if (i_inputView->input_txtvieu->isFirstResponder()) {
    view()->endEditing(true);
    return;
  }
  if (auto now = i_nowView.lock()) {
    i_preView = now;
    i_nowView.reset();
    i_configAllViewFrame();
  }
}

// Loads the next older page when the list reaches its top. The loading_ check stops a second load
// from starting inside the first, as getMessages() itself reloads and scrolls the table. A list
// still coasting after the finger has left may also load, and pulled_ does not limit that case.
void VLConvController::scrollViewDidScroll(ui::ScrollView& s) {
  if (none_chats || !vl_repeat_in || loading_) return;
  // The finger keeps the list at its top while it holds it there: one pull, one page.
  if (s.isDragging() && pulled_) return;
  if (s.contentOffset().y > 1) return;
  if (s.isDragging()) pulled_ = true;
  getMessages();
}

// Bottom area.

void VLConvController::i_addInputView() {
  if (i_inputView) return;
  i_inputView = ui::make<VLConvInputView>(
      ui::Rect{0, VLScreenHeight() - VLBottomInset() - VLScaled(VLConvInputView::kHeight),
               VLScreenWidth(), VLScaled(VLConvInputView::kHeight)});
  view()->addSubview(i_inputView);
  i_inputView->weak_delegate = me();
  i_inputView->more_butn->addTarget(me(), &VLConvController::i_clickMore, ui::kTouchUpInside);
  i_inputView->voice_butn->addTarget(me(), &VLConvController::i_clickVoice, ui::kTouchUpInside);
}

// The controller holds the panel weakly and the view tree owns it. Once it has slid out and been
// removed, the next opening builds a new one; until then the existing panel is used again.
void VLConvController::i_addMoreView() {
  if (i_moreView.lock()) return;
  // Placed just below the screen's edge, so that i_configAllViewFrame can slide it up from there.
  auto panel = ui::make<VLConvMoreView>(
      ui::Rect{0, VLScreenHeight(), VLScreenWidth(), VLScaled(VLConvMoreView::kHeight)});
  panel->album_butn->addTarget(me(), &VLConvController::i_albumAsset, ui::kTouchUpInside);
  panel->gift_butn->addTarget(me(), &VLConvController::i_clickGift, ui::kTouchUpInside);
  // Support is no member to give a gift to.
  panel->gift_butn->setHidden(support_);
  std::weak_ptr<VLConvController> weak = me();
  panel->camera_butn->addAction(
      [weak](ui::Control&) {
        if (auto s = weak.lock()) {
          setAsset_delegate(*s, s);
          vl_cameraAsset(*s);
        }
      },
      ui::kTouchUpInside);
  view()->addSubview(panel);
  i_moreView = panel;
}

// Owned and placed like the other panel: held by the view tree, built anew after a removal, and
// starting below the screen.
void VLConvController::i_addVoiceView() {
  if (i_voiceView.lock()) return;
  auto panel = ui::make<VLConvVoiceView>(
      ui::Rect{0, VLScreenHeight(), VLScreenWidth(), VLScaled(VLConvVoiceView::kHeight)});
  panel->micro_butn->addTarget(me(), &VLConvController::i_clickRecord, ui::kTouchUpInside);
  panel->cancel_butn->addTarget(me(), &VLConvController::i_cancelRecord, ui::kTouchUpInside);
  panel->send_butn->addTarget(me(), &VLConvController::i_sendRecord, ui::kTouchUpInside);
  // The countdown's end stops the recording and drops it: the panel then offers neither
  // Cancel nor Send for it.
  panel->done = [] { VLRecord::shared().cancel(); };
  view()->addSubview(panel);
  i_voiceView = panel;
}

void VLConvController::i_clickVoice() {
  // Capturing the bare pointer is enough, because togglePanel calls this function before it
  // returns and does not keep it.
  togglePanel(kTypeVoice, [this]() -> std::shared_ptr<ui::View> {
    i_addVoiceView();
    return i_voiceView.lock();
  });
}

void VLConvController::i_clickMore() {
  togglePanel(kTypeMore, [this]() -> std::shared_ptr<ui::View> {
    i_addMoreView();
    return i_moreView.lock();
  });
}

// A tap on the button of the open panel closes it; any other tap opens the wanted one. With the
// voice panel open, a tap on More makes voice the previous panel and More the current one, and one
// animation swaps them. A second tap on More leaves no current panel, so the bar drops to its
// resting place. The panel function runs only on opening.
void VLConvController::togglePanel(int64_t value,
                                   const std::function<std::shared_ptr<ui::View>()>& panel) {
  i_preView = i_nowView;
  if (type == value) {
    type = kTypeNone;
    i_nowView.reset();
  } else {
    type = value;
    i_nowView = panel();
  }
  i_configAllViewFrame();
}

// Moves the previous panel out, the current one in, and the bar and table along with them. Callers
// set type, i_preView and i_nowView beforehand.
void VLConvController::i_configAllViewFrame() {
  auto pre = i_preView.lock();
  auto now = i_nowView.lock();
  // A panel's leaving ends a recording it was making.
  if (pre && pre != now && pre == i_voiceView.lock() && i_voiceView.lock()->isCounting()) {
    i_voiceView.lock()->stopRecord();
    VLRecord::shared().cancel();
  }
  const double screen_h = VLScreenHeight();
  // With no panel the bar rests where the set-up put it: above the home indicator on a
  // notched screen.
  const double below = now ? now->frame().height() : VLBottomInset();
  // With a screen of 800 and a bar of 50, a panel 200 high puts the bar's top at 800 - 200 - 50 =
  // 550. With no panel and a bottom inset of 34 it is 800 - 34 - 50 = 716.
  std::weak_ptr<VLConvController> weak = me();
  std::weak_ptr<ui::View> weak_pre = pre, weak_now = now;
  // A view that is both previous and current stays up instead of being sent down.
  const bool swap = pre && pre != now;
  ui::animate(
      kSlideSeconds,
      [weak, weak_pre, weak_now, swap, screen_h, below] {
        auto s = weak.lock();
        if (!s) return;
        if (auto p = weak_pre.lock(); p && swap) SetY(*p, screen_h);
        if (auto n = weak_now.lock()) SetY(*n, screen_h - n->frame().height());
        SetY(*s->i_inputView, screen_h - below - s->i_inputView->frame().height());
        // Uses the bar's new position, so it must follow the line that moves the bar. The scroll
        // after it then keeps the last message visible above the bar.
        SetHeight(*s->table, s->i_inputView->frame().y() - VLNavigationHeight());
        s->scrolToBottom(false);
      },
      [weak, weak_pre](bool) {
        auto s = weak.lock();
        auto p = weak_pre.lock();
        // A panel closed and opened again during the slide is the same view and is current once
        // more, so it must not be removed. If the screen has gone, the panel is still taken out.
        if (!p || (s && s->i_nowView.lock() == p)) return;
        p->removeFromSuperview();
      });
  // Giving up the focus triggers keyboardDisappear. When a panel is opening, type already names
  // it, so that method leaves the bar to the animation started above.
  i_inputView->input_txtvieu->resignFirstResponder();
}

// The bar has changed height with its text, so the table's bottom edge is moved to the bar's new
// top and the last message is brought back into view.
void VLConvController::input_contentSizeChange() {
  std::weak_ptr<VLConvController> weak = me();
  ui::animate(VLConvInputView::kGrowSeconds, [weak] {
    if (auto s = weak.lock()) {
      SetHeight(*s->table, s->i_inputView->frame().y() - s->table->frame().y());
    }
  });
  scrolToBottom(false);
}

void VLConvController::input_endEdit() {
  const std::string text = i_inputView->input_txtvieu->text();
  if (text.empty()) return;
  sendText(text);
  i_inputView->input_txtvieu->setText("");
}

// Raises the bar to rest on the keyboard's top edge. The margin is the space between the text
// field and the bar's edge, taking the field as centred in the bar.
void VLConvController::keyboardAppear(const base::Notification& noti) {
  type = kTypeKeyboard;
  const double margin =
      i_inputView->frame().height() / 2 - i_inputView->input_txtvieu->frame().height() / 2;
  const double duration = vl_keyboardDuration(noti);
  const auto curve = vl_keyboardCurve(noti);
  // The panel is slid out here with the keyboard's own timing. Going through i_configAllViewFrame
  // instead would take the focus from the field and close the keyboard that is just opening.
  if (auto now = i_nowView.lock()) {
    const double screen_h = VLScreenHeight();
    i_nowView.reset();
    std::weak_ptr<ui::View> weak_now = now;
    ui::animate(
        duration, 0, curve,
        [weak_now, screen_h] {
          if (auto n = weak_now.lock()) SetY(*n, screen_h);
        },
        [weak_now](bool) {
          if (auto n = weak_now.lock()) n->removeFromSuperview();
        });
  }
  auto window = view()->window();
  ui::Rect end;
  if (noti.user_info.is_object() && noti.user_info.contains(ui::kKeyboardFrameEndUserInfoKey))
    end = ui::rectFromJson(noti.user_info, ui::kKeyboardFrameEndUserInfoKey);
  const ui::Rect field =
      i_inputView->convertRectTo(i_inputView->input_txtvieu->frame(), window.get());
  // The lift is measured from where the bar is now, so it works from the resting place and from
  // above a panel alike. A bar ending at 716 with the keyboard's top at 500 rises by 216; one
  // ending at 600 rises by 100. A repeated notice for the same keyboard finds the bar at 500 and
  // moves it by 0. A bar already higher than the keyboard stays.
  const double bar_bottom = field.maxY() + margin;
  if (bar_bottom < end.y()) return;
  const double lift = bar_bottom - end.y();
  std::weak_ptr<VLConvController> weak = me();
  ui::animate(duration, 0, curve, [weak, lift] {
    auto s = weak.lock();
    if (!s) return;
    SetY(*s->i_inputView, s->i_inputView->frame().y() - lift);
    SetHeight(*s->table, s->i_inputView->frame().y() - s->table->frame().y());
    s->scrolToBottom(false);
  });
}

// When a panel replaces the keyboard, i_configAllViewFrame is already placing the bar, and a
// second animation would pull it down over the panel. In other cases the bar returns to rest,
// placed by its present height, so a bar grown by several lines of text still ends at the bottom
// inset.
void VLConvController::keyboardDisappear(const base::Notification& noti) {
  if (type == kTypeVoice || type == kTypeMore) return;
  const double top = VLScreenHeight() - VLBottomInset() - i_inputView->frame().height();
  std::weak_ptr<VLConvController> weak = me();
  ui::animate(vl_keyboardDuration(noti), 0, vl_keyboardCurve(noti), [weak, top] {
    auto s = weak.lock();
    if (!s) return;
    SetY(*s->i_inputView, top);
    SetHeight(*s->table, top - s->table->frame().y());
  });
}

// Voice panel buttons.

void VLConvController::i_clickRecord() {
  std::weak_ptr<VLConvController> weak = me();
  VLAuthorize::shared().microphone([weak] {
    auto s = weak.lock();
    if (!s) return;
    auto panel = s->i_voiceView.lock();
    if (!panel) return;
    panel->startRecord();
    VLRecord::shared().start();
  });
}

void VLConvController::i_cancelRecord() {
  if (auto panel = i_voiceView.lock()) panel->stopRecord();
  VLRecord::shared().cancel();
}

void VLConvController::i_sendRecord() {
  if (auto panel = i_voiceView.lock()) panel->stopRecord();
  // The recorder is finished before sendVoice(), which reads the recorded file back from disk.
  VLRecord::shared().finish();
  sendVoice();
}

// Sending.

int64_t VLConvController::nextLocalId() {
  static int64_t last = 0;
  const int64_t now = base::clock().now_ms() / 1000;
  last = std::max(now, last + 1);
  return last;
}

// Makes a new outgoing message and shows its row at once as sending; the caller then passes the
// content to the client. The list grows before insertRows, because the table asks the data source
// for its new count. The address goes into local_, which tells cell_resendMessage that the row was
// made here and not read from history.
std::shared_ptr<KSMessage> VLConvController::getMessage(
    const std::shared_ptr<KSMessageContent>& content) {
  auto message = KSMessage::initWithType(kPrivate, conv->targetId, KSMessage::kDirectionSend,
                                         nextLocalId(), content);
  message->sentStatus = kSending;
  local_.insert(message.get());
  data_sources.push_back(message);
  table->insertRows({ui::IndexPath{0, static_cast<int64_t>(data_sources.size()) - 1}},
                    ui::RowAnimation::Fade);
  if (auto member = VLUserModel::shared()) {
    content->senderUserInfo =
        KSUserInfo::initWithUserId(member->userId, member->userName, member->avatarImgThumb);
  }
  scrolToBottom(true);
  return message;
}

void VLConvController::sendText(const std::string& text) {
  sendMessage(getMessage(KSTextMessage::messageWithContent(text)));
}

// Sends the last recording as a voice message. No path, an empty file, data that is not readable
// as WAV, or less than one second of sound ends it quietly, before getMessage() has added a row.
// The length is cut to whole seconds: 1.9 is sent as 1, and 0.9 is not sent.
void VLConvController::sendVoice() {
  const auto& path = VLRecord::shared().getWavPath();
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return;
  auto audio = media::parse_wav(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  if (!audio.ok()) return;
  const double seconds = audio->duration();
  if (seconds < 1.0) return;
  sendMessage(getMessage(KSVoiceMessage::messageWithAudio(data, static_cast<int64_t>(seconds))));
}

// Builds the success and failure callbacks shared by first sends and resends. The state is written
// before the redraw, since the cell reads it from the message. The refusal text is shown only
// while this screen still exists.
std::pair<KSIMClient::KSSendSuccess, KSIMClient::KSSendError> VLConvController::outcome(
    const std::shared_ptr<KSMessage>& message) {
  std::weak_ptr<VLConvController> weak = me();
  // The message object itself is held: its state is written even when the screen has gone.
  return {[weak, message](int64_t) {
            message->sentStatus = kSent;
            if (auto s = weak.lock()) s->refreshMessage(message);
          },
          [weak, message](int code, int64_t) {
            message->sentStatus = kFailed;
            auto s = weak.lock();
            if (!s) return;
            s->refreshMessage(message);
            if (code == kRefusedCode) s->showBlock();
          }};
}

void VLConvController::sendMessage(const std::shared_ptr<KSMessage>& message) {
  setVl_message(*conv, message);
  auto [success, error] = outcome(message);
  auto stored =
      VLChat::client().sendMessage(kPrivate, conv->targetId, message->content, std::nullopt,
                                   std::nullopt, std::move(success), std::move(error));
  // The client returns its own record of the message, a different object from the row shown here.
  // It is kept under the row's address for a later resend; data_sources holds the row, so that
  // address stays its own.
  if (stored) stored_[message.get()] = stored;
}

void VLConvController::cell_resendMessage(const std::shared_ptr<KSMessage>& message) {
  if (!message || message->sentStatus != kFailed) return;
  // Leaving the failed state at once makes a second tap return at the check above while this
  // attempt is running.
  message->sentStatus = kSending;
  refreshMessage(message);
  // The stored row is sent again, so the conversation keeps one copy of the message: the
  // client's record of a row sent from this screen, or the row itself when it came from the
  // history (a chat opened again after the failure).
  std::shared_ptr<KSMessage> saved;
  if (auto it = stored_.find(message.get()); it != stored_.end())
    saved = it->second;
  else if (!local_.count(message.get()) && message->messageId > 0)
    saved = message;
  // Without a stored record there is nothing to send again, so the content goes out as a new send,
  // with the row on screen reused.
  if (!saved) {
    sendMessage(message);
    return;
  }
  setVl_message(*conv, message);
  auto [success, error] = outcome(message);
  VLChat::client().sendSavedMessage(saved, nullptr, std::nullopt, std::nullopt, false,
                                    std::move(success), std::move(error));
}

void VLConvController::i_albumAsset() {
  std::weak_ptr<VLConvController> weak = me();
  VLAuthorize::shared().album([weak] {
    auto s = weak.lock();
    if (!s || !s->navigationController()) return;
    auto album = std::make_shared<VLAlbumController>();
    album->max_assets = kMaxPictures;
    album->doneText = VLLocalized(std::string_view(kSendTitle));
    // hasSelectAssets sends in the order it is handed, so the album must hand the pictures over as
    // they were ticked.
    album->hand_in_tick_order = true;
    album->nothing_chosen_text = VLLocalized(std::string_view(kNothingChosen));
    album->weak_delegate = std::static_pointer_cast<VLAlbumProtocol>(s);
    s->navigationController()->pushViewController(album, true);
  });
}

void VLConvController::hasSelectAssets(const std::vector<VLAssetRef>& assets) {
  // Renderings finish in any order; the pictures still go out in the order they were ticked,
  // each as its own message, once every rendering has come back.
  struct Batch {
    std::vector<VLImageRef> images;
    size_t pending = 0;
  };
  auto batch = std::make_shared<Batch>();
  batch->images.resize(assets.size());
  // The full count is set before the first request, so an early answer cannot bring it to zero
  // while others are still to be asked for. With three pictures, one immediate answer leaves two.
  batch->pending = assets.size();
  std::weak_ptr<VLConvController> weak = me();
  for (size_t i = 0; i < assets.size(); ++i) {
    if (!assets[i]) {
      // An absent asset will have no answer, so it is counted off here; its slot stays null and is
      // skipped when sending.
      --batch->pending;
      continue;
    }
    const media::Asset& asset = assets[i]->asset;
    VLPhoto::shared().imageFromAsset(asset, VLPhoto::shared().originSize(asset),
                                     [weak, batch, i](const media::Asset&, VLImageRef image) {
                                       // Each answer fills the slot of its own index, whatever
                                       // order the answers come in. The one that brings the count
                                       // to zero sends them all; a rendering that came back null
                                       // is left out.
                                       batch->images[i] = std::move(image);
                                       if (--batch->pending != 0) return;
                                       auto s = weak.lock();
                                       if (!s) return;
                                       for (const auto& picture : batch->images) {
                                         if (picture) s->sendImage(picture);
                                       }
                                     });
  }
}

void VLConvController::i_clickGift() {
  // The panel goes down first, so the sheet rises where the bar rests.
  if (type == kTypeMore) i_clickMore();
  std::weak_ptr<VLConvController> weak = me();
  VLShowGiftSheetThen(*this, conv->targetId,
                      {0, 0, VLScreenWidth(), VLScreenHeight() - VLBottomInset()},
                      [weak](const VLGiftModel& gift, int64_t number) {
                        if (auto s = weak.lock()) s->sendGift(gift, number);
                      });
}

void VLConvController::sendGift(const VLGiftModel& gift, int64_t number) {
  sendMessage(getMessage(VLGiftMessage::messageWithGift(gift, number)));
}

void VLConvController::vl_getAsset(VLImageRef image) {
  if (image) sendImage(image);
}

// The bitmap is checked before getMessage() is called, so a picture that cannot be converted
// leaves no row behind.
void VLConvController::sendImage(const VLImageRef& image) {
  const media::Bitmap bitmap = VLMediaBitmap(*image);
  if (bitmap.empty()) return;
  sendMedia(getMessage(KSImageMessage::messageWithImage(bitmap)));
}

// Works like sendMessage but through the client's media call. Success has its own callback, which
// ends in refreshMedia(); failure uses the one from outcome().
void VLConvController::sendMedia(const std::shared_ptr<KSMessage>& message) {
  setVl_message(*conv, message);
  std::weak_ptr<VLConvController> weak = me();
  auto [sent, error] = outcome(message);
  // The picture is kept once it is up; the row's redraw is the same as for other sends.
  KSIMClient::KSSendSuccess success = [weak, message](int64_t) {
    message->sentStatus = kSent;
    if (auto s = weak.lock()) s->refreshMedia(message);
  };
  auto stored = VLChat::client().sendMediaMessage(
      kPrivate, conv->targetId, message->content, std::nullopt, std::nullopt, [](int, int64_t) {},
      std::move(success), std::move(error), [](int64_t) {});
  if (stored) stored_[message.get()] = stored;
}

// After the redraw, stores the sent picture on disk under its link, so that a lookup in the cache
// by that link can find it without a download. It needs both the link and the full bitmap, and PNG
// is tried when JPEG encoding fails. If neither works, the message is still sent and only the
// caching is skipped.
void VLConvController::refreshMedia(const std::shared_ptr<KSMessage>& message) {
  refreshMessage(message);
  auto image = message ? std::dynamic_pointer_cast<KSImageMessage>(message->content) : nullptr;
  if (!image) return;
  const std::string link = image->imageUrl().value_or("");
  if (link.empty() || !image->originalImage || image->originalImage->empty()) return;
  auto encoded = media::encode_jpeg(*image->originalImage, 1.0);
  if (!encoded.ok() || encoded->empty()) encoded = media::encode_png(*image->originalImage);
  if (!encoded.ok() || encoded->empty()) return;
  VLCache::shared().cacheToDisk(std::string(encoded->begin(), encoded->end()), link);
}

std::vector<std::shared_ptr<VLBaseCell>> VLConvController::visibleMessageCells() const {
  std::vector<std::shared_ptr<VLBaseCell>> cells;
  for (const auto& cell : table->visibleCells()) {
    if (auto base = std::dynamic_pointer_cast<VLBaseCell>(cell)) cells.push_back(base);
  }
  return cells;
}

// Redraws the row if it is on screen; a row out of sight reads the new state when its cell is next
// filled. The first result in a chat without a conversation entry, success or failure, also
// announces the conversation, and has_conv keeps that to one time.
void VLConvController::refreshMessage(const std::shared_ptr<KSMessage>& message) {
  for (const auto& cell : visibleMessageCells()) {
    if (cell->message == message) {
      cell->setMessage(message);
      break;
    }
  }
  if (!has_conv) {
    has_conv = true;
    base::NotificationCenter::shared().post(kReceiveNewConv, conv.get());
  }
}

void VLConvController::showBlock() {
  if (auto window = VLFirstWindow()) vl_showText(*window, std::string(kRefusedText));
}

// History, incoming messages, the peer.

void VLConvController::getMessages() {
  loading_ = true;
  const int64_t oldest = last_message ? last_message->messageId : 0;
  auto page = VLChat::client().getHistoryMessages(kPrivate, conv->targetId, oldest, kPageSize);
  const std::vector<std::shared_ptr<KSMessage>> rows =
      page ? *page : std::vector<std::shared_ptr<KSMessage>>{};
  // A page that is not full means the history has ended. A failed read counts as an empty page and
  // also stops further loading from the scroll.
  none_chats = rows.size() < static_cast<size_t>(kPageSize);
  const bool had_rows = !data_sources.empty();
  for (const auto& m : rows) data_sources.insert(data_sources.begin(), m);
  table->reloadData();
  if (had_rows) {
    // Keeps the reader's place: after 20 older rows are added, the row that used to be first has
    // index 20 and is put back at the top.
    scrolToRow(static_cast<int64_t>(rows.size()), false);
  } else {
    scrolToBottom(false);
  }
  // An empty page leaves no starting point, and the next request would begin at 0 again;
  // none_chats is true by then and keeps the scroll from asking.
  last_message = rows.empty() ? nullptr : rows.back();
  loading_ = false;
}

// The chat is open, so the conversation's unread count is cleared as the message arrives. As with
// sending, the list grows before the table is told about the new row.
void VLConvController::receiveNewMessage(const std::shared_ptr<KSMessage>& message) {
  VLChat::client().clearMessagesUnreadStatus(kPrivate, conv->targetId);
  data_sources.push_back(message);
  table->insertRows({ui::IndexPath{0, static_cast<int64_t>(data_sources.size()) - 1}},
                    ui::RowAnimation::Fade);
  scrolToBottom(true);
}

// Fills the title and the picture from the other member's profile when the answer comes. On an
// error the title stays as it was. The title view is built once and reused by later answers.
void VLConvController::getUserInfo() {
  std::weak_ptr<VLConvController> weak = me();
  VLVipModel::pullVip(conv->targetId, [weak](const std::optional<base::Error>& error,
                                             std::shared_ptr<VLVipModel> vip) {
    auto s = weak.lock();
    if (!s || error || !vip) return;
    if (!s->title_vieu) {
      s->title_vieu = ui::make<VLChatTitleView>(ui::Rect{0, 0, VLScaled(200), VLScaled(20)});
    }
    s->title_vieu->name_wrte->setText(vip->userName);
    s->title_vieu->name_wrte->setTextColor(vip->isPremium ? VLColorRGB(0xFFC236)
                                                          : ui::Color::white());
    s->navi_item->setTitleView(s->title_vieu);
    s->title_vieu->chatStateChange();
    VLImageView::link(s->mainpic_imgV, vip->avatarImgThumb, "avatar", nullptr);
  });
}

// Support has no member profile to load, so the target id itself serves as the title.
void VLConvController::isCSR() {
  title_vieu = ui::make<VLChatTitleView>(ui::Rect{0, 0, VLScaled(200), VLScaled(20)});
  title_vieu->name_wrte->setText(conv->targetId);
  navi_item->setTitleView(title_vieu);
  title_vieu->setNeedsLayout();
  title_vieu->layoutIfNeeded();
}

void VLConvController::tapForAvatar() {
  if (support_) return;
  auto model = std::make_shared<VLCenterModel>();
  model->setUserId(conv->targetId);
  VLOpenProfile(*this, model, -1);
}

void VLConvController::scrolToBottom(bool animated) {
  // An empty list would give row -1, which the table cannot scroll to.
  if (data_sources.empty()) return;
  table->scrollToRow(ui::IndexPath{0, static_cast<int64_t>(data_sources.size()) - 1},
                     ui::ScrollPosition::Bottom, animated);
}

void VLConvController::scrolToRow(int64_t row, bool animated) {
  if (row < 0 || row >= static_cast<int64_t>(data_sources.size())) return;
  table->scrollToRow(ui::IndexPath{0, row}, ui::ScrollPosition::Top, animated);
}

// Bubbles.

void VLConvController::cell_selectMessage(const std::shared_ptr<KSMessage>& message) {
  if (!message) return;
  switch (vl_type(message->content)) {
    case vl_room::kKindVoice:
      clickVoice(message);
      break;
    case vl_room::kKindImage:
      clickImage(message);
      break;
    default:
      break;
  }
}

// Opens the photo browser on the tapped picture, with all the pictures of the loaded messages as
// its pages. The index counts pictures only: in the rows text, picture, text, picture, a tap on
// the last row opens page 1. The lists contents and items are filled together, so a page number
// fits both.
void VLConvController::clickImage(const std::shared_ptr<KSMessage>& message) {
  view()->endEditing(true);
  std::vector<std::shared_ptr<KSMessageContent>> contents;
  std::vector<VLBrowserItem> items;
  int64_t index = -1;
  for (const auto& m : data_sources) {
    auto image = std::dynamic_pointer_cast<KSImageMessage>(m->content);
    if (!image) continue;
    if (m->content == message->content) index = static_cast<int64_t>(contents.size());
    contents.push_back(m->content);
    items.push_back(VLBrowserItem::ofMessage(std::make_shared<RoomImage>(image)));
  }
  auto window = VLFirstWindow();
  if (index < 0 || !window) return;
  show(*window, std::nullopt, std::nullopt, kVLBrowserMessages, index, std::move(items));
  for (const auto& cell : visibleMessageCells()) {
    auto image_cell = std::dynamic_pointer_cast<VLImageCell>(cell);
    // The opening animation needs the tapped row's own view, so it starts from the visible cell
    // that shows this content.
    if (!image_cell || image_cell->message->content != message->content) continue;
    const auto picture = image_cell->iv->image();
    animation(*window, image_cell->iv, picture ? picture->size() : image_cell->iv->frame().size);
    std::weak_ptr<VLConvController> weak = me();
    // Finds the view that a closing picture should return to. The page list is captured by value,
    // so messages that arrive meanwhile do not shift its numbers. A picture whose row is not on
    // screen gives null.
    disappear(*window, [weak, contents](const ui::IndexPath& path) -> std::shared_ptr<ui::View> {
      auto s = weak.lock();
      if (!s || path.row < 0 || path.row >= static_cast<int64_t>(contents.size())) {
        return nullptr;
      }
      const auto& shown = contents[static_cast<size_t>(path.row)];
      std::shared_ptr<ui::View> target;
      for (const auto& c : s->visibleMessageCells()) {
        auto row = std::dynamic_pointer_cast<VLImageCell>(c);
        if (!row) continue;
        row->setMessage(row->message);  // pictures the browser loaded meanwhile
        if (row->message->content == shown) target = row->iv;
      }
      return target;
    });
    break;
  }
}

// Matches by content rather than by message, because playingVoice holds only the content. Null is
// accepted, so clickVoice can pass a previous voice that does not exist.
void VLConvController::redrawContent(const std::shared_ptr<KSMessageContent>& content) {
  if (!content) return;
  for (const auto& cell : visibleMessageCells()) {
    if (cell->message && cell->message->content == content) cell->setMessage(cell->message);
  }
}

// One voice plays at a time. Tapping A marks and plays it; tapping A again clears the mark and
// stops it; tapping B while A plays clears A, then marks and plays B. playingVoice stays set after
// the sound ends with its mark cleared, so the next tap on the same row turns it on again.
void VLConvController::clickVoice(const std::shared_ptr<KSMessage>& message) {
  auto voice = std::dynamic_pointer_cast<KSVoiceMessage>(message->content);
  if (!voice) return;
  auto previous = playingVoice;
  if (message->content != previous) {
    if (previous) setVl_is_playing(previous, false);
    playingVoice = message->content;
    setVl_is_playing(playingVoice, true);
  } else {
    setVl_is_playing(playingVoice, !vl_is_playing(playingVoice));
  }
  if (vl_is_playing(playingVoice)) {
    std::weak_ptr<VLConvController> weak = me();
    VLPlay::shared().playData(voice->wavAudioData().value_or(""), [weak] {
      auto s = weak.lock();
      if (!s || !s->playingVoice) return;
      setVl_is_playing(s->playingVoice, false);
      s->redrawContent(s->playingVoice);
    });
  } else {
    VLPlay::shared().voice_stop();
  }
  redrawContent(playingVoice);
  // On a change of voice the old row must be redrawn too, or it would keep showing itself as
  // playing.
  if (previous != playingVoice) redrawContent(previous);
}

// Returns true when nothing is left to do: no member given, this chat already being theirs, or a
// new chat opened on top. False means there is no navigation controller to open one in.
bool VLConvController::chatWithModel(const std::shared_ptr<VLCenterModel>& model) {
  if (!model || model->userId.empty()) return true;
  if (model->userId == conv->targetId) return true;
  auto nav = navigationController();
  if (!nav) return false;
  auto other = std::make_shared<KSConversation>();
  other->conversationType = kPrivate;
  other->targetId = model->userId;
  nav->pushViewController(std::make_shared<VLConvController>(other), true);
  return true;
}

// Observers.

void VLConvController::addNotifications() {
  std::weak_ptr<VLConvController> weak = me();
  observers_.push_back(base::NotificationCenter::shared().add_observer(
      kVLBlackUser, [weak](const base::Notification& n) {
        if (auto s = weak.lock()) s->blockUser(n);
      }));
  observers_.push_back(base::NotificationCenter::shared().add_observer(
      kUpdateAvatar, [weak](const base::Notification&) {
        if (auto s = weak.lock()) s->changeAvatar();
      }));
}

// Leaves the chat when its peer is blocked, along with every screen above it: a stack of list,
// chat, profile becomes just list. The notice reaches each open chat, so one with a different peer
// ignores it.
void VLConvController::blockUser(const base::Notification& noti) {
  if (VLBlockedFrom(noti.user_info) != conv->targetId) return;
  auto nav = navigationController();
  if (!nav) return;
  auto stack = nav->viewControllers();
  auto it = std::find(stack.begin(), stack.end(), self());
  if (it == stack.end()) return;
  nav->setViewControllers({stack.begin(), it}, false);
}

void VLConvController::changeAvatar() {
  for (const auto& cell : visibleMessageCells()) {
    // Only rows sent by the signed-in member carry the changed picture; received rows are left
    // alone.
    if (cell->isSend) cell->isSendUser();
  }
}
