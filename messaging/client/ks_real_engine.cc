/*
 * Forwards the client's engine calls to the free functions of the KeshCloud namespace. Past the
 * constructors and destructor, a method first opens a CEngineScope on own_ and then calls the
 * function, turning strings into C strings and some vectors into pointer and count. Results come
 * back as return values, through out pointers, or later through listeners, which are handed on as
 * raw pointers and not kept here. Two groups differ: rm_conv works on the client's store directly,
 * and a few commands are answered on the spot with kCodeClientUninitialized.
 */
#include "messaging/client/ks_real_engine.h"

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_remote.h"
#include "messaging/engine/core/engine_rtc.h"
#include "messaging/engine/core/engine_services.h"
#include "messaging/engine/core/engine_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/protocol_log.h"

namespace {

// The command is not part of this engine: the caller hears the missing-client code once.
void NotCarried(const char* tag) {
  // Only the log line is written here. Each caller answers its own listener, because the listener
  // types differ in their callbacks. The tag goes between the separators, so "set_status" gives
  // "P-reason-C;;;set_status;;;command not carried by the engine".
  KeshCloud::ProtocolLog("P-reason-C;;;%s;;;command not carried by the engine", tag);
}

}  // namespace

// Leaves own_ null. The scopes then receive a null pointer, and rm_conv falls back to the shared
// CClient::GetInstance().
KSRealEngine::KSRealEngine() = default;
// Takes over the client, which then lives as long as this object. A null pointer is accepted and
// gives the same state as the default constructor.
KSRealEngine::KSRealEngine(std::unique_ptr<KeshCloud::CClient> own) : own_(std::move(own)) {}
// Defined here, where client.h has made CClient a complete type, as unique_ptr needs that to
// delete it. An owned client is destroyed with this object; the shared one is not touched.
KSRealEngine::~KSRealEngine() = default;

// The engine's init returns a pointer, and callers get only whether it was non-null. The last
// argument of the engine function is fixed to nullptr and cannot be set through this class.
bool KSRealEngine::init(const std::string& app_key, const std::string& app_name,
                        const std::string& device_id, const std::string& storage_root) {
  // The scope must be a named variable. An unnamed temporary would be destroyed at its own
  // semicolon, before the engine call on the next line runs. The same holds for the scope in the
  // methods below.
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::init(app_key.c_str(), app_name.c_str(), device_id.c_str(), storage_root.c_str(),
                         nullptr) != nullptr;
}

void KSRealEngine::app_terminate(int reason) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::app_terminate(reason);
}
// The id travels as a C string, as do most strings in this class, so text with a zero byte inside
// would arrive cut at that byte.
void KSRealEngine::set_deviceid(const std::string& id) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_deviceid(id.c_str());
}
void KSRealEngine::env_notify(int code) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::env_notify(code);
}
void KSRealEngine::set_environment(int flag) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_environment(flag);
}
// The return value is computed before the local scope object is destroyed, so the engine call
// still runs inside the scope. This is why the value can be returned directly here and in the
// other reading methods.
int64_t KSRealEngine::deltatime() {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::deltatime();
}

// Returns nothing: the outcome of the attempt is for the listener. Servers go over in the order of
// the vector, so the caller decides the order before calling.
void KSRealEngine::connect(const std::string& token,
                           const std::vector<KeshCloud::collectionEntry>& servers,
                           const std::string& user_id, KeshCloud::ConnectAckListener* listener,
                           const std::string& version, const KeshCloud::CConnectOptions& options) {
  KeshCloud::CEngineScope bound(own_.get());
  // The vector becomes a pointer and an int count. With two servers the engine gets the first
  // element's address and 2; with an empty vector it gets 0 and a pointer that must not be read.
  KeshCloud::connect(token.c_str(), servers.data(), static_cast<int>(servers.size()),
                     user_id.c_str(), listener, version.c_str(), options);
}

void KSRealEngine::disconnect(int reason) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::disconnect(reason);
}

// This setter and the five after it store nothing in this object and do not delete the listener.
// Whoever installs one has to settle its lifetime with the engine, not with this class.
void KSRealEngine::set_msg_listener(KeshCloud::MessageListener* l) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_msg_listener(l);
}
void KSRealEngine::set_filter_listener(KeshCloud::FilterListener* l) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_filter_listener(l);
}
void KSRealEngine::set_exception_listener(KeshCloud::ExceptionListener* l) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_exception_listener(l);
}
void KSRealEngine::set_collection_listener(KeshCloud::ConnectionCollectionListener* l) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_collection_listener(l);
}
// The spelling "staus" is shared with the engine function, so a rename here has to be matched by
// the interface and leaves the call below as it is.
void KSRealEngine::set_chatroom_staus_listener(KeshCloud::StatusNotificationListener* l) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_chatroom_staus_listener(l);
}
void KSRealEngine::set_rtlog_listener(KeshCloud::RealTimeLogListener* l) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_rtlog_listener(l);
}

// The engine's int is returned unchanged. It is not turned into a bool, so callers must compare it
// with the engine's codes and not test it as true or false.
int KSRealEngine::reg_msg(const std::string& object_name, int32_t flags) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::reg_msg(object_name.c_str(), flags);
}
// The array carries no length of its own, so count must not exceed the number of entries. reg_del
// takes the same types, and only the function called tells the two registrations apart.
void KSRealEngine::reg_cmd(const KeshCloud::CIdNameEntry* entries, int count) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::reg_cmd(entries, count);
}
void KSRealEngine::reg_del(const KeshCloud::CIdNameEntry* entries, int count) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::reg_del(entries, count);
}

// Looks a message up by its numeric id, while msg_uid does so by its text uid. The bool is the
// engine's own result and should be checked before out is used.
bool KSRealEngine::msg_id(int64_t id, KeshCloud::CMessageInfo* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::msg_id(id, out);
}
bool KSRealEngine::msg_uid(const std::string& uid, KeshCloud::CMessageInfo* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::msg_uid(uid.c_str(), out);
}
// Returns the time itself with no separate success flag, unlike the lookups above that fill an out
// pointer.
int64_t KSRealEngine::sendtime_id(int64_t id) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::sendtime_id(id);
}
// The reading half of the push settings. KSPushProfile::getPushSetting calls it and treats both
// false and an empty text as nothing stored, so a caller that needs to tell these apart has to
// call this method itself.
bool KSRealEngine::push_setting_local(int key, std::string* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::push_setting_local(key, out);
}
bool KSRealEngine::offline_message_duration(std::string* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::offline_message_duration(out);
}

// push_text stays a plain pointer, so a caller can pass null and have it reach the engine as null,
// distinct from "". push_data is a string and arrives as a non-null pointer even when empty. The
// outcome goes to the listener.
void KSRealEngine::send_msg(const std::string& target_id, int32_t category, int32_t transfer_type,
                            const std::string& object_name, const std::string& content,
                            const char* push_text, const std::string& push_data, int64_t row_id,
                            const KeshCloud::CIdNameEntry* recipients, int32_t count,
                            KeshCloud::PublishAckListener* listener, int32_t options) {
  KeshCloud::CEngineScope bound(own_.get());
  // recipients and count describe one array and must agree. The pointer is passed on as it is, so
  // a null recipients needs a count of 0.
  KeshCloud::send_msg(target_id.c_str(), category, transfer_type, object_name.c_str(),
                      content.c_str(), push_text, push_data.c_str(), row_id, recipients, count,
                      listener, options);
}
// Hands back the engine's 64-bit result instead of a bool. received_status and sent_status are
// neighbouring int32_t arguments, so exchanging them would still compile.
int64_t KSRealEngine::save_msg(const std::string& target_id, int32_t category,
                               const std::string& object_name, const std::string& sender_id,
                               const std::string& content, bool incoming, int32_t received_status,
                               int32_t sent_status, int64_t sent_time,
                               const std::string& search_words, bool not_counted,
                               const std::string& uid) {
  KeshCloud::CEngineScope bound(own_.get());
  // search_words and uid are passed as C strings; a caller without either supplies "", which
  // reaches the engine as an empty text and not as null.
  return KeshCloud::save_msg(target_id.c_str(), category, object_name.c_str(), sender_id.c_str(),
                             content.c_str(), incoming, received_status, sent_status, sent_time,
                             search_words.c_str(), not_counted, uid.c_str());
}
// Removes by an array of numeric ids; count is the number of ids, so removing one message means
// the address of its id and 1.
bool KSRealEngine::rm_msg(const int64_t* ids, int count) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::rm_msg(ids, count);
}
bool KSRealEngine::clear_msgs(const std::string& target_id, int32_t category, bool compact) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::clear_msgs(target_id.c_str(), category, compact);
}
// Replaces nothing in the text on its way: it goes to the engine as given, up to its terminating
// zero.
bool KSRealEngine::set_extra(int64_t id, const std::string& text) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::set_extra(id, text.c_str());
}
// read_status and send_status both write, despite names that read like getters: each takes the new
// status as an argument and returns whether the engine accepted it.
bool KSRealEngine::read_status(int64_t id, int32_t status) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::read_status(id, status);
}
bool KSRealEngine::send_status(int64_t id, int32_t status) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::send_status(id, status);
}
// The content comes before the object name, the reverse of save_msg and send_msg. Both are
// strings, so a swapped call would compile and pass each text in the other's place.
bool KSRealEngine::set_content(int64_t id, const std::string& content,
                               const std::string& object_name) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::set_content(id, content.c_str(), object_name.c_str());
}
// Pages from a message id and takes a single object name. his_msg_by_time starts from a time
// instead and accepts a list of names. In both, older comes after the out pointer.
bool KSRealEngine::his_msg(const std::string& target_id, int32_t category,
                           const std::string& object_name, int64_t base_id, int count,
                           std::vector<KeshCloud::CMessageInfo>* out, bool older) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::his_msg(target_id.c_str(), category, object_name.c_str(), base_id, count, out,
                            older);
}
// The list of object names goes over as a vector, so no conversion is made and an empty list
// reaches the engine as an empty list.
bool KSRealEngine::his_msg_by_time(const std::string& target_id, int32_t category,
                                   const std::vector<std::string>& object_names, int64_t time,
                                   int count, std::vector<KeshCloud::CMessageInfo>* out,
                                   bool older) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::his_msg_by_time(target_id.c_str(), category, object_names, time, count, out,
                                    older);
}
// before and after are two separate counts around the given time, both plain ints. A call with 5
// and 10 passes 5 as before and 10 as after; nothing here checks either.
bool KSRealEngine::get_match_msg(const std::string& target_id, int32_t category, int64_t time,
                                 int before, int after, std::vector<KeshCloud::CMessageInfo>* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::get_match_msg(target_id.c_str(), category, time, before, after, out);
}
// Search and mentions.
bool KSRealEngine::search_msg(const std::string& target_id, int32_t category,
                              const std::string& keyword, int count, int64_t time,
                              std::vector<KeshCloud::CMessageInfo>* out) {
  // Takes count and then time, while search_msg_by_sender below takes time and then count.
  // Integers convert silently between the two types, so arguments copied from one call to the
  // other compile in the wrong order.
  KeshCloud::CEngineScope bound(own_.get());
  // The trailing nullptr fills a last parameter of the engine function that this class does not
  // offer to its callers.
  return KeshCloud::search_msg(target_id.c_str(), category, keyword.c_str(), count, time, out,
                               nullptr);
}
bool KSRealEngine::search_msg_by_sender(const std::string& target_id, int32_t category,
                                        const std::string& sender_id, int64_t time, int count,
                                        std::vector<KeshCloud::CMessageInfo>* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::search_msg_by_sender(target_id.c_str(), category, sender_id.c_str(), time,
                                         count, out);
}
// Returns conversations and not messages. No target is given, so the search is narrowed by the two
// lists: conversation types and object names.
bool KSRealEngine::search_conv(const std::string& keyword, const std::vector<int32_t>& types,
                               const std::vector<std::string>& object_names,
                               std::vector<KeshCloud::CConversationInfo>* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::search_conv(keyword.c_str(), types, object_names, out);
}
// Fills a list of messages, while msg_first_unread below fills a single one. Both are limited to
// one conversation, named by target id and category together.
bool KSRealEngine::unread_mention_msg(const std::string& target_id, int32_t category,
                                      std::vector<KeshCloud::CMessageInfo>* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::unread_mention_msg(target_id.c_str(), category, out);
}
bool KSRealEngine::msg_first_unread(const std::string& target_id, int32_t category,
                                    KeshCloud::CMessageInfo* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::msg_first_unread(target_id.c_str(), category, out);
}
// types is an array of count entries, not a single entry. Callers must keep it alive for the
// length of the call; this method makes no copy.
bool KSRealEngine::conv_list(const CConversationEntry* types, int count,
                             std::vector<KeshCloud::CConversationInfo>* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::conv_list(types, count, out);
}
// Two different numbers meet here: count is the length of types and limit is a separate value.
// With three types and a limit of 20 the engine receives types, 3, the time and 20, in that order.
bool KSRealEngine::conv_list_by_time(const CConversationEntry* types, int count, int64_t time,
                                     int limit, std::vector<KeshCloud::CConversationInfo>* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::conv_list_by_time(types, count, time, limit, out);
}
bool KSRealEngine::top_conv_list(const CConversationEntry* types, int count,
                                 std::vector<KeshCloud::CConversationInfo>* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::top_conv_list(types, count, out);
}
// Fetches one conversation into out. The category is needed as well as the id, as the other calls
// on a single conversation also show.
bool KSRealEngine::conv(const std::string& target_id, int32_t category,
                        KeshCloud::CConversationInfo* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::conv(target_id.c_str(), category, out);
}
// Does its own argument check, because the call does not pass through an engine function of the
// flat interface. An empty id is refused, and so is one longer than kMaxIdLength bytes; an id of
// exactly that length is accepted.
bool KSRealEngine::rm_conv(const std::string& target_id, int32_t category) {
  KeshCloud::CEngineScope bound(own_.get());
  // The flat interface has no removal of its own; this engine's store does it.
  if (target_id.empty() || target_id.size() > KeshCloud::kMaxIdLength) return false;
  // Chooses between the owned client and the shared one explicitly. The store is reached through a
  // client object here, so the scope opened above does not select it. Skipping the test would
  // dereference a null own_ in a default-constructed object.
  KeshCloud::CClient& client = own_ ? *own_ : KeshCloud::CClient::GetInstance();
  // The id goes over as the whole std::string, without the C string step used in the other
  // methods.
  return client.Store().RemoveConversation(target_id, category);
}
// Takes conversation types and a count, so it is not the plural of rm_conv, which names one
// conversation by id.
bool KSRealEngine::clear_conv(const CConversationEntry* types, int count) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::clear_conv(types, count);
}
// top is an int32_t and create a bool. They sit next to each other and convert into one another
// silently, so the order matters.
bool KSRealEngine::set_totop(const std::string& target_id, int32_t category, int32_t top,
                             bool create) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::set_totop(target_id.c_str(), category, top, create);
}
// Has no category parameter, unlike the other updates of a conversation; the target id alone is
// given to the engine.
bool KSRealEngine::update_conv_title(const std::string& target_id, const std::string& title) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::update_conv_title(target_id.c_str(), title.c_str());
}
// Answers at once with a bool and takes no listener. rm_member is the variant that reports through
// a listener. The discussion id comes first in both.
bool KSRealEngine::rm_member_local(const std::string& discussion_id, const std::string& user_id) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::rm_member_local(discussion_id.c_str(), user_id.c_str());
}
bool KSRealEngine::msg_draft(const std::string& target_id, int32_t category, std::string* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::msg_draft(target_id.c_str(), category, out);
}
// The counterpart of msg_draft, using the same target id and category. An empty draft is passed on
// as "" and gets no special treatment here.
bool KSRealEngine::set_msg_draft(const std::string& target_id, int32_t category,
                                 const std::string& draft) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::set_msg_draft(target_id.c_str(), category, draft.c_str());
}
// Works on one conversation without a time. clear_unread_receipt takes the same pair plus a time,
// which is handed on unchanged.
bool KSRealEngine::clear_unread(const std::string& target_id, int32_t category) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::clear_unread(target_id.c_str(), category);
}
bool KSRealEngine::clear_unread_receipt(const std::string& target_id, int32_t category,
                                        int64_t time) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::clear_unread_receipt(target_id.c_str(), category, time);
}
// The counters from here to DND_unread return the number directly. There is no success flag beside
// it, so a failure could only show in the number itself.
int32_t KSRealEngine::total_unread() {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::total_unread();
}
int32_t KSRealEngine::unread(const std::string& target_id, int32_t category) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::unread(target_id.c_str(), category);
}
// blocked is a flag for the engine function and not a count. DND_unread takes the same array and
// count but has no such flag.
int32_t KSRealEngine::cate_unread(const CConversationEntry* types, int count, bool blocked) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::cate_unread(types, count, blocked);
}
int32_t KSRealEngine::DND_unread(const CConversationEntry* entries, int count) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::DND_unread(entries, count);
}
// Writes two sums through pointers of the same type, unread first and mentions second. Exchanging
// them compiles, and the caller would then read each number as the other.
bool KSRealEngine::unread_mention(const CConversationEntry* types, int count, int32_t* unread_sum,
                                  int32_t* mention_sum) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::unread_mention(types, count, unread_sum, mention_sum);
}
// Answers through a listener. userinfos, one letter longer, fills a record directly and returns a
// bool, so the two are not interchangeable.
void KSRealEngine::userinfo(const std::string& user_id, KeshCloud::UserInfoListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::userinfo(user_id.c_str(), listener);
}

// Chat rooms.
void KSRealEngine::join_chrm(const std::string& room_id, int32_t count, int32_t category,
                             KeshCloud::PublishAckListener* listener, int32_t resume) {
  // join_exist_chrm takes exactly the same arguments, so the choice between the two calls is made
  // only by the method name. count, category and resume are all int32_t, with the listener
  // standing between the last two.
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::join_chrm(room_id.c_str(), count, category, listener, resume);
}
void KSRealEngine::join_exist_chrm(const std::string& room_id, int32_t count, int32_t category,
                                   KeshCloud::PublishAckListener* listener, int32_t resume) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::join_exist_chrm(room_id.c_str(), count, category, listener, resume);
}
// Needs the category besides the room id, like the joins. The result is reported to the listener.
void KSRealEngine::quit_chrm(const std::string& room_id, int32_t category,
                             KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::quit_chrm(room_id.c_str(), category, listener);
}
// order follows count here and in chrm_his_msg, where a 64-bit record time comes before both.
void KSRealEngine::qry_chrminfo(const std::string& room_id, int32_t count, int32_t order,
                                KeshCloud::ChatroomInfoListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::qry_chrminfo(room_id.c_str(), count, order, listener);
}
void KSRealEngine::chrm_his_msg(const std::string& room_id, int64_t record_time, int32_t count,
                                int32_t order, KeshCloud::HistoryMessageListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::chrm_his_msg(room_id.c_str(), record_time, count, order, listener);
}
// entry and notice are references, so both are required; a caller with nothing to announce still
// has to pass a notice object. del_chatroom_status has the same parameter list and differs only in
// the engine function it calls.
void KSRealEngine::set_chatroom_status(const std::string& room_id,
                                       const KeshCloud::CChatroomStatusRequest& entry,
                                       const KeshCloud::CChatroomStatusNotice& notice,
                                       KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_chatroom_status(room_id.c_str(), entry, notice, listener);
}
void KSRealEngine::del_chatroom_status(const std::string& room_id,
                                       const KeshCloud::CChatroomStatusRequest& entry,
                                       const KeshCloud::CChatroomStatusNotice& notice,
                                       KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::del_chatroom_status(room_id.c_str(), entry, notice, listener);
}
// Reads the value of one key into a string. get_chatroom_status takes a list of keys and fills
// pairs, and get_chatroom_status_all takes no keys at all.
bool KSRealEngine::get_chatroom_status_k(const std::string& room_id, const std::string& key,
                                         std::string* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::get_chatroom_status_k(room_id.c_str(), key.c_str(), out);
}
// An empty key list is not turned into a request for everything; it goes to the engine as an empty
// list.
bool KSRealEngine::get_chatroom_status(const std::string& room_id,
                                       const std::vector<std::string>& keys,
                                       CChatroomStatusPairs* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::get_chatroom_status(room_id.c_str(), keys, out);
}
bool KSRealEngine::get_chatroom_status_all(const std::string& room_id,
                                           CChatroomStatusPairs* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::get_chatroom_status_all(room_id.c_str(), out);
}

// Fills a record and returns a bool at once. discussion_info takes the same id but delivers
// through a listener.
bool KSRealEngine::load_discussion_info(const std::string& discussion_id,
                                        KeshCloud::CDiscussionRecord* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::load_discussion_info(discussion_id.c_str(), out);
}
void KSRealEngine::discussion_info(const std::string& discussion_id,
                                   KeshCloud::DiscussionInfoListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::discussion_info(discussion_id.c_str(), listener);
}
// Starts from a name, since there is no discussion id yet. It has a listener type of its own,
// whereas the later changes to a discussion use PublishAckListener.
void KSRealEngine::create_invite(const std::string& name, const KeshCloud::CIdNameEntry* ids,
                                 int count, KeshCloud::CreateDiscussionListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::create_invite(name.c_str(), ids, count, listener);
}
// Adds several members in one call through an array and count. rm_member takes a single user id,
// so removing three members takes three calls, each with its own listener argument.
void KSRealEngine::add_member(const std::string& discussion_id, const KeshCloud::CIdNameEntry* ids,
                              int count, KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::add_member(discussion_id.c_str(), ids, count, listener);
}
void KSRealEngine::rm_member(const std::string& discussion_id, const std::string& user_id,
                             KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rm_member(discussion_id.c_str(), user_id.c_str(), listener);
}
void KSRealEngine::quit_discussion(const std::string& discussion_id,
                                   KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::quit_discussion(discussion_id.c_str(), listener);
}
// The id comes first and the new name second. Both are strings, so the compiler does not notice an
// exchange.
void KSRealEngine::rename_discussion(const std::string& discussion_id, const std::string& name,
                                     KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rename_discussion(discussion_id.c_str(), name.c_str(), listener);
}
// closed is an int32_t and not a bool; its value is passed on without being reduced to 0 or 1.
void KSRealEngine::set_invite_status(const std::string& discussion_id, int32_t closed,
                                     KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_invite_status(discussion_id.c_str(), closed, listener);
}
// Takes an array of groups with its count, while join_group takes exactly one entry and quit_group
// needs only an id.
void KSRealEngine::sync_group(const KeshCloud::CIdNameEntry* groups, int count,
                              KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::sync_group(groups, count, listener);
}
void KSRealEngine::join_group(const KeshCloud::CIdNameEntry& group,
                              KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  // The engine function wants a pointer, so the address of the caller's object is passed. Taking a
  // reference in this method rules out a null group; the object has to stay alive during the call.
  KeshCloud::join_group(&group, listener);
}
void KSRealEngine::quit_group(const std::string& group_id,
                              KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::quit_group(group_id.c_str(), listener);
}

// Black list, notification status and quiet hours.
void KSRealEngine::add_blacklist(const std::string& user_id,
                                 KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::add_blacklist(user_id.c_str(), listener);
}
void KSRealEngine::rm_from_blacklist(const std::string& user_id,
                                     KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rm_from_blacklist(user_id.c_str(), listener);
}
// Uses a BizAckListener, whose OnComplete carries a number beside the code, as set_status shows.
// Adding and removing use PublishAckListener instead.
void KSRealEngine::blacklist_status(const std::string& user_id,
                                    KeshCloud::BizAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::blacklist_status(user_id.c_str(), listener);
}
void KSRealEngine::black_list(KeshCloud::BlacklistInfoListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::black_list(listener);
}
void KSRealEngine::set_block_push(const std::string& target_id, int32_t category, bool block,
                                  KeshCloud::BizAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  // The engine function takes the flag as a number: true is sent as 1 and false as 0. Reading it
  // back is block_push, which has no flag argument.
  KeshCloud::set_block_push(target_id.c_str(), category, block ? 1 : 0, listener);
}
void KSRealEngine::block_push(const std::string& target_id, int32_t category,
                              KeshCloud::BizAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::block_push(target_id.c_str(), category, listener);
}
// Fills a list at once with no listener, in the same form as conv_list and top_conv_list.
bool KSRealEngine::block_conv_list(const CConversationEntry* types, int count,
                                   std::vector<KeshCloud::CConversationInfo>* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::block_conv_list(types, count, out);
}
void KSRealEngine::add_push_setting(const std::optional<std::string>& start_time, int32_t minutes,
                                    KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  // An absent start time becomes a null pointer, while a present but empty one stays "". The
  // pointer belongs to the caller's optional, which outlives the call because it is taken by
  // reference.
  KeshCloud::add_push_setting(start_time ? start_time->c_str() : nullptr, minutes, listener);
}
void KSRealEngine::rm_push_setting(KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rm_push_setting(listener);
}
// Not to be confused with its neighbours in name: push_setting asks through a listener,
// push_setting_local reads into a string at once, and set_push_setting is the one KSPushProfile
// uses for changes.
void KSRealEngine::push_setting(KeshCloud::PushSettingListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::push_setting(listener);
}

// Names the conversation and a time. update_receipt_info below works by message uid instead and
// takes its information as text.
bool KSRealEngine::update_receipt(const std::string& target_id, int32_t category, int64_t time) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::update_receipt(target_id.c_str(), category, time);
}
bool KSRealEngine::update_receipt_info(const std::string& uid, const std::string& info) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::update_receipt_info(uid.c_str(), info.c_str());
}
bool KSRealEngine::set_deletetime(int64_t id, int64_t time) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::set_deletetime(id, time);
}
// create_enc_info and set_enc_info take identical arguments, so a mix-up would compile. The info
// object is passed by reference and not copied in this method.
bool KSRealEngine::create_enc_info(const std::string& target_id,
                                   const KeshCloud::CEncryptedChatInfo& info) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::create_enc_info(target_id.c_str(), info);
}
bool KSRealEngine::get_enc_info(const std::string& target_id,
                                KeshCloud::CEncryptedChatInfo* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::get_enc_info(target_id.c_str(), out);
}
bool KSRealEngine::set_enc_info(const std::string& target_id,
                                const KeshCloud::CEncryptedChatInfo& info) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::set_enc_info(target_id.c_str(), info);
}
// Removes by target id. clear_enc takes no argument, so it cannot be limited to one target.
bool KSRealEngine::remove_enc(const std::string& target_id) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::remove_enc(target_id.c_str());
}
bool KSRealEngine::clear_enc() {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::clear_enc();
}
// Fills a list, whereas get_enc_info fills a single record for a given target.
bool KSRealEngine::get_enc(std::vector<KeshCloud::CEncryptedChatInfo>* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::get_enc(out);
}
// The target id and category come near the end here, after the content and the message id, unlike
// send_msg where they lead. push_text is a plain pointer and may be null, as in send_msg.
void KSRealEngine::recall_msg(const std::string& object_name, const std::string& content,
                              const char* push_text, int64_t id, const std::string& target_id,
                              int32_t category, KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::recall_msg(object_name.c_str(), content.c_str(), push_text, id, target_id.c_str(),
                        category, listener);
}
void KSRealEngine::del_remote_msg(const std::string& target_id, int32_t category,
                                  const std::vector<KeshCloud::CMessageUidEntry>& entries,
                                  KeshCloud::PublishAckListener* listener, bool delete_locally) {
  KeshCloud::CEngineScope bound(own_.get());
  // The vector is passed as pointer and count and belongs to the caller, so this method guarantees
  // it only until the call returns. delete_locally comes after the listener, at the very end.
  KeshCloud::del_remote_msg(target_id.c_str(), category, entries.data(),
                            static_cast<int>(entries.size()), listener, delete_locally);
}

// The argument is unnamed because it is not used. The listener is called before this method
// returns, on the calling thread, so a caller must be ready for the answer, and must not hold a
// lock the callback needs, before making the call.
void KSRealEngine::get_status(const std::string&, KeshCloud::TokenListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  NotCarried("get_status");
  if (listener != nullptr) listener->OnComplete(KeshCloud::kCodeClientUninitialized, "");
}
// Same immediate answer as get_status, but a BizAckListener takes a number as its second value, so
// 0 is passed where a TokenListener gets "".
void KSRealEngine::set_status(int, KeshCloud::BizAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  NotCarried("set_status");
  if (listener != nullptr) listener->OnComplete(KeshCloud::kCodeClientUninitialized, 0);
}
// Shares the listener type of get_status, so the tag in the log is what tells the two refusals
// apart.
void KSRealEngine::get_authtoken(const std::string&, KeshCloud::TokenListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  NotCarried("get_authtoken");
  if (listener != nullptr) listener->OnComplete(KeshCloud::kCodeClientUninitialized, "");
}
// KSPushProfile::setPushSetting ends here once its key check has passed. Key and value are both
// ignored, and the listener it created hears OnError before the call returns. For example, storing
// "en_us" under key 1 leads to the same answer as any other change.
void KSRealEngine::set_push_setting(int, const std::string&,
                                    KeshCloud::PushSettingListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  NotCarried("set_push_setting");
  // A PushSettingListener is told through OnError, which takes only the code. The null test lets
  // callers pass no listener and still get the log line.
  if (listener != nullptr) listener->OnError(KeshCloud::kCodeClientUninitialized);
}
// Reports through OnError like set_push_setting, though with a UserSettingListener.
// offline_message_duration, the reading method, does go to the engine.
void KSRealEngine::set_offline_msg_setting(const std::string&,
                                           KeshCloud::UserSettingListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  NotCarried("set_offline_msg_setting");
  if (listener != nullptr) listener->OnError(KeshCloud::kCodeClientUninitialized);
}

// Public services.
void KSRealEngine::sub_account(const std::string& account_id, int32_t category, int32_t subscribe,
                               KeshCloud::PublishAckListener* listener) {
  // subscribe is an int32_t handed over unchanged, so one method serves both directions and the
  // caller picks the number.
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::sub_account(account_id.c_str(), category, subscribe, listener);
}
// search_type and business_type are adjacent and of the same type; they must be given in this
// order. The accounts found are delivered to the listener, whereas load_account fills a vector
// directly.
void KSRealEngine::search_account(const std::string& key, int32_t search_type,
                                  int32_t business_type, KeshCloud::AccountListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::search_account(key.c_str(), search_type, business_type, listener);
}
bool KSRealEngine::userinfos(const std::string& id, int32_t category,
                             KeshCloud::CUserInfoRecord* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::userinfos(id.c_str(), category, out);
}
bool KSRealEngine::load_account(std::vector<KeshCloud::CPublicServiceInfo>* out) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::load_account(out);
}

// Has the same listener type as file_url, but only a file type as input; file_url also needs a key
// and a name, in that order.
void KSRealEngine::file_token(int32_t file_type, KeshCloud::TokenListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::file_token(file_type, listener);
}

void KSRealEngine::file_url(int32_t file_type, const std::string& key, const std::string& name,
                            KeshCloud::TokenListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::file_url(file_type, key.c_str(), name.c_str(), listener);
}

// Remote history, device and usage records.
int KSRealEngine::remote_his_msg(const std::string& target_id, int32_t category,
                                 int64_t record_time, int32_t count,
                                 KeshCloud::HistoryMessageListener* listener, int32_t order,
                                 int32_t include_stored) {
  // Has two ways of answering: the int returned at once and the listener. Both must be considered,
  // since the number is passed back without any interpretation here. The listener stands in the
  // middle, before order and include_stored.
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::remote_his_msg(target_id.c_str(), category, record_time, count, listener,
                                   order, include_stored);
}
// Takes a listener and returns an int. clear_his_msg_by_time has a similar name and the same
// target, category and time, but returns a bool and has no listener.
int KSRealEngine::clean_his_msg(const std::string& target_id, int32_t category,
                                int64_t record_time, KeshCloud::BizAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::clean_his_msg(target_id.c_str(), category, record_time, listener);
}
bool KSRealEngine::clear_his_msg_by_time(const std::string& target_id, int32_t category,
                                         int64_t time) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::clear_his_msg_by_time(target_id.c_str(), category, time);
}
// The count is returned directly for one conversation, with no flag to say whether the lookup
// worked.
int32_t KSRealEngine::msg_cnt(const std::string& target_id, int32_t category) {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::msg_cnt(target_id.c_str(), category);
}
// Five strings in a row, so the compiler cannot catch a wrong order: manufacturer, model, system
// version, network, carrier. An unknown one is given as "", since no null can be passed.
void KSRealEngine::set_devinfo(const std::string& manufacturer, const std::string& model,
                               const std::string& os_version, const std::string& network,
                               const std::string& carrier) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_devinfo(manufacturer.c_str(), model.c_str(), os_version.c_str(), network.c_str(),
                         carrier.c_str());
}
void KSRealEngine::set_voipToken(const std::string& token, KeshCloud::TokenListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::set_voipToken(token.c_str(), listener);
}
// channel_id is a plain pointer and reaches the engine as given, so null stays possible. extra is
// a string and is non-null even when empty.
void KSRealEngine::get_voipK(int32_t media_type, const char* channel_id, const std::string& extra,
                             KeshCloud::TokenListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::get_voipK(media_type, channel_id, extra.c_str(), listener);
}

// Call rooms.
void KSRealEngine::join_rtcroom_datas(const std::string& room_id,
                                      KeshCloud::RTCDatasListener* listener, int32_t room_type,
                                      int32_t live_type) {
  // The listener is the second argument, ahead of the room and live types. rtc_token below keeps
  // the same order.
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::join_rtcroom_datas(room_id.c_str(), listener, room_type, live_type);
}
void KSRealEngine::exit_rtcroom(const std::string& room_id,
                                KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::exit_rtcroom(room_id.c_str(), listener);
}
// get_rtcuser_datas has the same parameters and listener type, so only the method name decides
// which of the two requests is made.
void KSRealEngine::get_rtcusers(const std::string& room_id, int32_t order,
                                KeshCloud::RTCDatasListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::get_rtcusers(room_id.c_str(), order, listener);
}
void KSRealEngine::get_rtcuser_datas(const std::string& room_id, int32_t order,
                                     KeshCloud::RTCDatasListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::get_rtcuser_datas(room_id.c_str(), order, listener);
}
// Sends one ping for one room. Nothing in this class repeats it, so a caller that needs pings at
// intervals has to keep the timer itself.
void KSRealEngine::send_rtcping(const std::string& room_id,
                                KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::send_rtcping(room_id.c_str(), listener);
}
// Carries one key and one value, followed by the name and content of a notice. These are four
// neighbouring strings whose order is not checked. rtc_put_o_datas takes the same list and differs
// in the engine function.
void KSRealEngine::rtc_put_i_datas(const std::string& room_id, int32_t data_type,
                                   const std::string& key, const std::string& value,
                                   const std::string& notice_name,
                                   const std::string& notice_content,
                                   KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rtc_put_i_datas(room_id.c_str(), data_type, key.c_str(), value.c_str(),
                             notice_name.c_str(), notice_content.c_str(), listener);
}
void KSRealEngine::rtc_put_o_datas(const std::string& room_id, int32_t data_type,
                                   const std::string& key, const std::string& value,
                                   const std::string& notice_name,
                                   const std::string& notice_content,
                                   KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rtc_put_o_datas(room_id.c_str(), data_type, key.c_str(), value.c_str(),
                             notice_name.c_str(), notice_content.c_str(), listener);
}
// Deletes several keys in one call, as an array of CIdNameEntry with a count, while the put
// methods write one key at a time. The notice texts follow the keys and are passed as "" when a
// caller has none.
void KSRealEngine::rtc_del_i_datas(const std::string& room_id, int32_t data_type,
                                   const KeshCloud::CIdNameEntry* keys, int count,
                                   const std::string& notice_name,
                                   const std::string& notice_content,
                                   KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rtc_del_i_datas(room_id.c_str(), data_type, keys, count, notice_name.c_str(),
                             notice_content.c_str(), listener);
}
void KSRealEngine::rtc_del_o_datas(const std::string& room_id, int32_t data_type,
                                   const KeshCloud::CIdNameEntry* keys, int count,
                                   const std::string& notice_name,
                                   const std::string& notice_content,
                                   KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rtc_del_o_datas(room_id.c_str(), data_type, keys, count, notice_name.c_str(),
                             notice_content.c_str(), listener);
}
// Reading takes the same key array as deleting but no notice, and uses RTCDataListListener, a
// different type from the RTCDatasListener of the room and user queries.
void KSRealEngine::rtc_get_i_datas(const std::string& room_id, int32_t data_type,
                                   const KeshCloud::CIdNameEntry* keys, int count,
                                   KeshCloud::RTCDataListListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rtc_get_i_datas(room_id.c_str(), data_type, keys, count, listener);
}
void KSRealEngine::rtc_get_o_datas(const std::string& room_id, int32_t data_type,
                                   const KeshCloud::CIdNameEntry* keys, int count,
                                   KeshCloud::RTCDataListListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rtc_get_o_datas(room_id.c_str(), data_type, keys, count, listener);
}
// The answer comes to a TokenListener, the type that file_token and set_voipToken use as well.
void KSRealEngine::rtc_token(const std::string& room_id, KeshCloud::TokenListener* listener,
                             int32_t room_type, int32_t live_type) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rtc_token(room_id.c_str(), listener, room_type, live_type);
}
void KSRealEngine::rtc_user_state(const std::string& room_id,
                                  const std::optional<std::string>& state,
                                  KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  // An absent state is sent as a null pointer, so the engine can tell it from an empty text. The
  // add_push_setting method treats its start time the same way.
  KeshCloud::rtc_user_state(room_id.c_str(), state ? state->c_str() : nullptr, listener);
}
// Takes several pairs at once as a vector and hands it on whole, unlike the put methods with their
// single key and value. One notice covers the whole call.
void KSRealEngine::rtc_set_user_data(const std::string& room_id, int32_t data_type,
                                     const std::vector<std::pair<std::string, std::string>>& data,
                                     const std::string& notice_name,
                                     const std::string& notice_content,
                                     KeshCloud::PublishAckListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rtc_set_user_data(room_id.c_str(), data_type, data, notice_name.c_str(),
                               notice_content.c_str(), listener);
}
// Asks for several users in one request. The ids go over as a vector, so an empty list reaches the
// engine unchanged.
void KSRealEngine::rtc_get_user_data(const std::string& room_id,
                                     const std::vector<std::string>& user_ids,
                                     KeshCloud::RTCDatasListener* listener) {
  KeshCloud::CEngineScope bound(own_.get());
  KeshCloud::rtc_get_user_data(room_id.c_str(), user_ids, listener);
}
// Returns the engine's int as it is. There is no argument, so despite its name this method cannot
// choose a mode by a parameter.
int KSRealEngine::use_rtconly() {
  KeshCloud::CEngineScope bound(own_.get());
  return KeshCloud::use_rtconly();
}
