// KSRealEngine: KSEngine on the engine's flat interface (messaging/engine/core/engine.h and
// engine_store.h). Each call passes straight through; the few account commands this engine
// does not carry yet answer their listener at once with 33001 and a log line naming them.
// By default the calls reach the process's default engine; built with an engine of its own
// (KeshCloud::CClient::Create) they reach that one, with its own threads, transport and store,
// so that two clients can run side by side in one process.
#pragma once

#include <memory>

#include "messaging/client/ks_engine.h"

namespace KeshCloud {
// A forward declaration is enough because the header just stores and returns a pointer to CClient.
// Code that builds an engine or calls through ownEngine() must include the full definition itself.
class CClient;
}

// The sole data member is own_, so an object keeps no session, listener or message state itself.
// Two objects built without an engine therefore act on the same default engine, and what one
// changes there the other meets too.
class KSRealEngine final : public KSEngine {
 public:
  // Leaves own_ null. It is declared here and defined in a source file because a constructor must
  // be able to destroy own_ if it throws, and that needs the complete CClient type.
  KSRealEngine();
  // Takes the engine by value, so the caller has to std::move it in and gives up ownership. A null
  // pointer passed here selects the default engine, as own_ records. The explicit keyword stops a
  // unique_ptr from turning into a KSRealEngine by implicit conversion.
  explicit KSRealEngine(std::unique_ptr<KeshCloud::CClient> own);
  // Must stay out of line: destroying own_ deletes a CClient, and an inline or implicit destructor
  // would fail to compile wherever only the forward declaration is visible. Since it overrides a
  // virtual destructor, deleting through a KSEngine pointer also releases the engine held here.
  ~KSRealEngine() override;
  // One object owns one engine, so copying is ruled out. Declaring the copy operations and the
  // destructor also suppresses the implicit moves, so an object cannot be moved or returned from a
  // named local; hand it around by pointer or reference.
  KSRealEngine(const KSRealEngine&) = delete;
  KSRealEngine& operator=(const KSRealEngine&) = delete;
  // The engine of its own, or null for the default one.
  KeshCloud::CClient* ownEngine() const { return own_.get(); }

  // Reports its result directly as a bool, unlike connect, whose outcome can come back just
  // through its listener. A device id can be given here and also through set_deviceid.
  bool init(const std::string& app_key, const std::string& app_name, const std::string& device_id,
            const std::string& storage_root) override;
  void app_terminate(int reason) override;
  void set_deviceid(const std::string& device_id) override;
  void env_notify(int code) override;
  void set_environment(int flag) override;
  int64_t deltatime() override;

  // The listener is a raw pointer and this class has no member to keep it in, so its lifetime is a
  // matter between the caller and the engine. Nothing in this object prolongs it.
  void connect(const std::string& token, const std::vector<KeshCloud::collectionEntry>& servers,
               const std::string& user_id, KeshCloud::ConnectAckListener* listener,
               const std::string& version, const KeshCloud::CConnectOptions& options) override;
  void disconnect(int reason) override;

  // This setter and the five below take listeners that are not tied to a single request. The
  // object does not record them, so with the default engine they are registered for every
  // KSRealEngine that shares it.
  void set_msg_listener(KeshCloud::MessageListener* listener) override;
  void set_filter_listener(KeshCloud::FilterListener* listener) override;
  void set_exception_listener(KeshCloud::ExceptionListener* listener) override;
  void set_collection_listener(KeshCloud::ConnectionCollectionListener* listener) override;
  void set_chatroom_staus_listener(KeshCloud::StatusNotificationListener* listener) override;
  void set_rtlog_listener(KeshCloud::RealTimeLogListener* listener) override;

  int reg_msg(const std::string& object_name, int32_t flags) override;
  // count is the number of entries in the array, not a size in bytes: three entries are passed
  // with count 3. The pointer carries no length, so a larger count would allow reads past the end.
  void reg_cmd(const KeshCloud::CIdNameEntry* entries, int count) override;
  void reg_del(const KeshCloud::CIdNameEntry* entries, int count) override;

  bool msg_id(int64_t id, KeshCloud::CMessageInfo* out) override;
  // Looks a message up by its string uid, where msg_id takes the 64-bit integer id. Both use the
  // bool for success and out for the record, so a failed lookup can be told from a record with
  // default fields.
  bool msg_uid(const std::string& uid, KeshCloud::CMessageInfo* out) override;
  // There is no separate success flag here, so a failed lookup can show just in the returned
  // number itself.
  int64_t sendtime_id(int64_t id) override;
  bool push_setting_local(int key, std::string* out) override;
  bool offline_message_duration(std::string* out) override;

  // push_text is a const char* while push_data is a string reference, so push_text can be null as
  // distinct from empty. Building a std::string from a null pointer is undefined behaviour, so
  // changing this type means handling null first. recipients and count go together as an array and
  // its length.
  void send_msg(const std::string& target_id, int32_t category, int32_t transfer_type,
                const std::string& object_name, const std::string& content, const char* push_text,
                const std::string& push_data, int64_t row_id,
                const KeshCloud::CIdNameEntry* recipients, int32_t count,
                KeshCloud::PublishAckListener* listener, int32_t options) override;
  // received_status and sent_status are neighbours of the same type, and several of the strings
  // are adjacent as well, so swapped arguments compile without complaint. Check calls against this
  // order by hand.
  int64_t save_msg(const std::string& target_id, int32_t category, const std::string& object_name,
                   const std::string& sender_id, const std::string& content, bool incoming,
                   int32_t received_status, int32_t sent_status, int64_t sent_time,
                   const std::string& search_words, bool not_counted,
                   const std::string& uid) override;
  // For a single message pass its address and a count of one, as in rm_msg(&id, 1).
  bool rm_msg(const int64_t* ids, int count) override;
  bool clear_msgs(const std::string& target_id, int32_t category, bool compact) override;
  bool set_extra(int64_t id, const std::string& text) override;
  // Despite its name this is a setter: the status goes in by value and the bool can report nothing
  // but the outcome. send_status below works the same way and has the same parameter types, so the
  // compiler cannot tell a mix-up.
  bool read_status(int64_t id, int32_t received_status) override;
  bool send_status(int64_t id, int32_t sent_status) override;
  // content comes before object_name here, the reverse of send_msg, save_msg and recall_msg. Both
  // are strings, so arguments copied from one of those calls compile and end up exchanged.
  bool set_content(int64_t id, const std::string& content,
                   const std::string& object_name) override;
  bool his_msg(const std::string& target_id, int32_t category, const std::string& object_name,
               int64_t base_id, int count, std::vector<KeshCloud::CMessageInfo>* out,
               bool older) override;
  // Anchored on a time and taking a list of object names, where his_msg is anchored on a message
  // id and takes a single name. In both, older picks the direction from the anchor.
  bool his_msg_by_time(const std::string& target_id, int32_t category,
                       const std::vector<std::string>& object_names, int64_t time, int count,
                       std::vector<KeshCloud::CMessageInfo>* out, bool older) override;
  // Covers both sides of time in one call, which is why it has separate before and after limits in
  // place of the older flag.
  bool get_match_msg(const std::string& target_id, int32_t category, int64_t time, int before,
                     int after, std::vector<KeshCloud::CMessageInfo>* out) override;
  // Search and mentions.
  bool search_msg(const std::string& target_id, int32_t category, const std::string& keyword,
                  int count, int64_t time, std::vector<KeshCloud::CMessageInfo>* out) override;
  // time precedes count here, but search_msg has count first. For 20 results around time t,
  // search_msg ends in 20, t, out and this one in t, 20, out. Both are integers, so the wrong
  // order still converts implicitly, and a large time would be narrowed to int.
  bool search_msg_by_sender(const std::string& target_id, int32_t category,
                            const std::string& sender_id, int64_t time, int count,
                            std::vector<KeshCloud::CMessageInfo>* out) override;
  // types is a vector of plain integers, while the conversation lists below take a
  // CConversationEntry array with a count, so the same selection has to be built in two forms.
  bool search_conv(const std::string& keyword, const std::vector<int32_t>& types,
                   const std::vector<std::string>& object_names,
                   std::vector<KeshCloud::CConversationInfo>* out) override;
  bool unread_mention_msg(const std::string& target_id, int32_t category,
                          std::vector<KeshCloud::CMessageInfo>* out) override;
  bool msg_first_unread(const std::string& target_id, int32_t category,
                        KeshCloud::CMessageInfo* out) override;
  // CConversationEntry is written without KeshCloud::, so it must be found through KSEngine or at
  // global scope.
  bool conv_list(const CConversationEntry* types, int count,
                 std::vector<KeshCloud::CConversationInfo>* out) override;
  // count is the length of types and limit bounds the results. Two types and at most 20
  // conversations means count 2 and limit 20.
  bool conv_list_by_time(const CConversationEntry* types, int count, int64_t time, int limit,
                         std::vector<KeshCloud::CConversationInfo>* out) override;
  bool top_conv_list(const CConversationEntry* types, int count,
                     std::vector<KeshCloud::CConversationInfo>* out) override;
  bool conv(const std::string& target_id, int32_t category,
            KeshCloud::CConversationInfo* out) override;
  bool rm_conv(const std::string& target_id, int32_t category) override;
  bool clear_conv(const CConversationEntry* types, int count) override;
  bool set_totop(const std::string& target_id, int32_t category, int32_t top,
                 bool create) override;
  // Takes no category, unlike set_totop and rm_conv, so the caller cannot state which kind of
  // conversation the target is.
  bool update_conv_title(const std::string& target_id, const std::string& title) override;
  // Answers at once with a bool and has no listener. rm_member takes the same two ids but reports
  // through a PublishAckListener.
  bool rm_member_local(const std::string& discussion_id, const std::string& user_id) override;
  bool msg_draft(const std::string& target_id, int32_t category, std::string* out) override;
  bool set_msg_draft(const std::string& target_id, int32_t category,
                     const std::string& draft) override;
  bool clear_unread(const std::string& target_id, int32_t category) override;
  bool clear_unread_receipt(const std::string& target_id, int32_t category,
                            int64_t time) override;
  int32_t total_unread() override;
  int32_t unread(const std::string& target_id, int32_t category) override;
  int32_t cate_unread(const CConversationEntry* types, int count, bool include_blocked) override;
  int32_t DND_unread(const CConversationEntry* entries, int count) override;
  // The bool is taken up by success, so the two sums come back through pointers. Both are
  // int32_t*, and passing them in the wrong order compiles.
  bool unread_mention(const CConversationEntry* types, int count, int32_t* unread_sum,
                      int32_t* mention_sum) override;
  // Chat rooms.
  void join_chrm(const std::string& room_id, int32_t count, int32_t category,
                 KeshCloud::PublishAckListener* listener, int32_t resume) override;
  // Has the same parameter list as join_chrm, so choosing the wrong one is not caught by the
  // compiler. In both, count comes before category, whereas the message calls put category right
  // after the target id.
  void join_exist_chrm(const std::string& room_id, int32_t count, int32_t category,
                       KeshCloud::PublishAckListener* listener, int32_t resume) override;
  void quit_chrm(const std::string& room_id, int32_t category,
                 KeshCloud::PublishAckListener* listener) override;
  void qry_chrminfo(const std::string& room_id, int32_t count, int32_t order,
                    KeshCloud::ChatroomInfoListener* listener) override;
  void chrm_his_msg(const std::string& room_id, int64_t record_time, int32_t count, int32_t order,
                    KeshCloud::HistoryMessageListener* listener) override;
  void set_chatroom_status(const std::string& room_id,
                           const KeshCloud::CChatroomStatusRequest& entry,
                           const KeshCloud::CChatroomStatusNotice& notice,
                           KeshCloud::PublishAckListener* listener) override;
  // Takes the same arguments as set_chatroom_status, entry and notice included, and likewise
  // returns nothing: the outcome can reach the caller just through the listener.
  void del_chatroom_status(const std::string& room_id,
                           const KeshCloud::CChatroomStatusRequest& entry,
                           const KeshCloud::CChatroomStatusNotice& notice,
                           KeshCloud::PublishAckListener* listener) override;
  // The three status reads differ in scope: one key into a string, a list of keys into pairs, or
  // the whole room into pairs. None takes a listener, so the answer has to be in out by the time
  // the call returns.
  bool get_chatroom_status_k(const std::string& room_id, const std::string& key,
                             std::string* out) override;
  bool get_chatroom_status(const std::string& room_id, const std::vector<std::string>& keys,
                           CChatroomStatusPairs* out) override;
  bool get_chatroom_status_all(const std::string& room_id, CChatroomStatusPairs* out) override;
  bool load_discussion_info(const std::string& discussion_id,
                            KeshCloud::CDiscussionRecord* out) override;
  // The listener counterpart of load_discussion_info, which fills its record before returning.
  void discussion_info(const std::string& discussion_id,
                       KeshCloud::DiscussionInfoListener* listener) override;
  void create_invite(const std::string& name, const KeshCloud::CIdNameEntry* ids, int count,
                     KeshCloud::CreateDiscussionListener* listener) override;
  void add_member(const std::string& discussion_id, const KeshCloud::CIdNameEntry* ids, int count,
                  KeshCloud::PublishAckListener* listener) override;
  // Removes one user per call, while add_member takes an array. Removing three members means three
  // calls, each with its own acknowledgement to handle.
  void rm_member(const std::string& discussion_id, const std::string& user_id,
                 KeshCloud::PublishAckListener* listener) override;
  void quit_discussion(const std::string& discussion_id,
                       KeshCloud::PublishAckListener* listener) override;
  void rename_discussion(const std::string& discussion_id, const std::string& name,
                         KeshCloud::PublishAckListener* listener) override;
  void set_invite_status(const std::string& discussion_id, int32_t closed,
                         KeshCloud::PublishAckListener* listener) override;
  void sync_group(const KeshCloud::CIdNameEntry* groups, int count,
                  KeshCloud::PublishAckListener* listener) override;
  void join_group(const KeshCloud::CIdNameEntry& group,
                  KeshCloud::PublishAckListener* listener) override;
  void quit_group(const std::string& group_id, KeshCloud::PublishAckListener* listener) override;
  // Black list, notification status and quiet hours.
  void add_blacklist(const std::string& user_id, KeshCloud::PublishAckListener* listener) override;
  void rm_from_blacklist(const std::string& user_id,
                         KeshCloud::PublishAckListener* listener) override;
  void blacklist_status(const std::string& user_id, KeshCloud::BizAckListener* listener) override;
  void black_list(KeshCloud::BlacklistInfoListener* listener) override;
  void set_block_push(const std::string& target_id, int32_t category, bool block,
                      KeshCloud::BizAckListener* listener) override;
  // Reads like a command but carries no value to set, so the listener is what brings back the
  // answer. set_block_push is the one with the block flag.
  void block_push(const std::string& target_id, int32_t category,
                  KeshCloud::BizAckListener* listener) override;
  bool block_conv_list(const CConversationEntry* types, int count,
                       std::vector<KeshCloud::CConversationInfo>* out) override;
  // std::nullopt means that no start time was given, while an empty string still counts as a
  // value. A plain std::string converts to the optional, so callers cannot send the absent case by
  // accident.
  void add_push_setting(const std::optional<std::string>& start_time, int32_t minutes,
                        KeshCloud::PublishAckListener* listener) override;
  void rm_push_setting(KeshCloud::PublishAckListener* listener) override;
  void push_setting(KeshCloud::PushSettingListener* listener) override;
  void userinfo(const std::string& user_id, KeshCloud::UserInfoListener* listener) override;
  bool update_receipt(const std::string& target_id, int32_t category, int64_t time) override;
  bool update_receipt_info(const std::string& uid, const std::string& info) override;
  bool set_deletetime(int64_t id, int64_t time) override;
  bool create_enc_info(const std::string& target_id,
                       const KeshCloud::CEncryptedChatInfo& info) override;
  bool get_enc_info(const std::string& target_id, KeshCloud::CEncryptedChatInfo* out) override;
  // Same parameters as create_enc_info, so mixing up creating and setting compiles.
  bool set_enc_info(const std::string& target_id,
                    const KeshCloud::CEncryptedChatInfo& info) override;
  bool remove_enc(const std::string& target_id) override;
  // Takes no target, so it cannot be narrowed to one chat; remove_enc does that.
  bool clear_enc() override;
  bool get_enc(std::vector<KeshCloud::CEncryptedChatInfo>* out) override;
  // target_id comes after the content and the id here, not first as in send_msg. push_text can be
  // null, as there.
  void recall_msg(const std::string& object_name, const std::string& content, const char* push_text,
                  int64_t id, const std::string& target_id, int32_t category,
                  KeshCloud::PublishAckListener* listener) override;
  // Messages are named by CMessageUidEntry records, not by the 64-bit ids that rm_msg takes, so
  // the two lists are not interchangeable.
  void del_remote_msg(const std::string& target_id, int32_t category,
                      const std::vector<KeshCloud::CMessageUidEntry>& entries,
                      KeshCloud::PublishAckListener* listener, bool delete_locally) override;

  void get_status(const std::string& user_id, KeshCloud::TokenListener* listener) override;
  void set_status(int status, KeshCloud::BizAckListener* listener) override;
  void get_authtoken(const std::string& request, KeshCloud::TokenListener* listener) override;
  void set_push_setting(int key, const std::string& value,
                        KeshCloud::PushSettingListener* listener) override;
  void set_offline_msg_setting(const std::string& value,
                               KeshCloud::UserSettingListener* listener) override;
  // Remote history, device and usage records.
  int remote_his_msg(const std::string& target_id, int32_t category, int64_t record_time,
                     int32_t count, KeshCloud::HistoryMessageListener* listener, int32_t order,
                     int32_t include_stored) override;
  // Like remote_his_msg, this has both an int result and a listener, so a caller has two places to
  // look for the outcome. clear_his_msg_by_time takes the same first three arguments but answers
  // with a bool alone.
  int clean_his_msg(const std::string& target_id, int32_t category, int64_t record_time,
                    KeshCloud::BizAckListener* listener) override;
  bool clear_his_msg_by_time(const std::string& target_id, int32_t category,
                             int64_t time) override;
  int32_t msg_cnt(const std::string& target_id, int32_t category) override;
  // Five strings in a row: nothing but the order tells manufacturer, model, system version,
  // network and carrier apart.
  void set_devinfo(const std::string& manufacturer, const std::string& model,
                   const std::string& os_version, const std::string& network,
                   const std::string& carrier) override;
  void set_voipToken(const std::string& token, KeshCloud::TokenListener* listener) override;
  // channel_id is a const char*, so it can be null where extra can be no less than an empty
  // string.
  void get_voipK(int32_t media_type, const char* channel_id, const std::string& extra,
                 KeshCloud::TokenListener* listener) override;
  // Public services.
  void sub_account(const std::string& account_id, int32_t category, int32_t subscribe,
                   KeshCloud::PublishAckListener* listener) override;
  void search_account(const std::string& key, int32_t search_type, int32_t business_type,
                      KeshCloud::AccountListener* listener) override;
  // Returns the record directly through out. userinfo, one letter shorter, takes no category and
  // answers through a listener.
  bool userinfos(const std::string& id, int32_t category,
                 KeshCloud::CUserInfoRecord* out) override;
  bool load_account(std::vector<KeshCloud::CPublicServiceInfo>* out) override;
  void file_token(int32_t file_type, KeshCloud::TokenListener* listener) override;
  void file_url(int32_t file_type, const std::string& key, const std::string& name,
                KeshCloud::TokenListener* listener) override;
  // Call rooms.
  void join_rtcroom_datas(const std::string& room_id, KeshCloud::RTCDatasListener* listener,
                          int32_t room_type, int32_t live_type) override;
  void exit_rtcroom(const std::string& room_id, KeshCloud::PublishAckListener* listener) override;
  void get_rtcusers(const std::string& room_id, int32_t order,
                    KeshCloud::RTCDatasListener* listener) override;
  // Matches get_rtcusers in parameters and listener type, so the compiler accepts one in place of
  // the other.
  void get_rtcuser_datas(const std::string& room_id, int32_t order,
                         KeshCloud::RTCDatasListener* listener) override;
  void send_rtcping(const std::string& room_id, KeshCloud::PublishAckListener* listener) override;
  void rtc_put_i_datas(const std::string& room_id, int32_t data_type, const std::string& key,
                       const std::string& value, const std::string& notice_name,
                       const std::string& notice_content,
                       KeshCloud::PublishAckListener* listener) override;
  // Differs from rtc_put_i_datas in name alone. Key, value and the two notice strings are also
  // adjacent, so neither a wrong method nor a wrong order is caught at compile time.
  void rtc_put_o_datas(const std::string& room_id, int32_t data_type, const std::string& key,
                       const std::string& value, const std::string& notice_name,
                       const std::string& notice_content,
                       KeshCloud::PublishAckListener* listener) override;
  void rtc_del_i_datas(const std::string& room_id, int32_t data_type,
                       const KeshCloud::CIdNameEntry* keys, int count,
                       const std::string& notice_name, const std::string& notice_content,
                       KeshCloud::PublishAckListener* listener) override;
  // Deletes an array of keys in one call, with one notice for the whole array, while the put calls
  // above take a single key and value.
  void rtc_del_o_datas(const std::string& room_id, int32_t data_type,
                       const KeshCloud::CIdNameEntry* keys, int count,
                       const std::string& notice_name, const std::string& notice_content,
                       KeshCloud::PublishAckListener* listener) override;
  // Answers through RTCDataListListener, a different type from the RTCDatasListener used by the
  // room and user queries; the names are easily confused.
  void rtc_get_i_datas(const std::string& room_id, int32_t data_type,
                       const KeshCloud::CIdNameEntry* keys, int count,
                       KeshCloud::RTCDataListListener* listener) override;
  void rtc_get_o_datas(const std::string& room_id, int32_t data_type,
                       const KeshCloud::CIdNameEntry* keys, int count,
                       KeshCloud::RTCDataListListener* listener) override;
  void rtc_token(const std::string& room_id, KeshCloud::TokenListener* listener, int32_t room_type,
                 int32_t live_type) override;
  // The optional keeps an absent state apart from an empty one, so test has_value() before reading
  // it.
  void rtc_user_state(const std::string& room_id, const std::optional<std::string>& state,
                      KeshCloud::PublishAckListener* listener) override;
  // A vector of pairs keeps order and duplicates, unlike a map: {"a","1"} followed by {"a","2"}
  // arrives as two entries. One notice name and content cover the whole batch.
  void rtc_set_user_data(const std::string& room_id, int32_t data_type,
                         const std::vector<std::pair<std::string, std::string>>& data,
                         const std::string& notice_name, const std::string& notice_content,
                         KeshCloud::PublishAckListener* listener) override;
  void rtc_get_user_data(const std::string& room_id, const std::vector<std::string>& user_ids,
                         KeshCloud::RTCDatasListener* listener) override;
  // Takes no argument, so the mode cannot be switched back through this call.
  int use_rtconly() override;
 private:
  // Sole owner of the engine it points to. ownEngine() lends out the raw pointer, which must not
  // be deleted or used after this object is gone. Constness does not reach through it: a const
  // KSRealEngine still gives a modifiable CClient.
  std::unique_ptr<KeshCloud::CClient> own_;  // null: the default engine
};
