// KSIMClient: the one object through which the application reaches the messaging engine. It
// owns the engine (behind KSEngine), its serial queues and the long-lived engine listeners; it
// starts the engine with the application key, registers every built-in content type and then
// the application's own, keeps the push tokens, the navigation and file server settings, the
// current user and the connection status, converts stored engine records into KSMessage, and
// offers the account-level operations (online status, push profile, offline duration, log
// controls). The process has one shared instance on the real engine; tests make their own on a
// scripted engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/client/ks_delegates.h"
#include "messaging/client/ks_engine.h"
#include "messaging/client/ks_extension_manager.h"
#include "messaging/client/ks_im_client_public_service.h"
#include "messaging/client/ks_im_client_chatroom.h"
#include "messaging/client/ks_internal_client.h"
#include "messaging/client/ks_listeners.h"
#include "messaging/client/ks_navigation.h"
#include "messaging/client/ks_push_profile.h"
#include "messaging/client/ks_usage_report.h"
#include "messaging/model/chat_room_info.h"
#include "messaging/infra/ts_mutable_dictionary.h"
#include "messaging/model/conversation.h"
#include "messaging/model/cs_models.h"
#include "messaging/model/discussion.h"
#include "messaging/model/group.h"
#include "messaging/model/message.h"
#include "messaging/model/message_content.h"
#include "messaging/model/message_options.h"
#include "messaging/model/search_conversation_result.h"
#include "messaging/model/user_info.h"
#include "messaging/model/user_online_status_info.h"
#include "messaging/services/ks_burn_message_service.h"
#include "messaging/services/ks_call_room.h"
#include "messaging/services/ks_encrypt_session_service.h"
#include "messaging/services/ks_read_status_service.h"
#include "messaging/services/ks_real_time_location_service.h"
#include "messaging/services/ks_resend_message_service.h"
#include "messaging/services/ks_service_host.h"
#include "messaging/services/ks_typing_status_service.h"
#include "platform/base/dispatch.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"

class KSReachability;
class KSSendMessageListener;
class KSCSEvaluateMessage;

struct KSIMClientOptions {
  std::shared_ptr<KSEngine> engine;                  // none: the real engine
  std::shared_ptr<KSNavigationSource> navigation;    // none: a KSMemoryNavigation
  base::UserDefaults* defaults = nullptr;            // none: base::UserDefaults::standard()
  KeshIMLibExtensionManager* extensions = nullptr;   // none: the shared manager
  // Whether the application is in the background at start-up; none: in the foreground.
  std::function<bool()> applicationInBackground;
  // Whether to start a reachability monitor at start-up (off for tests of the client logic).
  bool monitorReachability = true;
  std::string bundleIdentifier;  // the application name handed to the engine; empty: "KeshCloud"
  // The navigation URLs used when the application sets none ("navi.xml" of the messaging
  // service), one text separated by ";".
  std::string defaultNaviServers =
      "https://navi.msg.velmora.app/navi.xml;https://navi2.msg.velmora.app/navi.xml";
  // Remote history, device and usage records: the usage-report client; none: the shared one.
  KSUsageReport* usageReport = nullptr;
};

class KSIMClient : private KSServiceHost {
 public:
  static constexpr char kSDKVersion[] = "2.10.4.1";
  static constexpr char kSourceTag[] = "KSIMClient";
  static constexpr char kAppKeyDefault[] = "ksAppKey";
  static constexpr char kDeviceTokenDefault[] = "ksDeviceToken";
  static constexpr char kVoIPDeviceTokenDefault[] = "ksVoIPDeviceToken";
  // The launch options entry that holds the remote notification the app was opened with.
  static constexpr char kLaunchOptionsRemoteNotificationKey[] = "remoteNotification";
  // Remote history, device and usage records: the entry of the local notification.
  static constexpr char kLaunchOptionsLocalNotificationKey[] = "localNotification";

  // Connection status values.
  static constexpr int64_t kStatusConnected = 0;
  static constexpr int64_t kStatusNetworkUnavailable = 1;
  static constexpr int64_t kStatusKickedOff = 6;
  static constexpr int64_t kStatusConnecting = 10;
  static constexpr int64_t kStatusUnconnected = 11;
  static constexpr int64_t kStatusSignedOut = 12;
  static constexpr int64_t kStatusTokenIncorrect = 31004;
  static constexpr int64_t kStatusDisconnectedByServer = 31011;
  // 31001, 31002, 31005 and 31008 end the retrying and stand as the status under their own
  // code (version, id, authorisation or application refused).

  // The process's client on the real engine, made on first call.
  static KSIMClient& sharedKSIMClient();
  explicit KSIMClient(KSIMClientOptions options);
  ~KSIMClient();
  KSIMClient(const KSIMClient&) = delete;
  KSIMClient& operator=(const KSIMClient&) = delete;

  // --- Start-up and registration. ---
  // Any thread; the initialisation proper runs on the main thread, which it waits for.
  void initWithAppKey(const std::string& appKey);
  void init(const std::string& appKey) { initWithAppKey(appKey); }
  // Registers a content type with the registry and the engine (a status type's flag goes to the
  // engine as 0). A type without a wire name is logged and not registered.
  void registerMessageType(const KSMessageContentType& type);
  void setReceiveMessageDelegate(std::weak_ptr<KSIMClientReceiveMessageDelegate> delegate,
                                 std::shared_ptr<void> object);
  // Two lower-case hexadecimal digits per byte.
  static std::string getHexStringForData(const std::vector<uint8_t>& data);
  void setDeviceTokenData(const std::optional<std::vector<uint8_t>>& data);
  void setDeviceToken(const std::optional<std::string>& token);
  void setVoIPDeviceToken(const std::optional<std::string>& token);

  // --- Servers. ---
  bool setServerInfo(const std::optional<std::string>& naviServer, const std::string& fileServer);
  bool setServerInfos(const std::vector<std::string>& naviServers, const std::string& fileServer);
  bool setStatisticServer(const std::string& server);
  std::vector<std::string> naviServers();
  std::string fileServer();
  // The usage-report statistics address last set (empty when none).
  std::string statisticServer() const;

  // --- Current user, validity and fixed facts. ---
  void setCurrentUserInfo(std::shared_ptr<KSUserInfo> info);
  void updateConnectingUserInfo(const std::string& userId);
  std::shared_ptr<KSUserInfo> currentUserInfo() const;
  std::string currentUserId() const;
  bool isValidUser() const;
  static std::string getSDKVersion() { return kSDKVersion; }
  int64_t getDeltaTime();
  bool isKSIMKitExist() const { return false; }

  // Runs `block` at once on the main thread, else on the main loop (waiting / not waiting).
  static void syncProcessInMainThread(const std::function<void()>& block);
  static void asyncProcessInMainThread(std::function<void()> block);

  // --- Life cycle (observers of the application notifications; main thread). ---
  void handleAppSuspend();
  void handleAppResume();
  void handleAppTerminate();
  // `object`: the monitor that posted the change; an unknown one counts as reachable.
  void networkChanged(const void* object);
  uint32_t sdkRunningMode() const { return running_mode_.load(); }
  bool isSuspended() const { return suspended_.load(); }

  // --- Connection. ---
  // Connects with `token` (any thread). The blocks run on a global queue, except the refusals of
  // the connect checks, which call the error block on the main thread before the call returns.
  void connectWithToken(const std::string& token, std::function<void(const std::string&)> success,
                        KSErrorBlock error, KSVoidBlock tokenIncorrect);
  void connectWithToken(const std::string& token, std::function<void(int)> dbOpened,
                        std::function<void(const std::string&)> success, KSErrorBlock error,
                        KSVoidBlock tokenIncorrect);
  void setKSConnectionStatusChangeDelegate(std::weak_ptr<KSConnectionStatusChangeDelegate> d);
  int64_t getConnectionStatus() const { return status_.load(); }
  // Logs the change and sets the status; tells nobody.
  void setGlobalConnectionStatus(int64_t status);
  // Tells the status delegate and the extension modules of the current status.
  void notifyConnectionStatus();
  void setEnviromentChangedListener(int code);
  // The engine's connect when the navigation data has a usable main server, else a navigation
  // request first.
  void checkCmp(bool isReconnect);
  // Builds the address list and the options and starts the engine's connect.
  void connect(bool isReconnect);
  // Asks navigation again when a connect needs it (`forConnect`) or the data is stale.
  void updateCmp(bool forConnect, bool isReconnect);
  void updateCmp(bool forConnect, bool isReconnect, const std::vector<std::string>& naviURLs);
  static std::string getCachedCmps(const std::vector<std::string>& servers);
  // Schedules the next reconnect with the back-off (main thread); stopRetry cancels it.
  void startRetry();
  void stopRetry();
  void reconnect();
  void reconnectInternal();
  // A VoIP push woke the application: reconnect a second later.
  void startRetryForVoIPPush();
  void reconnectForVoIPPush();
  void connectTimerExpired();
  void clearConnectTimer();
  // 0 when no network can be reached.
  int64_t getCurrentNetworkStatus() const;
  void disconnect(bool receivePush);
  void disconnect() { disconnect(true); }
  void logout() { disconnect(false); }
  void setReconnectKickEnable(bool enable) { kick_enable_.store(enable); }
  void setCurrentToken(const std::optional<std::string>& token);
  void clearCurrentToken() { setCurrentToken(std::nullopt); }
  std::string currentToken() const;
  std::optional<std::string> getUserIdByToken(const std::string& token);
  std::optional<std::string> getUserIdByCurrentToken();
  // "host:port" of the server the last engine connect began with.
  std::string currentConnectServerInfo() const;
  // Retry state, for the status and back-off checks.
  int retryCount() const { return retry_count_.load(); }
  bool isRetryPending() const { return retry_timer_.has_value(); }
  bool isConnectTimerPending() const { return connect_timer_.has_value(); }
  // Whether the system version lies in [9.0, 9.2) (numeric comparison of its parts).
  static bool isLegacySystemVersion(const std::string& version);
  // Engine code of a status change → connection status.
  static int64_t connectionStatusForEngineCode(int32_t code);
  // The status a refused connect leaves: 11 unless the refusal has a status of its own.
  static int64_t connectionStatusForRefusal(int32_t code);
  // The monitor started at initialisation (none when monitoring is off).
  const KSReachability* reachabilityMonitor() const { return reachability_.get(); }

  // --- Records and lookups. ---
  std::shared_ptr<KSMessage> cMessageInfo2KSMessage(const KeshCloud::CMessageInfo& record) const;
  // A content's user information speaks for its own sender only: one that names another member
  // is dropped, so no peer sets the name or picture shown for someone else.
  static void keepOwnSenderInfo(KSMessage& message);
  std::shared_ptr<KSMessage> getMessage(int64_t messageId);
  std::shared_ptr<KSMessage> getMessageByUId(const base::Json& messageUId);
  int64_t getMessageSendTime(int64_t messageId);
  static std::optional<base::Json> getPushExtraFromLaunchOptions(const base::Json& options);
  static std::optional<base::Json> getPushExtraFromRemoteNotification(const base::Json& payload);

  // --- Receiving. ---
  // Hands `message` straight to the receive delegate on the caller's thread.
  void receiveFakeMessage(const std::shared_ptr<KSMessage>& message);
  // The long-lived listener the client installs for the engine's deliveries.
  KeshCloud::MessageListener* receiveListener() { return &receive_listener_; }
  // One delivery of the engine, run through the receive chain (receive queue).
  void runReceiveChain(const KSReceivedItem& item);

  // --- Sending. Blocks run on the main loop; codes reach them unchanged. ---
  using KSSendSuccess = std::function<void(int64_t messageId)>;
  using KSSendError = std::function<void(int code, int64_t messageId)>;
  using KSSendExSuccess = std::function<void(std::shared_ptr<KSMessage>)>;
  using KSSendExError = std::function<void(int code, std::shared_ptr<KSMessage>)>;
  std::shared_ptr<KSMessage> sendMessage(uint64_t conversationType, const std::string& targetId,
                                         std::shared_ptr<KSMessageContent> content,
                                         const std::optional<std::string>& pushContent,
                                         KSSendSuccess success, KSSendError error);
  std::shared_ptr<KSMessage> sendMessage(uint64_t conversationType, const std::string& targetId,
                                         std::shared_ptr<KSMessageContent> content,
                                         const std::optional<std::string>& pushContent,
                                         const std::optional<std::string>& pushData,
                                         KSSendSuccess success, KSSendError error);
  std::shared_ptr<KSMessage> sendMessage(uint64_t conversationType, const std::string& targetId,
                                         std::shared_ptr<KSMessageContent> content,
                                         const std::optional<std::string>& pushContent,
                                         const std::optional<std::string>& pushData,
                                         const std::optional<KSSendMessageOption>& option,
                                         KSSendSuccess success, KSSendError error);
  std::shared_ptr<KSMessage> sendSavedMessage(std::shared_ptr<KSMessage> message,
                                              std::shared_ptr<void> object,
                                              const std::optional<std::string>& pushContent,
                                              const std::optional<std::string>& pushData,
                                              bool isVoIPPush, KSSendSuccess success,
                                              KSSendError error);
  std::shared_ptr<KSMessage> sendDirectionalMessage(
      uint64_t conversationType, const std::string& targetId,
      const std::vector<std::string>& userIdList, std::shared_ptr<KSMessageContent> content,
      const std::optional<std::string>& pushContent, const std::optional<std::string>& pushData,
      KSSendSuccess success, KSSendError error);
  std::shared_ptr<KSMessage> sendDirectionalMessage(
      uint64_t conversationType, const std::string& targetId,
      const std::vector<std::string>& userIdList, std::shared_ptr<KSMessageContent> content,
      const std::optional<std::string>& pushContent, const std::optional<std::string>& pushData,
      bool isFilterBlackList, KSSendSuccess success, KSSendError error);
  // The block-based forms.
  std::shared_ptr<KSMessage> sendMessageEx(uint64_t conversationType, const std::string& targetId,
                                           std::shared_ptr<KSMessageContent> content,
                                           const std::optional<std::string>& pushContent,
                                           const std::optional<std::string>& pushData,
                                           KSSendExSuccess successBlock,
                                           KSSendExError errorBlock);
  std::shared_ptr<KSMessage> sendDirectionalMessageEx(
      uint64_t conversationType, const std::string& targetId,
      const std::vector<std::string>& userIdList, std::shared_ptr<KSMessageContent> content,
      const std::optional<std::string>& pushContent, const std::optional<std::string>& pushData,
      KSSendExSuccess successBlock, KSSendExError errorBlock);
  // The wire payload, flags and transfer type of a content. The wire payload never holds a
  // local path; the stored one (what this device's store keeps) does.
  static std::string payloadOfMessageContent(const KSMessageContent* content);
  static std::string storedPayloadOfMessageContent(const KSMessageContent* content);
  static std::optional<std::string> dictToString(const base::Json& object);
  static uint32_t persistentFlagOfMessageContent(const KSMessageContent* content);
  static int32_t transferTypeOfMessageContent(const KSMessageContent* content);
  // Each searchable word followed by a line feed.
  static std::string getSearchableWords(const KSMessageContent* content);
  // Local inserts; nothing when a check fails.
  std::shared_ptr<KSMessage> insertOutgoingMessage(uint64_t conversationType,
                                                   const std::string& targetId,
                                                   uint64_t sentStatus,
                                                   std::shared_ptr<KSMessageContent> content,
                                                   int64_t sentTime = -1);
  std::shared_ptr<KSMessage> insertIncomingMessage(uint64_t conversationType,
                                                   const std::string& targetId,
                                                   const std::string& senderUserId,
                                                   uint64_t receivedStatus,
                                                   std::shared_ptr<KSMessageContent> content,
                                                   int64_t sentTime = -1,
                                                   const std::optional<std::string>& uid = {});
  std::shared_ptr<KSMessage> insertMessage(uint64_t conversationType, const std::string& targetId,
                                           const std::string& senderUserId, uint64_t sendStatus,
                                           std::shared_ptr<KSMessageContent> content);

  // --- Conversations, unread counts and drafts (synchronous, on the caller's thread). ---
  // A type list: numbers only; nothing (nil) on a bad list.
  std::optional<std::vector<std::shared_ptr<KSConversation>>> getConversationList(
      const std::optional<base::Json>& conversationTypeList);
  std::optional<std::vector<std::shared_ptr<KSConversation>>> getConversationList(
      const std::optional<base::Json>& conversationTypeList, int count, int64_t startTime);
  std::optional<std::vector<std::shared_ptr<KSConversation>>> getTopConversationList(
      const std::optional<base::Json>& conversationTypeList);
  std::shared_ptr<KSConversation> getConversation(uint64_t conversationType,
                                                  const std::string& targetId);
  bool removeConversation(uint64_t conversationType, const std::string& targetId);
  bool setConversationToTop(uint64_t conversationType, const std::string& targetId, bool isTop);
  bool clearConversations(const std::optional<base::Json>& conversationTypeList);
  int getTotalUnreadCount();
  int getUnreadCount(uint64_t conversationType, const std::string& targetId);
  int getTotalUnreadCount(const std::vector<std::shared_ptr<KSConversation>>& conversations);
  // getUnreadCount:containBlocked: (its own name: the overload would be ambiguous).
  int getUnreadCountContainBlocked(const std::optional<base::Json>& conversationTypeList,
                                   bool containBlocked);
  int getUnreadCount(const std::optional<base::Json>& conversationTypeList) {
    return getUnreadCountContainBlocked(conversationTypeList, true);
  }
  int getUnreadMentionedCount(const std::optional<base::Json>& conversationTypeList);
  std::optional<std::vector<std::shared_ptr<KSMessage>>> getLatestMessages(
      uint64_t conversationType, const std::string& targetId, int count);
  std::optional<std::string> getTextMessageDraft(uint64_t conversationType,
                                                 const std::string& targetId);
  bool saveTextMessageDraft(uint64_t conversationType, const std::string& targetId,
                            const std::optional<std::string>& content);
  bool clearTextMessageDraft(uint64_t conversationType, const std::string& targetId);
  void getUserInfo(const std::string& userId,
                   std::function<void(std::shared_ptr<KSUserInfo>)> success, KSErrorBlock error);
  std::shared_ptr<KSConversation> conversationOf(const KeshCloud::CConversationInfo& record) const;

  // --- Local history and message state (synchronous). ---
  using KSMessageList = std::optional<std::vector<std::shared_ptr<KSMessage>>>;
  KSMessageList getHistoryMessages(uint64_t conversationType, const std::string& targetId,
                                   int64_t oldestMessageId, int count);
  KSMessageList getHistoryMessages(uint64_t conversationType, const std::string& targetId,
                                   const std::optional<std::string>& objectName,
                                   int64_t oldestMessageId, int count);
  KSMessageList getHistoryMessages(uint64_t conversationType, const std::string& targetId,
                                   const std::optional<std::string>& objectName,
                                   int64_t baseMessageId, bool isForward, int count);
  KSMessageList getHistoryMessages(uint64_t conversationType, const std::string& targetId,
                                   const std::optional<std::vector<std::string>>& objectNames,
                                   int64_t sentTime, bool isForward, int count);
  KSMessageList getHistoryMessages(uint64_t conversationType, const std::string& targetId,
                                   int64_t sentTime, int beforeCount, int afterCount);
  bool deleteMessages(const std::optional<base::Json>& messageIds);
  // Deletes up to 100 messages of one conversation on the server (and, with isDeleteLocal, from
  // the store once the server accepted); the blocks run on the engine's processing thread.
  void deleteMessages(uint64_t conversationType, const std::string& targetId,
                      const std::vector<std::shared_ptr<KSMessage>>& messages, bool isDeleteLocal,
                      KSVoidBlock success, KSErrorBlock error);
  void deleteMessages(uint64_t conversationType, const std::string& targetId,
                      const std::vector<std::shared_ptr<KSMessage>>& messages, KSVoidBlock success,
                      KSErrorBlock error);
  bool clearMessages(uint64_t conversationType, const std::string& targetId);
  bool clearMessagesUnreadStatus(uint64_t conversationType, const std::string& targetId);
  bool clearMessagesUnreadStatus(uint64_t conversationType, const std::string& targetId,
                                 int64_t time);
  bool setMessageExtra(int64_t messageId, const std::optional<std::string>& value);
  bool setMessageReceivedStatus(int64_t messageId, uint64_t receivedStatus);
  bool setMessageSentStatus(int64_t messageId, uint64_t sentStatus);

  // --- Search, mentions and deletion (ks_im_client_search.cc, ks_im_client_deletion.cc). The
  // queries read the store on the caller's thread: nil for bad arguments, an empty list when the
  // engine refuses. ---
  KSMessageList searchMessages(uint64_t conversationType, const std::string& targetId,
                               const std::string& keyword, int count, int64_t startTime);
  // searchMessages:targetId:userId:count:startTime: (its own name: the overload would be
  // ambiguous). The messages carry no destruct time.
  KSMessageList searchMessagesByUser(uint64_t conversationType, const std::string& targetId,
                                     const std::string& userId, int count, int64_t startTime);
  // At most the first 300 types and 300 object names take part, each name at its full length.
  std::optional<std::vector<std::shared_ptr<KSSearchConversationResult>>> searchConversations(
      const std::vector<uint64_t>& conversationTypeList,
      const std::vector<std::string>& objectNameList, const std::string& keyword);
  // The newest unread received messages (at most 10) of a discussion or group mentioning the user.
  KSMessageList getUnreadMentionedMessages(uint64_t conversationType, const std::string& targetId);
  std::shared_ptr<KSMessage> getFirstUnreadMessage(uint64_t conversationType,
                                                   const std::string& targetId);
  // Clears a conversation's stored messages and compacts the store, ordered after the sends
  // queued before; success and the notification run on the send queue.
  void deleteMessages(uint64_t conversationType, const std::string& targetId, KSVoidBlock success,
                      KSErrorBlock error);
  void deleteRemoteMessage(uint64_t conversationType, const std::string& targetId,
                           const std::vector<std::shared_ptr<KSMessage>>& messages,
                           KSVoidBlock success, KSErrorBlock error);

  // --- Recall, read receipts, burn-after-reading and typing (ks_im_client_signals.cc). ---
  void recallMessage(std::shared_ptr<KSMessage> message, const std::optional<std::string>& pushContent,
                     std::function<void(int64_t messageId)> success, KSErrorBlock error);
  void recallMessage(std::shared_ptr<KSMessage> message,
                     std::function<void(int64_t messageId)> success, KSErrorBlock error);
  void sendReadReceiptMessage(uint64_t conversationType, const std::string& targetId, int64_t time,
                              KSVoidBlock success, KSErrorBlock error);
  void sendReadReceiptRequest(std::shared_ptr<KSMessage> message, KSVoidBlock success,
                              KSErrorBlock error);
  void sendReadReceiptResponse(uint64_t conversationType, const std::string& targetId,
                               const std::vector<std::shared_ptr<KSMessage>>& messageList,
                               KSVoidBlock success, KSErrorBlock error);
  void syncConversationReadStatus(uint64_t conversationType, const std::string& targetId,
                                  int64_t time, KSVoidBlock success, KSErrorBlock error);
  // The message id stays 64-bit all the way to the store.
  void setMessageDeleteTime(int64_t messageId, int64_t timestamp);
  void messageBeginDestruct(const std::shared_ptr<KSMessage>& message);
  void messageStopDestruct(const std::shared_ptr<KSMessage>& message);
  std::optional<int64_t> getDestructMessageRemainDuration(const std::optional<std::string>& messageUId);
  // An absent delegate is ignored: the one set before stays.
  void setKSMessageDestructDelegate(std::weak_ptr<KSMessageDestructDelegate> delegate);
  std::optional<std::string> decodeAMRToWAVE(const std::string& data);
  std::optional<std::string> decodeAMRToWAVEWithoutHeader(const std::string& data);
  std::optional<std::string> encodeWAVEToAMR(const std::string& data, int channel,
                                             int nBitsPerSample);
  void setKSTypingStatusDelegate(std::weak_ptr<KSTypingStatusDelegate> delegate);
  std::optional<std::vector<KSUserTypingStatus>> getCurrentTypingStatus(uint64_t conversationType,
                                                                        const std::string& targetId);
  void sendTypingStatus(uint64_t conversationType, const std::string& targetId,
                        const std::string& contentType);
  // This client's services.
  KSResendMessageService& resendMessageService() { return *resend_service_; }
  KSReadStatusService& readStatusService() { return *read_status_service_; }
  KSTypingStatusService& typingStatusService() { return *typing_service_; }
  KSBurnMessageService& burnMessageService() { return *burn_service_; }
  KSEncryptSessionService& encryptSessionService() { return *encrypt_service_; }

  // --- Encrypted sessions (ks_im_client_encryption.cc). ---
  void setKSEncryptedStatusDelegate(std::weak_ptr<KSEncryptedStatusDelegate> delegate);
  // success(session key) once the request went out, or error(code).
  void startEncryptedSession(const std::string& userId,
                             std::function<void(const std::string& sessionKey)> success,
                             KSErrorBlock error);
  void quitEncryptedSession(const std::string& sessionKey);
  uint32_t getEncryptedSessionStatus(const std::string& sessionKey);
  std::vector<KSEncryptedSession> getAllEncryptedSessions();
  void quitAllEncryptedSessions();
  // One unsent terminate per session that is not canceled, addressed to its peer.
  std::vector<std::shared_ptr<KSMessage>> getAllTerminateSignalMessages();

  // --- Customer service (ks_im_client_customer_service.cc). A session per customer-service id
  // (`kefuId`) in conversation type 5; the blocks run on the main loop, except the evaluation
  // configuration block, which runs on the receive queue while the signal is handled. ---
  void startCustomerService(const std::string& kefuId, std::shared_ptr<KSCustomerServiceInfo> info,
                            KSCustomerServiceSession::SuccessBlock onSuccess,
                            KSCustomerServiceSession::ErrorBlock onError,
                            KSCustomerServiceSession::ModeTypeBlock onModeType,
                            KSCustomerServiceSession::PullEvaluationBlock onPullEvaluation,
                            KSCustomerServiceSession::SelectGroupBlock onSelectGroup,
                            KSCustomerServiceSession::QuitBlock onQuit);
  void stopCustomerService(const std::string& kefuId);
  // Kept for the session of the current kefuId.
  void getHumanEvaluateCustomerServiceConfig(KSCustomerServiceSession::EvaConfigBlock block);
  void switchToHumanMode(const std::string& kefuId);
  void selectCustomerServiceGroup(const std::string& kefuId,
                                  const std::optional<std::string>& groupId);
  void sendChangeModelMessage(const std::string& kefuId, const std::optional<std::string>& groupId);
  // The robot form (knownledgeId:robotValue:suggest:).
  void evaluateCustomerService(const std::string& kefuId,
                               const std::optional<std::string>& knownledgeId, bool robotValue,
                               const std::optional<std::string>& suggest);
  // The agent forms (dialogId:humanValue:suggest:, ...starValue:suggest:resolveStatus: and
  // ...resolveStatus:tagText:extra:).
  void evaluateCustomerService(const std::string& kefuId, const std::optional<std::string>& dialogId,
                               int32_t humanValue, const std::optional<std::string>& suggest);
  void evaluateCustomerService(const std::string& kefuId, const std::optional<std::string>& dialogId,
                               int32_t starValue, const std::optional<std::string>& suggest,
                               uint32_t resolveStatus);
  void evaluateCustomerService(const std::string& kefuId, const std::optional<std::string>& dialogId,
                               int32_t starValue, const std::optional<std::string>& suggest,
                               uint32_t resolveStatus, const std::optional<std::string>& tagText,
                               const base::Json& extra);
  // A dictionary that is not an object fails at once.
  void leaveMessageCustomerService(const std::string& kefuId, const base::Json& leaveMessageDic,
                                   KSVoidBlock success, KSVoidBlock failure);
  // Shows `warning` in the conversation as an information notice; stored only when !saveToDB.
  void notifyCustomerService(const std::string& kefuId, const std::string& warning, bool saveToDB);
  // True when `message` was a service signal the receive chain must not deliver further.
  bool onCustomerServiceMessageReceived(const std::shared_ptr<KSMessage>& message);
  std::optional<KSCustomerServiceSession> customerServiceSession(const std::string& kefuId) const;
  std::optional<std::string> kefuId() const;
  uint32_t currentCSModeType() const;
  // The server's time of the last acknowledged handshake (0 before the first).
  int64_t handShakeMessageSendTime() const;

 private:
  // Step of the receive chain: a service answer that comes while a handshake waits for its
  // acknowledgement is held and goes through the chain again once it is acknowledged.
  bool holdCustomerServiceMessage(const std::shared_ptr<KSMessage>& message,
                                  const KSReceivedItem& item);
  void finishHandshake(std::optional<int64_t> serverTime);
  void sendCustomerServiceSignal(const std::string& kefuId,
                                 std::shared_ptr<KSMessageContent> content,
                                 KSSendExSuccess success, KSSendExError error);
  std::shared_ptr<KSCustomerServiceSession> csSessionLocked(const std::string& id) const;
  std::shared_ptr<KSCSEvaluateMessage> csEvaluationLocked(
      const std::string& kefuId, const std::optional<std::string>& dialogId,
      bool* reportResolveStatus) const;
  void setCustomerServiceMode(std::shared_ptr<KSCustomerServiceSession> session, uint32_t mode);
  void postRobotWelcome(const std::shared_ptr<KSMessage>& signal,
                        const std::optional<std::string>& helloWord,
                        const std::optional<std::string>& robotName,
                        const std::optional<std::string>& robotLogo);
  mutable std::mutex cs_mu_;  // the customer-service fields below
  std::map<std::string, std::shared_ptr<KSCustomerServiceSession>> cs_sessions_;
  std::optional<std::string> cs_kefu_id_;
  uint32_t cs_mode_ = 0;
  int64_t cs_handshake_time_ = 0;
  int cs_handshakes_in_flight_ = 0;
  std::vector<KSReceivedItem> cs_parked_;

 public:

  // --- Chat rooms (ks_im_client_chatroom.cc) and their rejoin after a reconnect
  // (ks_im_client_chatroom_rejoin.cc). An empty room id and engine refusals (33003, 33001) reach
  // the error block at once, server answers on the engine's thread. The key/value reads answer on
  // the caller's thread before they return. ---
  void joinChatRoom(const std::string& targetId, int messageCount, KSVoidBlock success,
                    KSErrorBlock error);
  // Joins only a room that already exists on the server.
  void joinExistChatRoom(const std::string& targetId, int messageCount, KSVoidBlock success,
                         KSErrorBlock error);
  // The room leaves the cache and its quit notice goes out before the server answers.
  void quitChatRoom(const std::string& targetId, KSVoidBlock success, KSErrorBlock error);
  // `order` 1: members by ascending join time, 2: descending, anything else: no members.
  void getChatRoomInfo(const std::string& targetId, int count, uint32_t order,
                       std::function<void(std::shared_ptr<KSChatRoomInfo>)> success,
                       KSErrorBlock error);
  // `remain` 1 when the server holds more; 23414 when the room history is off.
  using KSChatRoomHistorySuccess =
      std::function<void(std::vector<std::shared_ptr<KSMessage>> messages, int remain)>;
  void getRemoteChatroomHistoryMessages(const std::string& targetId, int64_t recordTime,
                                        int count, uint32_t order,
                                        KSChatRoomHistorySuccess success, KSErrorBlock error);
  // Key/value entries (23426 when the room store is off, 33003 for bad arguments).
  void setChatRoomEntry(const std::string& chatroomId, const std::string& key,
                        const std::string& value, bool sendNotification, bool autoDelete,
                        const std::optional<std::string>& notificationExtra, KSVoidBlock success,
                        KSErrorBlock error);
  void forceSetChatRoomEntry(const std::string& chatroomId, const std::string& key,
                             const std::string& value, bool sendNotification, bool autoDelete,
                             const std::optional<std::string>& notificationExtra,
                             KSVoidBlock success, KSErrorBlock error);
  void setChatRoomStatus(const std::string& chatroomId, const std::string& key,
                         const std::string& value, bool overwrite, bool sendNotification,
                         bool autoDelete, const std::optional<std::string>& notificationExtra,
                         KSVoidBlock success, KSErrorBlock error);
  void removeChatRoomEntry(const std::string& chatroomId, const std::string& key,
                           bool sendNotification,
                           const std::optional<std::string>& notificationExtra,
                           KSVoidBlock success, KSErrorBlock error);
  void forceRemoveChatRoomEntry(const std::string& chatroomId, const std::string& key,
                                bool sendNotification,
                                const std::optional<std::string>& notificationExtra,
                                KSVoidBlock success, KSErrorBlock error);
  void removeChatRoomStatus(const std::string& chatroomId, const std::string& key, bool overwrite,
                            bool sendNotification,
                            const std::optional<std::string>& notificationExtra,
                            KSVoidBlock success, KSErrorBlock error);
  // Reads of the entries the engine pulled: 23406 when not in the room, 34004 before the pull,
  // 23427 for a missing single entry, 33002 when the store cannot be read.
  using KSChatRoomEntriesSuccess = std::function<void(const KSChatRoomEntries& entries)>;
  void getChatRoomEntry(const std::string& chatroomId, const std::string& key,
                        KSChatRoomEntriesSuccess success, KSErrorBlock error);
  void getChatRoomEntriesByBatch(const std::string& chatroomId,
                                 const std::vector<std::string>& keys,
                                 KSChatRoomEntriesSuccess success, KSErrorBlock error);
  void getAllChatRoomEntries(const std::string& chatroomId, KSChatRoomEntriesSuccess success,
                             KSErrorBlock error);
  KSTSMutableDictionary<bool>& syncKVChatRoomDict() { return chat_rooms_.syncKV(); }
  // None while no token is set.
  std::shared_ptr<KSCacheChatRoomDict> cacheChatRoomDict() const { return chat_rooms_.cache(); }
  // Rejoin: the timer (2 s, main thread) rejoins every cached room that is neither joining nor
  // joined while connected, and stops once every room is joined or quit.
  void rejoinChatRoom(const std::string& targetId, bool existOnly, int messageCount,
                      KSVoidBlock success, KSErrorBlock error);
  void rejoinCacheChatRoom();
  void startChatRoomRejoinTimer();
  void stopChatRoomRejoinTimer();
  bool isChatRoomRejoinTimerRunning();  // main thread
  // Every cached room failed (the connection went); the rejoin timer runs for them.
  void resetCacheChatRoomForFailed();
  // Status 1 joining, 2 joined, 3 join failed (with the code), 4 quit; in order, on the notice
  // queue.
  void notifyChatRoomStatus(const std::string& roomId, int64_t status, int errorCode);
  void setChatRoomStatusDelegate(std::weak_ptr<KSChatRoomStatusDelegate> delegate);
  void sendChatRoomHeartbeat();
  KSIMInternalClient& internalClient() { return internal_; }

  // --- Call rooms (ks_call_room_client.cc). The client keeps a table of the rooms it asked to
  // join (one room at a time), tells the room delegate of each status change on a serial queue of
  // its own and pings its live rooms every 10 s on the main loop. Bad arguments answer 33003, a
  // join that may not be made 40005, both at once on the caller's thread; server answers arrive
  // on the engine's thread. ---
  using KSRTCUsers = std::vector<std::shared_ptr<KSRTCUserInfo>>;
  using KSRTCUsersSuccess = std::function<void(KSRTCUsers users)>;
  using KSRTCJoinSuccess = std::function<void(KSRTCUsers users, const std::string& text)>;
  using KSRTCJoinSessionSuccess = std::function<void(KSRTCUsers users, const std::string& first,
                                                     const std::string& second)>;
  using KSRTCDataSuccess = std::function<void(std::map<std::string, std::string> data)>;
  using KSRTCTokenSuccess = std::function<void(const std::string& token)>;
  // No configuration joins with room type 0 and live type 0.
  void joinRTCRoomWithUserDataAndSessionId(const std::string& roomId,
                                           std::shared_ptr<KSRTCRoomConfiguration> configuration,
                                           KSRTCJoinSessionSuccess success, KSErrorBlock error);
  void joinRTCRoomWithUserData(const std::string& roomId,
                               std::shared_ptr<KSRTCRoomConfiguration> configuration,
                               KSRTCJoinSuccess success, KSErrorBlock error);
  void joinRTCRoomWithUserData(const std::string& roomId, int32_t roomType,
                               KSRTCJoinSuccess success, KSErrorBlock error);
  void joinRTCRoomWithUserData(const std::string& roomId, KSRTCJoinSuccess success,
                               KSErrorBlock error);
  // The room leaves the table (and the delegate hears so) before the server answers.
  void quitRTCRoom(const std::string& roomId, KSVoidBlock success, KSErrorBlock error);
  // `orderType` 1 or 2.
  void getRTCUsers(const std::string& roomId, int orderType, KSRTCUsersSuccess success,
                   KSErrorBlock error);
  void getRTCUserDatas(const std::string& roomId, int orderType, KSRTCUsersSuccess success,
                       KSErrorBlock error);
  // The result goes to the ping delegate.
  void sendRTCPing(const std::string& roomId);
  // Room data (`isOuter` 0 inner, 1 outer): the key and value must not be empty; a notice
  // content, when given, travels with the change.
  void putData(int isOuter, const std::string& roomId, int type, const std::string& key,
               const std::string& value, std::shared_ptr<KSMessageContent> messsage,
               KSVoidBlock success, KSErrorBlock error);
  void putInnerData(const std::string& roomId, int type, const std::string& key,
                    const std::string& value, std::shared_ptr<KSMessageContent> messsage,
                    KSVoidBlock success, KSErrorBlock error);
  void putOuterData(const std::string& roomId, int type, const std::string& key,
                    const std::string& value, std::shared_ptr<KSMessageContent> messsage,
                    KSVoidBlock success, KSErrorBlock error);
  // Each key goes as its first 64 bytes; no key: the whole kind.
  void deleteDatas(int isOuter, const std::string& roomId, int type,
                   const std::vector<std::string>& keys, std::shared_ptr<KSMessageContent> message,
                   KSVoidBlock success, KSErrorBlock error);
  void deleteInnerDatas(const std::string& roomId, int type, const std::vector<std::string>& keys,
                        std::shared_ptr<KSMessageContent> message, KSVoidBlock success,
                        KSErrorBlock error);
  void deleteOuterDatas(const std::string& roomId, int type, const std::vector<std::string>& keys,
                        std::shared_ptr<KSMessageContent> message, KSVoidBlock success,
                        KSErrorBlock error);
  void getDatas(int isOuter, const std::string& roomId, int type,
                const std::vector<std::string>& keys, KSRTCDataSuccess success,
                KSErrorBlock error);
  void getInnerDatas(const std::string& roomId, int type, const std::vector<std::string>& keys,
                     KSRTCDataSuccess success, KSErrorBlock error);
  void getOuterDatas(const std::string& roomId, int type, const std::vector<std::string>& keys,
                     KSRTCDataSuccess success, KSErrorBlock error);
  // The member's own data: every entry of `attributes` (an object) with its value as text.
  void putOuterData(const std::string& roomId, int type, const base::Json& attributes,
                    std::shared_ptr<KSMessageContent> messsage, KSVoidBlock success,
                    KSErrorBlock error);
  // Other members' data.
  void getOuterDatas(const std::string& roomId, const std::vector<std::string>& userIds,
                     KSRTCUsersSuccess success, KSErrorBlock error);
  void putStatForm(const std::optional<std::string>& state, const std::string& roomId,
                   KSVoidBlock success, KSErrorBlock error);
  void getRTCToken(const std::string& roomId, std::shared_ptr<KSRTCRoomConfiguration> configuration,
                   KSRTCTokenSuccess success, KSErrorBlock error);
  void getRTCToken(const std::string& roomId, KSRTCTokenSuccess success, KSErrorBlock error);
  bool useRTCOnly();
  void setRtcRoomDelegate(std::weak_ptr<KSRTCRoomDelegate> delegate);
  std::shared_ptr<KSRTCRoomDelegate> rtcRoomDelegate() const;
  void setRtcRoomPingDelegate(std::weak_ptr<KSRTCRoomPingDelegate> delegate);
  std::shared_ptr<KSRTCRoomPingDelegate> rtcRoomPingDelegate() const;
  // After a network change or a connect time-out: the live rooms are pinged once, then every
  // room counts as failed (code 0) and may be joined again.
  void resetCachedRTCRoomFailed();
  void setForceKeepAlive(bool keepAlive);
  bool forceKeepAlive() const;
  // The table of rooms (room id to its status entry).
  KSTSMutableDictionary<std::shared_ptr<KSRTCCacheRoomInfo>>& cacheRTCRoomDic();
  bool canJoinRTCRoom(const std::string& roomId);
  // Status 4 removes the room's entry; every change reaches the room delegate.
  void updateCachedRoomStatus(const std::string& roomId, int64_t status, int errorCode);
  void respondsToDelegate(const std::string& roomId, int64_t status, int errorCode);
  void startRTCRoomPingTimer();
  void stopRTCRoomPingTimer();
  bool isRTCRoomPingTimerRunning() const;
  void sendRTCPingIfNeed();
  static bool isLegalParameter(const std::string& text) { return !text.empty(); }
  static bool isLegalOrderType(int orderType) { return orderType == 1 || orderType == 2; }

 private:
  struct RTCRoomState;
  RTCRoomState& rtcRoomState() const;
  // The status change of a join answer: joined for 0 and 40005, failed otherwise.
  void rtcJoinAnswered(const std::string& roomId, int code);
  mutable std::once_flag rtc_once_;
  mutable std::shared_ptr<RTCRoomState> rtc_state_;

 public:
  // --- Discussions and groups (ks_im_client_discussion.cc). A missing required argument answers
  // 33003 before the call returns; an empty group list to sync succeeds at once. ---
  using KSDiscussionSuccess = std::function<void(std::shared_ptr<KSDiscussion>)>;
  void getDiscussion(const std::string& discussionId, KSDiscussionSuccess success,
                     KSErrorBlock error);
  void setDiscussionName(const std::string& discussionId, const std::string& name,
                         KSVoidBlock success, KSErrorBlock error);
  void createDiscussion(const std::string& name, const std::vector<std::string>& userIdList,
                        KSDiscussionSuccess success, KSErrorBlock error);
  void addMemberToDiscussion(const std::string& discussionId,
                             const std::vector<std::string>& userIdList,
                             KSDiscussionSuccess success, KSErrorBlock error);
  void removeMemberFromDiscussion(const std::string& discussionId, const std::string& userId,
                                  KSDiscussionSuccess success, KSErrorBlock error);
  void quitDiscussion(const std::string& discussionId, KSDiscussionSuccess success,
                      KSErrorBlock error);
  void setDiscussionInviteStatus(const std::string& discussionId, bool isOpen,
                                 KSVoidBlock success, KSErrorBlock error);
  void syncGroups(const std::vector<std::shared_ptr<KSGroup>>& groups, KSVoidBlock success,
                  KSErrorBlock error);
  void joinGroup(const std::string& groupId, const std::optional<std::string>& groupName,
                 KSVoidBlock success, KSErrorBlock error);
  void quitGroup(const std::string& groupId, KSVoidBlock success, KSErrorBlock error);

  // --- Remote history, device and usage records (ks_im_client_remote_history.cc,
  // ks_im_client_usage_records.cc). Bad targets and types answer 33003 at once, server history
  // switched off in the navigation data 33007; server answers run on the engine's thread. ---
  using KSRemoteHistorySuccess =
      std::function<void(std::vector<std::shared_ptr<KSMessage>> messages, int remain)>;
  void getRemoteHistoryMessages(uint64_t conversationType, const std::string& targetId,
                                int64_t recordTime, int count, KSRemoteHistorySuccess success,
                                KSErrorBlock error);
  void getRemoteHistoryMessages(uint64_t conversationType, const std::string& targetId,
                                const KSRemoteHistoryMsgOption& option,
                                KSRemoteHistorySuccess success, KSErrorBlock error);
  void clearRemoteHistoryMessages(uint64_t conversationType, const std::string& targetId,
                                  int64_t recordTime, KSVoidBlock success, KSErrorBlock error);
  // The local delete alone runs on the caller's thread; with `clearRemote` it follows the
  // server's success, and a server failure leaves the stored messages as they are.
  void clearHistoryMessages(uint64_t conversationType, const std::string& targetId,
                            int64_t recordTime, bool clearRemote, KSVoidBlock success,
                            KSErrorBlock error);
  int getMessageCount(uint64_t conversationType, const std::string& targetId);
  void setDeviceInfo();
  void uploadVoIPDeviceToken(KSVoidBlock success, KSErrorBlock error);
  void getVoIPMediaChannelInfo(int64_t mediaType, const std::optional<std::string>& channelId,
                               const std::optional<std::string>& channelExtra,
                               std::function<void(const std::string& key)> success,
                               KSErrorBlock error);
  void recordEvent(const std::string& key, int count);
  void recordEvent(const std::string& key, int count, double sum);
  void recordEvent(const std::string& key, const base::Json& segmentation, int count);
  void recordEvent(const std::string& key, const base::Json& segmentation, int count, double sum);
  void recordLocation(double latitude, double longitude);
  void recordUserDetails(const base::Json& details);
  // The launch options' local and remote notifications, each when present.
  void recordLaunchOptionsEvent(const base::Json& launchOptions);
  // A local notification: an object whose "userInfo" holds the "ks" dictionary.
  void recordLocalNotificationEvent(const base::Json& notification);
  void recordRemoteNotificationEvent(const base::Json& userInfo);
  KSUsageReport& usageReport() { return *usage_report_; }

  // --- Public services (ks_im_client_public_service.cc). Bad arguments of the server
  // operations answer 33003 at once; the store reads answer nothing for them. ---
  static constexpr char kPublicServiceErrorDomain[] = "KSIMClient.publicService";
  static constexpr int64_t kPublicServiceNotStored = 1;  // no followed account of that id and type
  // Search type 0 or 1; the hits in the server's order.
  void searchPublicService(uint64_t searchType, const std::string& searchKey,
                           KSPublicServiceSearchListener::Success success, KSErrorBlock error);
  void searchPublicServiceByType(uint64_t publicServiceType, uint64_t searchType,
                                 const std::string& searchKey,
                                 KSPublicServiceSearchListener::Success success,
                                 KSErrorBlock error);
  void subscribePublicService(uint64_t publicServiceType, const std::string& publicServiceId,
                              KSVoidBlock success, KSErrorBlock error);
  void unsubscribePublicService(uint64_t publicServiceType, const std::string& publicServiceId,
                                KSVoidBlock success, KSErrorBlock error);
  // A followed account of type 7 or 8, or none.
  std::shared_ptr<KSPublicServiceProfile> getPublicServiceProfile(
      uint64_t publicServiceType, const std::string& publicServiceId);
  // On the caller's thread: onSuccess with the stored profile, else onError with an error of
  // kPublicServiceErrorDomain; neither for an empty id or a type outside 1..12.
  void getPublicServiceProfile(
      const std::string& publicServiceId, uint64_t conversationType,
      std::function<void(std::shared_ptr<KSPublicServiceProfile>)> onSuccess,
      std::function<void(const base::Error&)> onError);
  // Every followed account in store order; none when the store cannot be read.
  std::optional<KSPublicServiceProfiles> getPublicServiceList();

  // --- Black list, notification status and quiet hours (ks_im_client_blacklist.cc). Refusals
  // (33003, 33001) answer before the call returns, server answers on the engine's thread; a
  // missing type, target or user id is such a refusal (33003). ---
  static constexpr char kResetNotificationQuietStatusNotification[] =
      "KSLibDispatchResetNotificationQuietStatusNotification";
  // Status 0: do not disturb, 1: notify. A status read or set is kept per conversation until
  // the current token changes and answers later reads at once.
  using KSNotificationStatusBlock = std::function<void(int status)>;
  void getConversationNotificationStatus(uint64_t conversationType, const std::string& targetId,
                                         KSNotificationStatusBlock success, KSErrorBlock error);
  void setConversationNotificationStatus(uint64_t conversationType, const std::string& targetId,
                                         bool isBlocked, KSNotificationStatusBlock success,
                                         KSErrorBlock error);
  // The stored conversations of those types whose notifications are blocked.
  std::optional<std::vector<std::shared_ptr<KSConversation>>> getBlockedConversationList(
      const std::optional<base::Json>& conversationTypeList);
  // Daily quiet hours from a time of day ("HH:mm:ss") for 1..1439 minutes; a change posts
  // kResetNotificationQuietStatusNotification before the success block runs.
  void setNotificationQuietHours(const std::optional<std::string>& startTime, int spanMins,
                                 KSVoidBlock success, KSErrorBlock error);
  void removeNotificationQuietHours(KSVoidBlock success, KSErrorBlock error);
  // The empty text and 0 when none are set.
  using KSQuietHoursBlock = std::function<void(const std::string& startTime, int spanMins)>;
  void getNotificationQuietHours(KSQuietHoursBlock success, KSErrorBlock error);
  // The same quiet hours (no conversation); a successful set posts the notification twice.
  void setConversationNotificationQuietHours(const std::optional<std::string>& startTime,
                                             int spanMins, KSVoidBlock success,
                                             KSErrorBlock error);
  void removeConversationNotificationQuietHours(KSVoidBlock success, KSErrorBlock error);
  void addToBlacklist(const std::string& userId, KSVoidBlock success, KSErrorBlock error);
  void removeFromBlacklist(const std::string& userId, KSVoidBlock success, KSErrorBlock error);
  // Status 0: the user is in the black list, 101: not in it.
  static constexpr int kInBlacklist = 0;
  static constexpr int kNotInBlacklist = 101;
  void getBlacklistStatus(const std::string& userId, std::function<void(int status)> success,
                          KSErrorBlock error);
  // The listed user ids; none when the list is empty.
  void getBlacklist(std::function<void(std::optional<std::vector<std::string>>)> success,
                    KSErrorBlock error);

 private:
  struct NotifyCache;
  const std::shared_ptr<NotifyCache>& notifyCache();
  // A token renews the notification cache, none drops it (setCurrentToken).
  void resetNotifyCache(bool renew);
  std::function<void(int)> cachingStatus(const std::string& key, uint64_t generation,
                                         KSNotificationStatusBlock success);
  std::once_flag notify_once_;
  std::shared_ptr<NotifyCache> notify_cache_;

 public:
  // --- Online status, push profile and settings. ---
  void getUserOnlineStatus(const std::string& userId,
                           KSGetUserStatusListener::Success success, KSErrorBlock error);
  void setUserOnlineStatus(int status, KSVoidBlock success, KSErrorBlock error);
  void getVendorToken(std::function<void(const std::string&)> success, KSErrorBlock error);
  KSPushProfile& pushProfile();
  void setOfflineMessageDuration(int duration, std::function<void(int64_t)> success,
                                 KSErrorBlock failure);
  int getOfflineMessageDuration();
  void setKSLogInfoDelegate(std::weak_ptr<KSLogInfoDelegate> delegate);
  void setLogLevel(uint32_t level);
  uint32_t logLevel() const { return log_level_.load(); }
  void setKsDebugLogLevel(uint32_t level);
  void setKsDebugLogMaxSize(int64_t size);
  void uploadKSDebuglog();
  void setAppVer(const std::string& version);
  static bool isValidConversationType(uint64_t type) { return type >= 1 && type <= 12; }
  static bool isValidSentStatus(uint64_t status) { return status >= 1 && status <= 70; }
  static bool isValidPublicServiceType(uint64_t type) { return type == 7 || type == 8; }
  static bool isValidSearchType(uint64_t type) { return type <= 1; }
  int64_t getGIFLimitSize();
  std::string fileStoragePath() const;

  // --- Media messages (ks_im_client_media_send.cc, ks_im_client_media_download.cc). ---
  // Blocks: progress(percent, message id), cancel(message id); the download blocks get the
  // percent, the local path, the code, nothing.
  using KSMediaProgress = std::function<void(int progress, int64_t messageId)>;
  using KSMediaCancel = std::function<void(int64_t messageId)>;
  using KSMediaUploadPrepare = std::function<void(std::shared_ptr<struct KSUploadMediaStatusListener>)>;
  using KSImageUploadPrepare = std::function<void(std::shared_ptr<struct KSUploadImageStatusListener>)>;
  using KSDownloadProgress = std::function<void(int progress)>;
  using KSDownloadSuccess = std::function<void(const std::string& mediaPath)>;
  using KSDownloadError = std::function<void(int code)>;
  using KSDownloadCancel = std::function<void()>;
  std::shared_ptr<KSMessage> sendMediaMessage(uint64_t conversationType, const std::string& targetId,
                                              std::shared_ptr<KSMessageContent> content,
                                              const std::optional<std::string>& pushContent,
                                              const std::optional<std::string>& pushData,
                                              KSMediaProgress progress, KSSendSuccess success,
                                              KSSendError error, KSMediaCancel cancel);
  std::shared_ptr<KSMessage> sendImageMessage(uint64_t conversationType, const std::string& targetId,
                                              std::shared_ptr<KSMessageContent> content,
                                              const std::optional<std::string>& pushContent,
                                              KSMediaProgress progress, KSSendSuccess success,
                                              KSSendError error);
  std::shared_ptr<KSMessage> sendImageMessage(uint64_t conversationType, const std::string& targetId,
                                              std::shared_ptr<KSMessageContent> content,
                                              const std::optional<std::string>& pushContent,
                                              const std::optional<std::string>& pushData,
                                              KSMediaProgress progress, KSSendSuccess success,
                                              KSSendError error);
  // The caller uploads: `uploadPrepare` receives the holder it reports through.
  std::shared_ptr<KSMessage> sendMediaMessage(uint64_t conversationType, const std::string& targetId,
                                              std::shared_ptr<KSMessageContent> content,
                                              const std::optional<std::string>& pushContent,
                                              const std::optional<std::string>& pushData,
                                              KSMediaUploadPrepare uploadPrepare,
                                              KSMediaProgress progress, KSSendSuccess success,
                                              KSSendError error, KSMediaCancel cancel);
  std::shared_ptr<KSMessage> sendImageMessage(uint64_t conversationType, const std::string& targetId,
                                              std::shared_ptr<KSMessageContent> content,
                                              const std::optional<std::string>& pushContent,
                                              const std::optional<std::string>& pushData,
                                              KSImageUploadPrepare uploadPrepare,
                                              KSMediaProgress progress, KSSendSuccess success,
                                              KSSendError error);
  static bool isUploadedMediaMessage(const KSMessageContent* content);
  bool cancelSendMediaMessage(int64_t messageId);
  // Local media files: each writes the content's new local path back into the stored message.
  std::shared_ptr<KSMessage> saveImageMessageToFile(std::shared_ptr<KSMessage> message,
                                                    const std::optional<std::string>& compressData);
  std::shared_ptr<KSMessage> saveGIFMessageToFile(std::shared_ptr<KSMessage> message);
  std::shared_ptr<KSMessage> saveCombineToLocalPath(std::shared_ptr<KSMessage> message);
  std::string moveSightFileToCache(KSMediaMessageContent& sight);
  void downloadMediaFile(uint64_t conversationType, const std::string& targetId, int64_t mediaType,
                         const std::optional<std::string>& mediaUrl, KSDownloadProgress progress,
                         KSDownloadSuccess success, KSDownloadError error,
                         KSDownloadCancel cancel = nullptr);
  void downloadMediaFile(const std::string& fileName, const std::optional<std::string>& mediaUrl,
                         KSDownloadProgress progress, KSDownloadSuccess success,
                         KSDownloadError error, KSDownloadCancel cancel = nullptr);
  void downloadMediaMessage(int64_t messageId, KSDownloadProgress progress,
                            KSDownloadSuccess success, KSDownloadError error,
                            KSDownloadCancel cancel = nullptr);
  bool cancelDownloadMediaMessage(int64_t messageId);
  bool cancelDownloadMediaUrl(const std::string& mediaUrl);
  // What this client's uploads and downloads run with (its engine, file server, user, queue).
  std::shared_ptr<const struct KSMediaEnvironment> mediaEnvironment();

 private:
  struct MediaState;
  MediaState& mediaState();
  // `record` is the working copy the upload writes into; `owner` the caller's record.
  void uploadMediaStep(std::shared_ptr<KSMessage> owner, std::shared_ptr<KSMessage> record,
                       std::optional<std::string> bytes, const std::string& name, int64_t mediaType,
                       int64_t sizeForLog, std::optional<std::string> pushContent,
                       std::optional<std::string> pushData, KSMediaProgress progress,
                       KSSendSuccess success, KSSendError error, KSMediaCancel cancel);
  void startUrlDownload(const std::string& url, const std::string& destination,
                        const std::string& word, KSDownloadProgress progress,
                        KSDownloadSuccess success, KSDownloadError error,
                        KSDownloadCancel cancel);
  std::once_flag media_once_;
  std::shared_ptr<MediaState> media_state_;
  // Chat rooms: the join (first or rejoin) and its answer's cache update and notice.
  void joinChatRoom(const std::string& targetId, int messageCount, bool existOnly,
                    KSVoidBlock success, KSErrorBlock error);
  KeshCloud::PublishAckListener* chatRoomJoinListener(const std::string& roomId,
                                                      KSVoidBlock success, KSErrorBlock error);
  // Stops the rejoin timer when no cached room is left to (re)join (main thread).
  void stopChatRoomRejoinTimerIfSettled();
  // The key/value reads' common checks; false after the error block had the code.
  bool chatRoomEntriesReadable(const std::string& chatroomId, const KSErrorBlock& error);

 public:
  // --- State for the rest of the client. ---
  std::string appKey() const;
  std::string deviceId() const;
  std::string voipDeviceToken() const;
  void setSelfSecurityPolicyType(std::optional<int64_t> type);
  std::optional<int64_t> selfSecurityPolicyType() const;
  std::shared_ptr<KSIMClientReceiveMessageDelegate> getReceiveMsgDelegate() const;
  KSEngine& engine() { return *engine_; }
  KSNavigationSource& navigation() { return *navigation_; }
  KeshIMLibExtensionManager& extensions() { return *extensions_; }
  base::SerialQueue& sendQueue() { return *send_queue_; }
  base::SerialQueue& reconnectQueue() { return *reconnect_queue_; }
  base::SerialQueue& discussionQueue() { return *discussion_queue_; }
  base::SerialQueue& receiveQueue() { return *receive_queue_; }
  base::SerialQueue& mutableSetWorkingQueue() { return *working_queue_; }
  base::SerialQueue& chatRoomStatusNotifyQueue() { return *chatroom_status_queue_; }
  base::SerialQueue& uploadMediaQueue() { return *upload_queue_; }
  // Chat rooms whose key/value entries have been pulled (set by the engine's notice).
  bool isChatRoomKVSynced(const std::string& roomId) const;

  // Called by the connection listeners on the main loop.
  void onConnectAck(int32_t code, const std::string& userId, int32_t nativeCode, int32_t duration);
  void onConnectionException(int32_t code, int32_t nativeCode);
  // Runs `task` on the main loop unless this client has gone by then (any thread).
  void postToMain(std::function<void()> task);

 private:
  void initIMClientWithAppKey(const std::string& appKey);
  void moveDBFile();
  void registerAllMergeMessage();
  void registerAllSignalMessage();
  std::vector<const KSMessageContentType*> getSignalMessageClassList();
  void sourceLine(int level, const std::string& message) const;
  void startSuspendTimer();
  void dropTimers();
  void delaySuspend();
  void disconnectAndUpdateBackgroundStatus();
  void startConnect(const std::string& token, std::function<void(const std::string&)> success,
                    KSErrorBlock error, KSVoidBlock tokenIncorrect, std::function<void(int)> dbOpened);
  void connectResultAction(int32_t code);
  void tellStatusDelegate(int64_t status);
  void startConnectTimer();
  void entryLine(const char* operation) const;
  void handleRecall(const std::shared_ptr<KSMessage>& command, const KSReceivedItem& item);
  void refreshDiscussion(const std::shared_ptr<KSMessage>& notice);
  // Public services: the follow and unfollow call, and a stored account of one category.
  void followPublicService(uint64_t publicServiceType, const std::string& publicServiceId,
                           bool follow, KSVoidBlock success, KSErrorBlock error);
  std::shared_ptr<KSPublicServiceProfile> storedPublicServiceProfile(
      const std::string& publicServiceId, uint64_t category);
  void sendStep(std::shared_ptr<KSMessage> message, std::optional<std::string> pushContent,
                std::optional<std::string> pushData, KSSendMessageListener* listener,
                bool isVoIPPush, const std::vector<std::string>* recipients, int32_t flags);
  std::shared_ptr<KSMessage> sendDirectional(uint64_t conversationType, const std::string& targetId,
                                             const std::vector<std::string>& userIdList,
                                             std::shared_ptr<KSMessageContent> content,
                                             const std::optional<std::string>& pushContent,
                                             const std::optional<std::string>& pushData,
                                             std::optional<bool> filterBlackList,
                                             KSSendSuccess success, KSSendError error);
  std::shared_ptr<KSMessage> sendBlockBased(uint64_t conversationType, const std::string& targetId,
                                            const std::vector<std::string>* userIdList,
                                            std::shared_ptr<KSMessageContent> content,
                                            const std::optional<std::string>& pushContent,
                                            const std::optional<std::string>& pushData,
                                            KSSendExSuccess successBlock,
                                            KSSendExError errorBlock);
  // The records as messages; a burn-after-reading message whose time ran out is deleted by the
  // burn service and stands as an empty message at its place.
  KSMessageList messagesOf(const std::vector<KeshCloud::CMessageInfo>& records);

  // KSServiceHost: what this client's services use of it.
  std::string serviceCurrentUserId() const override { return currentUserId(); }
  std::string serviceAppKey() const override { return appKey(); }
  void serviceSendMessage(uint32_t conversationType, const std::string& targetId,
                          std::shared_ptr<KSMessageContent> content, SendSuccess success,
                          SendError error) override;
  void serviceSendDirectionalMessage(uint32_t conversationType, const std::string& targetId,
                                     const std::vector<std::string>& userIds,
                                     std::shared_ptr<KSMessageContent> content,
                                     SendSuccess success, SendError error) override;
  std::shared_ptr<KSMessage> serviceMessageByUId(const std::string& uid) override;
  bool serviceClearUnreadStatus(uint32_t conversationType, const std::string& targetId,
                                int64_t time) override;
  bool serviceUpdateReceipt(const std::string& targetId, uint32_t conversationType,
                            int64_t time) override;
  bool serviceUpdateReceiptInfo(const std::string& uid, const std::string& info) override;
  bool serviceSetDeleteTime(int64_t messageId, int64_t seconds) override;
  bool serviceDeleteLocalMessage(int64_t messageId) override;
  bool serviceDeleteRemoteMessages(uint32_t conversationType, const std::string& targetId,
                                   const std::vector<std::shared_ptr<KSMessage>>& list,
                                   std::function<void()> success,
                                   std::function<void(int)> error) override;
  void serviceReceiptRequest(uint32_t conversationType, const std::string& targetId,
                             const std::string& messageUId) override;
  bool serviceCreateEncInfo(const KeshCloud::CEncryptedChatInfo& info) override;
  bool serviceGetEncInfo(const std::string& key, KeshCloud::CEncryptedChatInfo* out) override;
  bool serviceSetEncInfo(const KeshCloud::CEncryptedChatInfo& info) override;
  bool serviceRemoveEnc(const std::string& key) override;
  bool serviceClearEnc() override;
  std::vector<KeshCloud::CEncryptedChatInfo> serviceEncInfos() override;
  // The wire payload of an encrypted content: the wrapper with the inner JSON sealed by the
  // session's service under "encryptedContent"; absent when anything fails (the send then
  // fails, never goes in clear).
  std::optional<std::string> payloadOfEncryptMessageContent(const KSMessageContent& wrapper,
                                                            const std::string& sessionKey);
  // Step 1 of the receive chain for "KS:EncryptedMsg": false when the message is dropped.
  bool unwrapEncryptedMessage(const std::shared_ptr<KSMessage>& message, const std::string& bytes);
  // The send step of an encrypted conversation (a session key as target): true when it took the
  // message, sent sealed or failed without sending.
  bool sendEncryptedStep(const std::shared_ptr<KSMessage>& message, KSSendMessageListener* listener,
                         int32_t flags);
  void serviceReceiptResponse(uint32_t conversationType, const std::string& targetId,
                              const std::string& messageUId,
                              const std::map<std::string, int64_t>& readers) override;

  KSIMClientOptions options_;
  std::shared_ptr<KSEngine> engine_;
  std::shared_ptr<KSNavigationSource> navigation_;
  base::UserDefaults* defaults_;
  KeshIMLibExtensionManager* extensions_;

  // Queues first made, last destroyed, after everything that posts to them.
  std::unique_ptr<base::SerialQueue> send_queue_, reconnect_queue_, discussion_queue_,
      receive_queue_, working_queue_, chatroom_status_queue_, upload_queue_;

  KSReceiveMessageListener receive_listener_{*this};
  KSFilterListener filter_listener_;
  KSConnectionStatusChangeListener exception_listener_{*this};
  KSConnectAckListener connect_ack_listener_{*this};
  KSConnectionCollectionListener collection_listener_{*this};
  KSChatroomStatusNotificationListener chatroom_status_listener_;
  KSChatRoomState chat_rooms_;
  KSIMInternalClient internal_{*this};

  // The services this client hosts (they reach it through KSServiceHost).
  std::unique_ptr<KSResendMessageService> resend_service_;
  std::unique_ptr<KSReadStatusService> read_status_service_;
  std::unique_ptr<KSTypingStatusService> typing_service_;
  std::unique_ptr<KSBurnMessageService> burn_service_;
  std::unique_ptr<KSEncryptSessionService> encrypt_service_;

  mutable std::mutex mu_;  // the fields below
  std::string app_key_;
  std::string current_token_;
  std::string current_user_id_;
  std::shared_ptr<KSUserInfo> current_user_info_;
  std::string device_id_;
  std::string voip_device_token_;
  std::vector<std::string> navi_servers_;
  std::string file_server_;
  std::string statistic_server_;
  std::optional<int64_t> security_policy_type_;
  std::weak_ptr<KSConnectionStatusChangeDelegate> status_delegate_;
  std::unique_ptr<KSPushProfile> push_profile_;
  KSUsageReport* usage_report_ = nullptr;  // remote history, device and usage records

  std::atomic<int64_t> status_{kStatusUnconnected};
  std::atomic<uint32_t> running_mode_{1};
  std::atomic<bool> suspended_{false};
  std::atomic<uint32_t> log_level_{0};
  std::unique_ptr<KSReachability> reachability_;
  bool engine_started_ = false;
  bool observing_ = false;

  // Connection state of the main thread (the retry count is also read by the engine connect).
  std::atomic<int> retry_count_{0};
  std::optional<base::RunLoop::ScheduleId> retry_timer_;
  std::optional<base::RunLoop::ScheduleId> connect_timer_;
  std::atomic<bool> redirect_{false};
  std::atomic<bool> kick_enable_{false};
  std::string current_connect_server_;  // under mu_
  // Owner keys of the delayed calls on the main loop, so each kind is cancelled on its own.
  const char retry_owner_ = 0, connect_owner_ = 0, hop_owner_ = 0;
  // Expires with the client: main-loop work that outlives it finds it gone.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  const std::weak_ptr<int> alive_{life_};

  // Real-time location sharing (ks_im_client_location.cc): made and configured at start-up;
  // declared last, so it ends first, while everything its shares send through still stands.
 public:
  KSRealTimeLocationService& realTimeLocationService();
  KSRealTimeLocationManager& realTimeLocationManager();

 private:
  struct LocationSharing;
  void startRealTimeLocationService();
  std::once_flag location_once_;
  std::shared_ptr<LocationSharing> location_sharing_;
};

// Whether `text` is well-formed UTF-8.
bool KSValidUtf8(std::string_view text);

// A key or token for log lines: its first two characters and its length.
std::string KSRedacted(const std::string& secret);
