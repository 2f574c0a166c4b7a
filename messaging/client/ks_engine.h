// KSEngine: the engine's flat interface as the messaging client sees it, one virtual per entry
// under the engine's own names. The client talks to nothing else, so that the real engine
// (KSRealEngine) and a scripted one for tests stand behind the same calls. Listener contracts
// are the engine's: a per-call listener gets exactly one answer, at once on the caller's thread
// for a refused argument (33003) or a missing engine client (33001), else later on the engine's
// processing thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"

namespace KeshCloud {
struct CChatroomStatusRequest;
struct CChatroomStatusNotice;
}  // namespace KeshCloud

class KSEngine {
 public:
  virtual ~KSEngine() = default;

  // Life cycle. init answers whether an engine client now runs.
  virtual bool init(const std::string& app_key, const std::string& app_name,
                    const std::string& device_id, const std::string& storage_root) = 0;
  virtual void app_terminate(int reason) = 0;
  virtual void set_deviceid(const std::string& device_id) = 0;
  virtual void env_notify(int code) = 0;
  // Selects the private-cloud environment (1) or the public one (0) before a connect; an engine
  // with a single environment has nothing to select.
  virtual void set_environment(int /*flag*/) {}
  virtual int64_t deltatime() = 0;

  // Connection.
  virtual void connect(const std::string& token,
                       const std::vector<KeshCloud::collectionEntry>& servers,
                       const std::string& user_id, KeshCloud::ConnectAckListener* listener,
                       const std::string& version, const KeshCloud::CConnectOptions& options) = 0;
  virtual void disconnect(int reason) = 0;

  // Long-lived listeners.
  virtual void set_msg_listener(KeshCloud::MessageListener* listener) = 0;
  virtual void set_filter_listener(KeshCloud::FilterListener* listener) = 0;
  virtual void set_exception_listener(KeshCloud::ExceptionListener* listener) = 0;
  virtual void set_collection_listener(KeshCloud::ConnectionCollectionListener* listener) = 0;
  virtual void set_chatroom_staus_listener(KeshCloud::StatusNotificationListener* listener) = 0;
  virtual void set_rtlog_listener(KeshCloud::RealTimeLogListener* listener) = 0;

  // Message types: stored and counted flags by wire name, merge and signal name lists.
  virtual int reg_msg(const std::string& object_name, int32_t flags) = 0;
  virtual void reg_cmd(const KeshCloud::CIdNameEntry* entries, int count) = 0;
  virtual void reg_del(const KeshCloud::CIdNameEntry* entries, int count) = 0;

  // Stored messages.
  virtual bool msg_id(int64_t id, KeshCloud::CMessageInfo* out) = 0;
  virtual bool msg_uid(const std::string& uid, KeshCloud::CMessageInfo* out) = 0;
  virtual int64_t sendtime_id(int64_t id) = 0;

  // Stored settings: push keys 1..3 and the offline message duration.
  virtual bool push_setting_local(int key, std::string* out) = 0;
  virtual bool offline_message_duration(std::string* out) = 0;

  // Account operations on the server.
  // The online-status text of a user; OnComplete(status, text).
  virtual void get_status(const std::string& user_id, KeshCloud::TokenListener* listener) = 0;
  virtual void set_status(int status, KeshCloud::BizAckListener* listener) = 0;
  // The single-sign-on token; OnComplete(status, token).
  virtual void get_authtoken(const std::string& request, KeshCloud::TokenListener* listener) = 0;
  // Keys 1..3; OnSuccess(value, new settings version) or OnError(code).
  virtual void set_push_setting(int key, const std::string& value,
                                KeshCloud::PushSettingListener* listener) = 0;
  // OnSuccess(new settings version) or OnError(code).
  virtual void set_offline_msg_setting(const std::string& value,
                                       KeshCloud::UserSettingListener* listener) = 0;

  // Sending, the per-message store and the conversation store. An engine without a store
  // refuses each of them: false, -1 for a row or a count, and one 33001 answer to a listener.
  using CConversationEntry = KeshCloud::CMessageStore::CConversationKeyEntry;
  virtual void send_msg(const std::string& /*target_id*/, int32_t /*category*/,
                        int32_t /*transfer_type*/, const std::string& /*object_name*/,
                        const std::string& /*content*/, const char* /*push_text*/,
                        const std::string& /*push_data*/, int64_t /*row_id*/,
                        const KeshCloud::CIdNameEntry* /*recipients*/, int32_t /*count*/,
                        KeshCloud::PublishAckListener* listener, int32_t /*options*/) {
    if (listener != nullptr) listener->OnComplete(33001, std::string(), 0);
  }
  virtual int64_t save_msg(const std::string& /*target_id*/, int32_t /*category*/,
                           const std::string& /*object_name*/, const std::string& /*sender_id*/,
                           const std::string& /*content*/, bool /*incoming*/,
                           int32_t /*received_status*/, int32_t /*sent_status*/,
                           int64_t /*sent_time*/, const std::string& /*search_words*/,
                           bool /*not_counted*/, const std::string& /*uid*/) {
    return -1;
  }
  virtual bool rm_msg(const int64_t* /*ids*/, int /*count*/) { return false; }
  virtual bool clear_msgs(const std::string& /*target_id*/, int32_t /*category*/,
                          bool /*compact*/) {
    return false;
  }
  virtual bool set_extra(int64_t /*id*/, const std::string& /*text*/) { return false; }
  virtual bool read_status(int64_t /*id*/, int32_t /*received_status*/) { return false; }
  virtual bool send_status(int64_t /*id*/, int32_t /*sent_status*/) { return false; }
  virtual bool set_content(int64_t /*id*/, const std::string& /*content*/,
                           const std::string& /*object_name*/) {
    return false;
  }
  virtual bool his_msg(const std::string& /*target_id*/, int32_t /*category*/,
                       const std::string& /*object_name*/, int64_t /*base_id*/, int /*count*/,
                       std::vector<KeshCloud::CMessageInfo>* out, bool /*older*/) {
    if (out != nullptr) out->clear();
    return false;
  }
  virtual bool his_msg_by_time(const std::string& /*target_id*/, int32_t /*category*/,
                               const std::vector<std::string>& /*object_names*/,
                               int64_t /*time*/, int /*count*/,
                               std::vector<KeshCloud::CMessageInfo>* out, bool /*older*/) {
    if (out != nullptr) out->clear();
    return false;
  }
  virtual bool get_match_msg(const std::string& /*target_id*/, int32_t /*category*/,
                             int64_t /*time*/, int /*before*/, int /*after*/,
                             std::vector<KeshCloud::CMessageInfo>* out) {
    if (out != nullptr) out->clear();
    return false;
  }
  // Search and mentions. Keyword searches match the stored search text literally; object names
  // are compared at their full length. An engine without a store finds nothing.
  virtual bool search_msg(const std::string& /*target_id*/, int32_t /*category*/,
                          const std::string& /*keyword*/, int /*count*/, int64_t /*time*/,
                          std::vector<KeshCloud::CMessageInfo>* out) {
    if (out != nullptr) out->clear();
    return false;
  }
  virtual bool search_msg_by_sender(const std::string& /*target_id*/, int32_t /*category*/,
                                    const std::string& /*sender_id*/, int64_t /*time*/,
                                    int /*count*/, std::vector<KeshCloud::CMessageInfo>* out) {
    if (out != nullptr) out->clear();
    return false;
  }
  virtual bool search_conv(const std::string& /*keyword*/, const std::vector<int32_t>& /*types*/,
                           const std::vector<std::string>& /*object_names*/,
                           std::vector<KeshCloud::CConversationInfo>* out) {
    if (out != nullptr) out->clear();
    return false;
  }
  virtual bool unread_mention_msg(const std::string& /*target_id*/, int32_t /*category*/,
                                  std::vector<KeshCloud::CMessageInfo>* out) {
    if (out != nullptr) out->clear();
    return false;
  }
  virtual bool msg_first_unread(const std::string& /*target_id*/, int32_t /*category*/,
                                KeshCloud::CMessageInfo* /*out*/) {
    return false;
  }
  virtual bool conv_list(const CConversationEntry* /*types*/, int /*count*/,
                         std::vector<KeshCloud::CConversationInfo>* out) {
    if (out != nullptr) out->clear();
    return false;
  }
  virtual bool conv_list_by_time(const CConversationEntry* /*types*/, int /*count*/,
                                 int64_t /*time*/, int /*limit*/,
                                 std::vector<KeshCloud::CConversationInfo>* out) {
    if (out != nullptr) out->clear();
    return false;
  }
  virtual bool top_conv_list(const CConversationEntry* /*types*/, int /*count*/,
                             std::vector<KeshCloud::CConversationInfo>* out) {
    if (out != nullptr) out->clear();
    return false;
  }
  virtual bool conv(const std::string& /*target_id*/, int32_t /*category*/,
                    KeshCloud::CConversationInfo* /*out*/) {
    return false;
  }
  // Deletes the stored conversation row; its messages stay, its received ones become read.
  virtual bool rm_conv(const std::string& /*target_id*/, int32_t /*category*/) { return false; }
  virtual bool clear_conv(const CConversationEntry* /*types*/, int /*count*/) { return false; }
  virtual bool set_totop(const std::string& /*target_id*/, int32_t /*category*/, int32_t /*top*/,
                         bool /*create*/) {
    return false;
  }
  virtual bool update_conv_title(const std::string& /*target_id*/, const std::string& /*title*/) {
    return false;
  }
  virtual bool rm_member_local(const std::string& /*discussion_id*/,
                               const std::string& /*user_id*/) {
    return false;
  }
  virtual bool msg_draft(const std::string& /*target_id*/, int32_t /*category*/,
                         std::string* /*out*/) {
    return false;
  }
  virtual bool set_msg_draft(const std::string& /*target_id*/, int32_t /*category*/,
                             const std::string& /*draft*/) {
    return false;
  }
  virtual bool clear_unread(const std::string& /*target_id*/, int32_t /*category*/) {
    return false;
  }
  virtual bool clear_unread_receipt(const std::string& /*target_id*/, int32_t /*category*/,
                                    int64_t /*time*/) {
    return false;
  }
  virtual int32_t total_unread() { return -1; }
  virtual int32_t unread(const std::string& /*target_id*/, int32_t /*category*/) { return -1; }
  virtual int32_t cate_unread(const CConversationEntry* /*types*/, int /*count*/,
                              bool /*include_blocked*/) {
    return 0;
  }
  virtual int32_t DND_unread(const CConversationEntry* /*entries*/, int /*count*/) { return 0; }
  virtual bool unread_mention(const CConversationEntry* /*types*/, int /*count*/,
                              int32_t* /*unread_sum*/, int32_t* /*mention_sum*/) {
    return false;
  }
  // Read receipts and burn times in the store: the user's sent messages of a conversation up to
  // `time` become read; a message's receipt text; a message's burn start (seconds).
  virtual bool update_receipt(const std::string& /*target_id*/, int32_t /*category*/,
                              int64_t /*time*/) {
    return false;
  }
  virtual bool update_receipt_info(const std::string& /*uid*/, const std::string& /*info*/) {
    return false;
  }
  virtual bool set_deletetime(int64_t /*id*/, int64_t /*time*/) { return false; }
  // Sends a recall command to the conversation; the listener hears the answer once.
  virtual void recall_msg(const std::string& /*object_name*/, const std::string& /*content*/,
                          const char* /*push_text*/, int64_t /*id*/,
                          const std::string& /*target_id*/, int32_t /*category*/,
                          KeshCloud::PublishAckListener* listener) {
    if (listener != nullptr) listener->OnComplete(33001, std::string(), 0);
  }
  // Deletes the listed messages of one conversation on the server and, with `delete_locally`,
  // from the store once the server accepted; the listener hears the answer once.
  virtual void del_remote_msg(const std::string& /*target_id*/, int32_t /*category*/,
                              const std::vector<KeshCloud::CMessageUidEntry>& /*entries*/,
                              KeshCloud::PublishAckListener* listener,
                              bool /*delete_locally*/) {
    if (listener != nullptr) listener->OnComplete(33001, std::string(), 0);
  }
  // Encrypted conversation rows (category 11) by session key, and their messages with them on
  // removal. An engine without a store keeps nothing.
  virtual bool create_enc_info(const std::string& /*target_id*/,
                               const KeshCloud::CEncryptedChatInfo& /*info*/) {
    return false;
  }
  virtual bool get_enc_info(const std::string& /*target_id*/,
                            KeshCloud::CEncryptedChatInfo* /*out*/) {
    return false;
  }
  virtual bool set_enc_info(const std::string& /*target_id*/,
                            const KeshCloud::CEncryptedChatInfo& /*info*/) {
    return false;
  }
  virtual bool remove_enc(const std::string& /*target_id*/) { return false; }
  virtual bool clear_enc() { return false; }
  virtual bool get_enc(std::vector<KeshCloud::CEncryptedChatInfo>* out) {
    if (out != nullptr) out->clear();
    return false;
  }
  // A user's name and portrait from the server; OnSuccess or OnError(code) once.
  virtual void userinfo(const std::string& /*user_id*/, KeshCloud::UserInfoListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }

  // Chat rooms. Join (`resume` 1: a rejoin after a reconnect, which also pulls what came
  // meanwhile), the join of a room that must exist, quit, the member count and members, a page
  // of the room's server history, and the room's key/value entries: set and delete on the
  // server (mirrored in the store once accepted) and the store reads. An engine without them
  // answers once with 33001 and reads nothing.
  virtual void join_chrm(const std::string& /*room_id*/, int32_t /*count*/, int32_t /*category*/,
                         KeshCloud::PublishAckListener* listener, int32_t /*resume*/) {
    refuse(listener);
  }
  virtual void join_exist_chrm(const std::string& /*room_id*/, int32_t /*count*/,
                               int32_t /*category*/, KeshCloud::PublishAckListener* listener,
                               int32_t /*resume*/) {
    refuse(listener);
  }
  virtual void quit_chrm(const std::string& /*room_id*/, int32_t /*category*/,
                         KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void qry_chrminfo(const std::string& /*room_id*/, int32_t /*count*/, int32_t /*order*/,
                            KeshCloud::ChatroomInfoListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
  virtual void chrm_his_msg(const std::string& /*room_id*/, int64_t /*record_time*/,
                            int32_t /*count*/, int32_t /*order*/,
                            KeshCloud::HistoryMessageListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
  virtual void set_chatroom_status(const std::string& /*room_id*/,
                                   const KeshCloud::CChatroomStatusRequest& /*entry*/,
                                   const KeshCloud::CChatroomStatusNotice& /*notice*/,
                                   KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void del_chatroom_status(const std::string& /*room_id*/,
                                   const KeshCloud::CChatroomStatusRequest& /*entry*/,
                                   const KeshCloud::CChatroomStatusNotice& /*notice*/,
                                   KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  using CChatroomStatusPairs = std::vector<std::pair<std::string, std::string>>;
  // True when the entry is stored.
  virtual bool get_chatroom_status_k(const std::string& /*room_id*/, const std::string& /*key*/,
                                     std::string* /*out*/) {
    return false;
  }
  // True when the store answered (the pairs found, maybe none).
  virtual bool get_chatroom_status(const std::string& /*room_id*/,
                                   const std::vector<std::string>& /*keys*/,
                                   CChatroomStatusPairs* out) {
    if (out != nullptr) out->clear();
    return false;
  }
  virtual bool get_chatroom_status_all(const std::string& /*room_id*/, CChatroomStatusPairs* out) {
    if (out != nullptr) out->clear();
    return false;
  }

  // A discussion from the server; OnSuccess(record) or OnError(code). An engine without the
  // command answers once with 33001 (no engine client for it).
  virtual void discussion_info(const std::string& /*discussion_id*/,
                               KeshCloud::DiscussionInfoListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
  // The stored copy of a discussion; false when none is stored.
  virtual bool load_discussion_info(const std::string& /*discussion_id*/,
                                    KeshCloud::CDiscussionRecord* /*out*/) {
    return false;
  }
  // Discussion and group commands; an engine without them answers once with 33001.
  virtual void create_invite(const std::string& /*name*/, const KeshCloud::CIdNameEntry* /*ids*/,
                             int /*count*/, KeshCloud::CreateDiscussionListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
  virtual void add_member(const std::string& /*discussion_id*/,
                          const KeshCloud::CIdNameEntry* /*ids*/, int /*count*/,
                          KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void rm_member(const std::string& /*discussion_id*/, const std::string& /*user_id*/,
                         KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void quit_discussion(const std::string& /*discussion_id*/,
                               KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void rename_discussion(const std::string& /*discussion_id*/,
                                 const std::string& /*name*/,
                                 KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void set_invite_status(const std::string& /*discussion_id*/, int32_t /*closed*/,
                                 KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void sync_group(const KeshCloud::CIdNameEntry* /*groups*/, int /*count*/,
                          KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void join_group(const KeshCloud::CIdNameEntry& /*group*/,
                          KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void quit_group(const std::string& /*group_id*/,
                          KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }

  // Remote history, device and usage records. A page of one conversation's server history
  // (stored as read; messages stored before are left out unless `include_stored`) and the
  // server's clean-up up to a time; both answer 1 when launched. The local delete of the
  // messages sent at or before a time (0: all), the stored count (-1 on failure), the device
  // description sent when connecting, the VoIP push token and a VoIP channel's key (a null
  // channel id is refused). An engine without them answers once with 33001.
  virtual int remote_his_msg(const std::string& /*target_id*/, int32_t /*category*/,
                             int64_t /*record_time*/, int32_t /*count*/,
                             KeshCloud::HistoryMessageListener* listener, int32_t /*order*/,
                             int32_t /*include_stored*/) {
    if (listener != nullptr) listener->OnError(33001);
    return 0;
  }
  virtual int clean_his_msg(const std::string& /*target_id*/, int32_t /*category*/,
                            int64_t /*record_time*/, KeshCloud::BizAckListener* listener) {
    if (listener != nullptr) listener->OnComplete(33001, 0);
    return 0;
  }
  virtual bool clear_his_msg_by_time(const std::string& /*target_id*/, int32_t /*category*/,
                                     int64_t /*time*/) {
    return false;
  }
  virtual int32_t msg_cnt(const std::string& /*target_id*/, int32_t /*category*/) { return -1; }
  virtual void set_devinfo(const std::string& /*manufacturer*/, const std::string& /*model*/,
                           const std::string& /*os_version*/, const std::string& /*network*/,
                           const std::string& /*carrier*/) {}
  virtual void set_voipToken(const std::string& /*token*/, KeshCloud::TokenListener* listener) {
    if (listener != nullptr) listener->OnComplete(33001, std::string());
  }
  virtual void get_voipK(int32_t /*media_type*/, const char* /*channel_id*/,
                         const std::string& /*extra*/, KeshCloud::TokenListener* listener) {
    if (listener != nullptr) listener->OnComplete(33001, std::string());
  }

  // Public services. Following (`subscribe` 1) or unfollowing (0) an account of category 7 or 8
  // and searching the accounts answer once; an engine without the commands answers 33001. The
  // store reads give one followed account, or all of them, and false when there is none to read.
  virtual void sub_account(const std::string& /*account_id*/, int32_t /*category*/,
                           int32_t /*subscribe*/, KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void search_account(const std::string& /*key*/, int32_t /*search_type*/,
                              int32_t /*business_type*/, KeshCloud::AccountListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
  virtual bool userinfos(const std::string& /*id*/, int32_t /*category*/,
                         KeshCloud::CUserInfoRecord* /*out*/) {
    return false;
  }
  virtual bool load_account(std::vector<KeshCloud::CPublicServiceInfo>* out) {
    if (out != nullptr) out->clear();
    return false;
  }

  // Black list, notification status and quiet hours; an engine without the commands answers
  // once with 33001 (the status read with 101 beside it, as the engine's own failures give), and
  // its store read of the muted conversations lists nothing.
  virtual void add_blacklist(const std::string& /*user_id*/,
                             KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void rm_from_blacklist(const std::string& /*user_id*/,
                                 KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  // OnComplete(0, 101) for a listed user, (0, 0) for one who is not.
  virtual void blacklist_status(const std::string& /*user_id*/,
                                KeshCloud::BizAckListener* listener) {
    if (listener != nullptr) listener->OnComplete(33001, 101);
  }
  virtual void black_list(KeshCloud::BlacklistInfoListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
  // OnComplete(0, 100) for a blocked conversation, (0, 0) for one that is not.
  virtual void set_block_push(const std::string& /*target_id*/, int32_t /*category*/,
                              bool /*block*/, KeshCloud::BizAckListener* listener) {
    if (listener != nullptr) listener->OnComplete(33001, 0);
  }
  virtual void block_push(const std::string& /*target_id*/, int32_t /*category*/,
                          KeshCloud::BizAckListener* listener) {
    if (listener != nullptr) listener->OnComplete(33001, 0);
  }
  virtual bool block_conv_list(const CConversationEntry* /*types*/, int /*count*/,
                               std::vector<KeshCloud::CConversationInfo>* out) {
    if (out != nullptr) out->clear();
    return false;
  }
  // No start time stands for the engine's null text, which it refuses.
  virtual void add_push_setting(const std::optional<std::string>& /*start_time*/,
                                int32_t /*minutes*/, KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void rm_push_setting(KeshCloud::PublishAckListener* listener) { refuse(listener); }
  virtual void push_setting(KeshCloud::PushSettingListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }

  // Cloud storage: the upload token of a file type, and the download address of a stored key;
  // OnComplete(status, text) once (33001 from an engine without the commands).
  virtual void file_token(int32_t /*file_type*/, KeshCloud::TokenListener* listener) {
    if (listener != nullptr) listener->OnComplete(33001, std::string());
  }
  virtual void file_url(int32_t /*file_type*/, const std::string& /*key*/,
                        const std::string& /*name*/, KeshCloud::TokenListener* listener) {
    if (listener != nullptr) listener->OnComplete(33001, std::string());
  }

  // Call rooms: join, leave, members (with or without their data), ping, the room's inner and
  // outer data, the token, the member's own state and data, and other members' data. A null
  // state is refused by the engine. An engine without them answers once with 33001 and has no
  // call-room-only mode (0).
  virtual void join_rtcroom_datas(const std::string& /*room_id*/,
                                  KeshCloud::RTCDatasListener* listener, int32_t /*room_type*/,
                                  int32_t /*live_type*/) {
    if (listener != nullptr) listener->OnError(33001);
  }
  virtual void exit_rtcroom(const std::string& /*room_id*/,
                            KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void get_rtcusers(const std::string& /*room_id*/, int32_t /*order*/,
                            KeshCloud::RTCDatasListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
  virtual void get_rtcuser_datas(const std::string& /*room_id*/, int32_t /*order*/,
                                 KeshCloud::RTCDatasListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
  virtual void send_rtcping(const std::string& /*room_id*/,
                            KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void rtc_put_i_datas(const std::string& /*room_id*/, int32_t /*data_type*/,
                               const std::string& /*key*/, const std::string& /*value*/,
                               const std::string& /*notice_name*/,
                               const std::string& /*notice_content*/,
                               KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void rtc_put_o_datas(const std::string& /*room_id*/, int32_t /*data_type*/,
                               const std::string& /*key*/, const std::string& /*value*/,
                               const std::string& /*notice_name*/,
                               const std::string& /*notice_content*/,
                               KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void rtc_del_i_datas(const std::string& /*room_id*/, int32_t /*data_type*/,
                               const KeshCloud::CIdNameEntry* /*keys*/, int /*count*/,
                               const std::string& /*notice_name*/,
                               const std::string& /*notice_content*/,
                               KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void rtc_del_o_datas(const std::string& /*room_id*/, int32_t /*data_type*/,
                               const KeshCloud::CIdNameEntry* /*keys*/, int /*count*/,
                               const std::string& /*notice_name*/,
                               const std::string& /*notice_content*/,
                               KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void rtc_get_i_datas(const std::string& /*room_id*/, int32_t /*data_type*/,
                               const KeshCloud::CIdNameEntry* /*keys*/, int /*count*/,
                               KeshCloud::RTCDataListListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
  virtual void rtc_get_o_datas(const std::string& /*room_id*/, int32_t /*data_type*/,
                               const KeshCloud::CIdNameEntry* /*keys*/, int /*count*/,
                               KeshCloud::RTCDataListListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
  virtual void rtc_token(const std::string& /*room_id*/, KeshCloud::TokenListener* listener,
                         int32_t /*room_type*/, int32_t /*live_type*/) {
    if (listener != nullptr) listener->OnComplete(33001, std::string());
  }
  virtual void rtc_user_state(const std::string& /*room_id*/,
                              const std::optional<std::string>& /*state*/,
                              KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void rtc_set_user_data(const std::string& /*room_id*/, int32_t /*data_type*/,
                                 const std::vector<std::pair<std::string, std::string>>& /*data*/,
                                 const std::string& /*notice_name*/,
                                 const std::string& /*notice_content*/,
                                 KeshCloud::PublishAckListener* listener) {
    refuse(listener);
  }
  virtual void rtc_get_user_data(const std::string& /*room_id*/,
                                 const std::vector<std::string>& /*user_ids*/,
                                 KeshCloud::RTCDatasListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
  virtual int use_rtconly() { return 0; }

 protected:
  static void refuse(KeshCloud::PublishAckListener* listener) {
    if (listener != nullptr) listener->OnComplete(33001, std::string(), 0);
  }
};
