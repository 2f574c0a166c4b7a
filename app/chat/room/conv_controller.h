// The chat screen of one private conversation: the message list paged back through the stored
// history, the input bar with the voice and more panels sliding below it, sending of texts,
// voice notes and pictures with a row that shows its state, incoming messages handed over by the
// message tab, and the peer's name and avatar in the navigation bar.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/chat/chat_route.h"
#include "app/chat/chat_title_view.h"
#include "app/chat/gift.h"
#include "app/chat/room/conv_input_view.h"
#include "app/chat/room/message_cells.h"
#include "app/foundation/vl_timer.h"
#include "app/profiles/center_model.h"
#include "app/ui/asset_protocol.h"
#include "app/ui/view_controller.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/model/conversation.h"
#include "messaging/model/message.h"
#include "platform/base/notification_center.h"
#include "platform/ui/table_view.h"

class VLConvVoiceView;

// The more panel: camera, album and gift.
class VLConvMoreView : public ui::View {
 public:
  static constexpr double kHeight = 105;
  using ui::View::View;
  std::shared_ptr<VLThrottleButton> camera_butn;
  std::shared_ptr<VLThrottleButton> album_butn;
  std::shared_ptr<VLThrottleButton> gift_butn;

 protected:
  void didBecomeShared() override;
};

class VLConvController : public VLViewController,
                         public VLAssetProtocol,
                         public VLAlbumProtocol,
                         public VLConvInputViewProtocol,
                         public VLBaseCellProtocol,
                         public VLChatWithModel,
                         public VLOpenChat,
                         public ui::TableViewDataSource,
                         public ui::TableViewDelegate {
 public:
  static constexpr int kPageSize = 30;
  static constexpr uint32_t kPrivate = 1;
  static constexpr int64_t kSending = 10;
  static constexpr int64_t kFailed = 20;
  static constexpr int64_t kSent = 30;
  static constexpr int kRefusedCode = 405;
  static constexpr double kSlideSeconds = 0.25;
  static constexpr char kReceiveNewConv[] = "receiveNewConv";
  static constexpr char kUpdateAvatar[] = "updateAvatar";
  static constexpr int64_t kMaxPictures = 3;
  static constexpr char kSendTitle[] = "Send";
  static constexpr char kNothingChosen[] = "Please choose a photo to send";
  static constexpr char kRefusedText[] = "Sorry, the recipient refused your message";
  // Bottom area.
  enum Type : int64_t { kTypeNone = 0, kTypeVoice = 1, kTypeKeyboard = 2, kTypeMore = 3 };

  explicit VLConvController(std::shared_ptr<KSConversation> conv);
  ~VLConvController() override;

  std::shared_ptr<KSConversation> conv;
  std::vector<std::shared_ptr<KSMessage>> data_sources;
  std::shared_ptr<ui::TableView> table;
  std::shared_ptr<ui::ImageView> mainpic_imgV;
  std::shared_ptr<VLChatTitleView> title_vieu;
  int64_t type = kTypeNone;
  bool has_conv = false;
  bool none_chats = false;
  std::shared_ptr<KSMessage> last_message;
  std::shared_ptr<KSMessageContent> playingVoice;
  std::weak_ptr<ui::View> i_preView;
  std::weak_ptr<ui::View> i_nowView;
  std::weak_ptr<VLConvMoreView> i_moreView;
  std::weak_ptr<VLConvVoiceView> i_voiceView;
  std::shared_ptr<VLConvInputView> i_inputView;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  const char* className() const override { return "VLConvController"; }
  // How often the shown rows' relative times ("just now", "3 mins ago") are written again.
  static constexpr double kTimeRefresh = 20;

  // Table.
  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t, const ui::IndexPath& p) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& p) override;
  void scrollViewWillBeginDragging(ui::ScrollView& s) override;
  void scrollViewDidScroll(ui::ScrollView& s) override;

  // Bottom area.
  void i_addInputView();
  void i_configAllViewFrame();
  void input_contentSizeChange() override;
  void input_endEdit() override;
  void i_clickMore();
  void i_clickVoice();
  void i_addMoreView();
  void i_addVoiceView();
  void keyboardAppear(const base::Notification& noti) override;
  void keyboardDisappear(const base::Notification& noti) override;

  // Voice panel buttons.
  void i_clickRecord();
  void i_cancelRecord();
  void i_sendRecord();

  // Sending.
  void sendText(const std::string& text);
  void sendVoice();
  std::shared_ptr<KSMessage> getMessage(const std::shared_ptr<KSMessageContent>& content);
  void sendMessage(const std::shared_ptr<KSMessage>& message);
  void refreshMessage(const std::shared_ptr<KSMessage>& message);

  // Pictures: the panel's album (up to three, sent in the order ticked) and camera.
  void i_albumAsset();
  void hasSelectAssets(const std::vector<VLAssetRef>& assets) override;
  void vl_getAsset(VLImageRef image) override;
  bool vl_needEdit() override { return false; }
  void sendImage(const VLImageRef& image);
  void sendMedia(const std::shared_ptr<KSMessage>& message);
  // After a picture went up: the row redrawn and the full picture kept in the disk cache under
  // its new link, so the row and the browser need no download.
  void refreshMedia(const std::shared_ptr<KSMessage>& message);
  void showBlock();

  // Gifts: the panel's gift button opens the send-gift sheet for the peer; each gift the server
  // took goes into the conversation as a gift message.
  void i_clickGift();
  void sendGift(const VLGiftModel& gift, int64_t number);

  // History, incoming messages, the peer.
  void getMessages();
  void receiveNewMessage(const std::shared_ptr<KSMessage>& message) override;
  void getUserInfo();
  void isCSR();
  void tapForAvatar();
  void scrolToBottom(bool animated);
  void scrolToRow(int64_t row, bool animated);

  // Bubbles.
  void cell_selectMessage(const std::shared_ptr<KSMessage>& message) override;
  void cell_resendMessage(const std::shared_ptr<KSMessage>& message) override;
  void clickVoice(const std::shared_ptr<KSMessage>& message);
  // Opens the photo browser on the chat's pictures at the tapped one.
  void clickImage(const std::shared_ptr<KSMessage>& message);

  // The open chat the message tab hands this conversation's messages to.
  uint32_t openConversationType() const override { return kPrivate; }
  std::string openTargetId() const override { return conv->targetId; }
  std::shared_ptr<ui::ViewController> openScreen() override { return self(); }

  // Opens the conversation with the model's member on this screen's stack (this screen when it
  // is that member's already).
  bool chatWithModel(const std::shared_ptr<VLCenterModel>& model) override;

  // Observers.
  void addNotifications();
  void blockUser(const base::Notification& noti);
  void changeAvatar();

 private:
  std::shared_ptr<VLConvController> me();
  // A local id that no earlier row of this process has had, also within one second.
  static int64_t nextLocalId();
  std::vector<std::shared_ptr<VLBaseCell>> visibleMessageCells() const;
  // Shows the panel of `value` (made by `panel`) or, when it is up, closes it.
  void togglePanel(int64_t value, const std::function<std::shared_ptr<ui::View>()>& panel);
  // The send outcome blocks of a row.
  std::pair<KSIMClient::KSSendSuccess, KSIMClient::KSSendError> outcome(
      const std::shared_ptr<KSMessage>& message);
  void redrawContent(const std::shared_ptr<KSMessageContent>& content);
  void stopVoice();
  bool support_ = false;
  bool loading_ = false;
  bool pulled_ = false;
  std::vector<base::ObserverToken> observers_;
  // The stored copy the client made of each display row, which a resend sends again.
  std::map<const KSMessage*, std::shared_ptr<KSMessage>> stored_;
  // The rows made on this screen (the others came from the store).
  std::set<const KSMessage*> local_;
  // Keeps the rows' times current while the screen shows.
  std::shared_ptr<VLTimer> time_timer_;
};

// Makes the message tab open conversations on this screen and the chat play its receive sound.
void VLInstallChatRoom();
