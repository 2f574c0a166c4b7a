// Chat rooms (conversation type 4): join, quit, member count and members, server history, and
// the room's key/value entries. Joins and quits keep the join cache that the rejoin after a
// reconnect works from (ks_im_client_chatroom_rejoin.cc) and the key/value pull flags.
#include <string>
#include <vector>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/commands/chatroom_kv_command.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/utilities.h"
#include "messaging/model/notification_messages.h"

namespace {

// Checks arguments and feature switches, then hands chat-room requests to the engine with a
// listener that carries the answer back to the caller's blocks. A join records the room in two
// shared tables first: the join cache, whose entry status decides whether the 2 s timer tries the
// room again, and the pull flags, which decide whether entries may be read. The engine's answer
// then finds the cache entry again by room id and moves its status on. Entry writes go to the
// server through the engine, while entry reads need the room's pull flag to be true and answer the
// caller before they return.
constexpr int32_t kChatRoom = KSCacheChatRoomInfo::kConversationType;
// Used only to choose the error code once a read has failed; nothing here turns a long room id
// away beforehand.
constexpr size_t kMaxRoomIdBytes = 64;

// Client codes of this family.
constexpr int kCodeKVStorageOff = 23426;
// Also the answer when there is no navigation data yet, since absent data counts as the feature
// being off.
constexpr int kCodeRoomHistoryOff = 23414;
constexpr int kCodeNotInRoom = 23406;
constexpr int kCodeEntriesNotPulled = 34004;
constexpr int kCodeNoSuchEntry = 23427;

void debugLine(const std::string& keys, std::vector<base::Json> values = {}) {
  KSFwLog::log(KSLogLevelV, KSLogTypeDEB, KSIMClient::kSourceTag, keys, std::move(values));
}

// The error block is optional, and calling an empty std::function throws, hence the test.
// Returning void lets callers write the refusal and the early exit as one return statement.
void fail(const KSErrorBlock& error, int code) {
  if (error) error(code);
}

}  // namespace

// --- Join and quit. ---

void KSIMClient::joinChatRoom(const std::string& targetId, int messageCount, KSVoidBlock success,
                              KSErrorBlock error) {
  joinChatRoom(targetId, messageCount, false, std::move(success), std::move(error));
}

// The existOnly choice is stored in the cache entry too, so a timed rejoin of this room uses the
// same engine call as the first join.
void KSIMClient::joinExistChatRoom(const std::string& targetId, int messageCount,
                                   KSVoidBlock success, KSErrorBlock error) {
  joinChatRoom(targetId, messageCount, true, std::move(success), std::move(error));
}

void KSIMClient::joinChatRoom(const std::string& targetId, int messageCount, bool existOnly,
                              KSVoidBlock success, KSErrorBlock error) {
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-join_chatroom-T", "room_id:%@,existed:%@,count:%@",
               {targetId, existOnly, messageCount});
  // Refused before the flags, the cache or the timer are touched, so a bad call leaves no trace
  // and produces no status notice.
  if (targetId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  // For example 80 becomes 50, -5 becomes -1, and 0 stays 0. The clamped number goes both to the
  // engine and into the cache entry.
  const int count = KSCacheChatRoomInfo::clampedMessageCount(messageCount);
  // The key's presence marks the room as entered and false marks its entries as not pulled, so
  // reads answer 34004 rather than 23406 from here on. Joining a room again resets a flag that was
  // already true.
  syncKVChatRoomDict().setObject(false, targetId);
  // The blocks are moved into the listener here, so success and error must not be used below this
  // line.
  auto* listener = chatRoomJoinListener(targetId, std::move(success), std::move(error));
  // The timer is started for a first join as well, because a join that fails with a retryable code
  // is picked up by the next tick. Starting replaces a timer that is already running.
  startChatRoomRejoinTimer();
  // There is no cache until a token is set. The join still goes to the engine then, but the room
  // is not remembered for a rejoin.
  if (auto cache = cacheChatRoomDict()) {
    // Missing navigation data is treated as one room at a time, so the cache is emptied in that
    // case too.
    auto data = navigation_->naviData();
    // Without several rooms at once, earlier rooms are forgotten (and not quit).
    if (!data || !data->isMutliChatroomEnabled) cache->removeAllObjects();
    // A fresh entry starts as joining with joinedEver false, even if the room was cached before.
    // Until a join succeeds, a rejoin therefore asks for messageCount messages again; after a
    // success it asks for -1. With a count of 20, a retry of the failed first join fetches 20 and
    // a rejoin after a later disconnect fetches none.
    auto entry = std::make_shared<KSCacheChatRoomInfo>();
    entry->messageCount = count;
    entry->joinExistOnly = existOnly;
    cache->setObject(entry, targetId);
  }
  // Given before the engine is called, so that the joining notice is queued ahead of the joined or
  // failed notice from the answer.
  notifyChatRoomStatus(targetId, KSCacheChatRoomInfo::kJoining, 0);
  if (existOnly) {
    // The closing 0 marks a join asked for by the application; rejoinChatRoom passes 1 in the same
    // place.
    engine_->join_exist_chrm(targetId, count, kChatRoom, listener, 0);
  } else {
    engine_->join_chrm(targetId, count, kChatRoom, listener, 0);
  }
}

// Builds the answer handler shared by first joins and timed rejoins, so both change the cache in
// the same way. The handlers keep the room id and not the cache entry: a room quit while its join
// was under way is simply not found, and a late answer cannot bring it back into the cache. Both
// handlers capture this, so the client has to outlive the pending answer.
KeshCloud::PublishAckListener* KSIMClient::chatRoomJoinListener(const std::string& roomId,
                                                                KSVoidBlock success,
                                                                KSErrorBlock error) {
  auto joined = [this, roomId, success = std::move(success)] {
    KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-join_chatroom-R", "code:%@,room_id:%@", {0, roomId});
    if (success) success();
    // The cache is fetched when the answer arrives, not when the join was sent, because a new
    // token replaces the whole table.
    if (auto cache = cacheChatRoomDict()) {
      if (auto entry = cache->objectForKey(roomId)) {
        (*entry)->joinedEver = true;
        (*entry)->status = KSCacheChatRoomInfo::kJoined;
      }
    }
    notifyChatRoomStatus(roomId, KSCacheChatRoomInfo::kJoined, 0);
    // The last room to join ends the rejoin timer's work.
    postToMain([this] { stopChatRoomRejoinTimerIfSettled(); });
  };
  auto failed = [this, roomId, error = std::move(error)](int code) {
    KSFwLog::log(KSLogLevelE, KSLogTypeAPP, "A-join_chatroom-R", "code:%@,room_id:%@",
                 {code, roomId});
    if (error) error(code);
    if (auto cache = cacheChatRoomDict()) {
      // These codes drop the room, while any other code keeps the entry as failed, which is the
      // status rejoinCacheChatRoom retries on its next tick.
      if (code == 23409 || code == 23410 || code == 20605 ||
          code == KeshCloud::kCodeInvalidArgument) {
        // The server will not take the member into this room again, or the engine refused the
        // room id itself: it is not retried.
        cache->removeObjectForKey(roomId);
        // Dropping the room may leave only joined ones: with A joined and B refused, removing B
        // lets the timer stop. The other branch posts nothing, since a failed entry still needs
        // the timer. The check goes to the main thread because the timer may only be touched
        // there.
        postToMain([this] { stopChatRoomRejoinTimerIfSettled(); });
      } else if (auto entry = cache->objectForKey(roomId)) {
        (*entry)->status = KSCacheChatRoomInfo::kFailed;
      }
    }
    notifyChatRoomStatus(roomId, KSCacheChatRoomInfo::kFailed, code);
  };
  return new KSChatRoomOperationListener(std::move(joined), std::move(failed));
}

// The room is forgotten locally before the server is asked, and the server's answer changes no
// table: a failed quit is logged and reported to the caller, but the room does not return to the
// cache.
void KSIMClient::quitChatRoom(const std::string& targetId, KSVoidBlock success,
                              KSErrorBlock error) {
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-quit_chatroom-T", "room_id:%@", {targetId});
  if (targetId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  // Without the key, entry reads answer 23406 at once, even while the quit is still under way.
  syncKVChatRoomDict().removeObjectForKey(targetId);
  auto quitted = [targetId, success = std::move(success)] {
    KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-quit_chatroom-R", "code:%@,room_id:%@",
                 {0, targetId});
    if (success) success();
  };
  auto failed = [targetId, error = std::move(error)](int code) {
    KSFwLog::log(KSLogLevelE, KSLogTypeAPP, "A-quit_chatroom-R", "code:%@,room_id:%@",
                 {code, targetId});
    if (error) error(code);
  };
  auto* listener = new KSChatRoomOperationListener(std::move(quitted), std::move(failed));
  if (auto cache = cacheChatRoomDict()) {
    // Must come before the engine call, otherwise a timer tick could rejoin the room that is being
    // quit.
    cache->removeObjectForKey(targetId);
    // The room may have been the last one still joining or failed, and so the only reason for the
    // timer to run.
    postToMain([this] { stopChatRoomRejoinTimerIfSettled(); });
  }
  notifyChatRoomStatus(targetId, KSCacheChatRoomInfo::kQuit, 0);
  engine_->quit_chrm(targetId, kChatRoom, listener);
}

// --- Room information and history. ---

void KSIMClient::getChatRoomInfo(const std::string& targetId, int count, uint32_t order,
                                 std::function<void(std::shared_ptr<KSChatRoomInfo>)> success,
                                 KSErrorBlock error) {
  if (targetId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  // Orders 1 and 2 pass through and everything else becomes 0, so 7 is sent as 0. The listener
  // gets the same normalised value as the engine.
  const int wanted = order == 1 || order == 2 ? static_cast<int>(order) : 0;
  engine_->qry_chrminfo(
      targetId, count, wanted,
      new KSChatRoomInfoListener(targetId, wanted, std::move(success), std::move(error)));
}

void KSIMClient::getRemoteChatroomHistoryMessages(const std::string& targetId, int64_t recordTime,
                                                  int count, uint32_t order,
                                                  KSChatRoomHistorySuccess success,
                                                  KSErrorBlock error) {
  if (targetId.empty()) return fail(error, KeshCloud::kCodeInvalidArgument);
  auto data = navigation_->naviData();
  if (!data || !data->isChatroomMessageStoreEnabled) return fail(error, kCodeRoomHistoryOff);
  // Stays empty when the caller gave no success block. Wrapping an empty block would give the
  // listener a callable that looks set but throws when run.
  KSHistoryMessageListener::Success page;
  if (success) {
    page = [success = std::move(success)](std::vector<std::shared_ptr<KSMessage>> messages,
                                          bool hasMore) {
      // The public block takes the more-pages flag as a number, 1 or 0, where the listener
      // delivers a bool.
      success(std::move(messages), hasMore ? 1 : 0);
    };
  }
  engine_->chrm_his_msg(targetId, recordTime, count, static_cast<int32_t>(order),
                        new KSHistoryMessageListener(*this, std::move(page), std::move(error)));
}

// --- Key/value entries. ---

void KSIMClient::setChatRoomEntry(const std::string& chatroomId, const std::string& key,
                                  const std::string& value, bool sendNotification, bool autoDelete,
                                  const std::optional<std::string>& notificationExtra,
                                  KSVoidBlock success, KSErrorBlock error) {
  // The false is the overwrite flag; the force variant differs only in passing true.
  setChatRoomStatus(chatroomId, key, value, false, sendNotification, autoDelete, notificationExtra,
                    std::move(success), std::move(error));
}

void KSIMClient::forceSetChatRoomEntry(const std::string& chatroomId, const std::string& key,
                                       const std::string& value, bool sendNotification,
                                       bool autoDelete,
                                       const std::optional<std::string>& notificationExtra,
                                       KSVoidBlock success, KSErrorBlock error) {
  setChatRoomStatus(chatroomId, key, value, true, sendNotification, autoDelete, notificationExtra,
                    std::move(success), std::move(error));
}

namespace {

// Logs the refusal itself, so callers only add error 23426. The entry methods call it before
// looking at their arguments, so with the feature off even an empty room id gets 23426.
bool kvStorageEnabled(KSNavigationSource& navigation) {
  auto data = navigation.naviData();
  if (data && data->isChatroomKVStorageEnabled) return true;
  debugLine("聊天室 KV 功能没有开通");
  return false;
}

// The notice the server may hand the room with the change; built whether or not it is sent.
KeshCloud::CChatroomStatusNotice noticeOf(int64_t type, const std::string& key,
                                          std::optional<std::string> value,
                                          const std::optional<std::string>& extra,
                                          bool sendNotification) {
  // A removal passes no value at all, which keeps it distinct from an entry with an empty one.
  auto content =
      KSChatroomKVNotificationMessage::notificationWithType(type, key, std::move(value), extra);
  KeshCloud::CChatroomStatusNotice notice;
  // Carries the caller's choice to the server; the remaining fields are filled in the same way
  // whether it is true or false.
  notice.send_notice = sendNotification;
  notice.notice_number = kChatRoom;
  notice.notice_flags =
      static_cast<int32_t>(KSIMClient::persistentFlagOfMessageContent(content.get()));
  notice.object_name = KSChatroomKVNotificationMessage::kObjectName;
  notice.content = KSIMClient::payloadOfMessageContent(content.get());
  return notice;
}

}  // namespace

// Common path of the plain and the forced set. Unlike the reads, it does not consult the pull
// flag, so a write may be sent before the room's entries have been pulled.
void KSIMClient::setChatRoomStatus(const std::string& chatroomId, const std::string& key,
                                   const std::string& value, bool overwrite, bool sendNotification,
                                   bool autoDelete,
                                   const std::optional<std::string>& notificationExtra,
                                   KSVoidBlock success, KSErrorBlock error) {
  if (!kvStorageEnabled(*navigation_)) return fail(error, kCodeKVStorageOff);
  // An empty value is refused, so a set cannot be used to clear an entry; that takes a removal.
  // The key format is checked here but not on removal, which only needs a non-empty key.
  if (chatroomId.empty() || key.empty() || value.empty() || !KSUtilities::checkChatroomKey(key)) {
    debugLine("开发者接口调用时传入的参数错误：chatroomId：%@，key：%@，value：%@",
              {chatroomId, key, value});
    return fail(error, KeshCloud::kCodeInvalidArgument);
  }
  // Filled by position: key, value, auto-delete, overwrite. The two flags are neighbouring bools,
  // so swapping them would still compile.
  KeshCloud::CChatroomStatusRequest entry{key, value, autoDelete, overwrite};
  engine_->set_chatroom_status(chatroomId, entry,
                               noticeOf(KSChatroomKVNotificationMessage::kTypeSet, key, value,
                                        notificationExtra, sendNotification),
                               new KSChatroomStatusListener(std::move(success), std::move(error)));
}

void KSIMClient::removeChatRoomEntry(const std::string& chatroomId, const std::string& key,
                                     bool sendNotification,
                                     const std::optional<std::string>& notificationExtra,
                                     KSVoidBlock success, KSErrorBlock error) {
  removeChatRoomStatus(chatroomId, key, false, sendNotification, notificationExtra,
                       std::move(success), std::move(error));
}

void KSIMClient::forceRemoveChatRoomEntry(const std::string& chatroomId, const std::string& key,
                                          bool sendNotification,
                                          const std::optional<std::string>& notificationExtra,
                                          KSVoidBlock success, KSErrorBlock error) {
  removeChatRoomStatus(chatroomId, key, true, sendNotification, notificationExtra,
                       std::move(success), std::move(error));
}

void KSIMClient::removeChatRoomStatus(const std::string& chatroomId, const std::string& key,
                                      bool overwrite, bool sendNotification,
                                      const std::optional<std::string>& notificationExtra,
                                      KSVoidBlock success, KSErrorBlock error) {
  if (!kvStorageEnabled(*navigation_)) return fail(error, kCodeKVStorageOff);
  if (chatroomId.empty() || key.empty()) {
    debugLine("开发者接口调用时传入的参数错误：chatroomId：%@，key：%@", {chatroomId, key});
    return fail(error, KeshCloud::kCodeInvalidArgument);
  }
  // Same request type as for a set, with an empty value and auto-delete false, as neither applies
  // to a removal. Only overwrite tells a forced removal from a plain one.
  KeshCloud::CChatroomStatusRequest entry{key, std::string(), false, overwrite};
  engine_->del_chatroom_status(chatroomId, entry,
                               noticeOf(KSChatroomKVNotificationMessage::kTypeRemove, key,
                                        std::nullopt, notificationExtra, sendNotification),
                               new KSChatroomStatusListener(std::move(success), std::move(error)));
}

// Gate for the three reads, with three outcomes from one table: no key gives 23406, false gives
// 34004, true lets the read go on. When it returns false it has already reported the error, so the
// caller must return without calling error again.
bool KSIMClient::chatRoomEntriesReadable(const std::string& chatroomId, const KSErrorBlock& error) {
  auto pulled = syncKVChatRoomDict().objectForKey(chatroomId);
  if (!pulled) {
    debugLine("不在聊天室中");
    fail(error, kCodeNotInRoom);
    return false;
  }
  // Tests the stored flag, not its presence. Reading on regardless could pass off a partly pulled
  // room as complete.
  if (!*pulled) {
    debugLine("聊天室 KV 未同步完成（本地数据和服务器未同步完成）");
    fail(error, kCodeEntriesNotPulled);
    return false;
  }
  return true;
}

void KSIMClient::getChatRoomEntry(const std::string& chatroomId, const std::string& key,
                                  KSChatRoomEntriesSuccess success, KSErrorBlock error) {
  if (!kvStorageEnabled(*navigation_)) return fail(error, kCodeKVStorageOff);
  if (chatroomId.empty() || key.empty()) {
    debugLine("开发者接口调用时传入的参数错误：chatroomId：%@，key：%@", {chatroomId, key});
    return fail(error, KeshCloud::kCodeInvalidArgument);
  }
  if (!chatRoomEntriesReadable(chatroomId, error)) return;
  std::string value;
  // A refused key or a closed store finds nothing either.
  if (!engine_->get_chatroom_status_k(chatroomId, key, &value)) {
    return fail(error, kCodeNoSuchEntry);
  }
  // Answers with a map of one entry, so single and batch reads share one block type.
  if (success) success({{key, value}});
}

namespace {

// A failed store read is a failure: the caller would otherwise take it for a room without
// entries. An over-long room id is the caller's error, not the store's.
void answerRead(bool read, const KSEngine::CChatroomStatusPairs& pairs, const std::string& room,
                const KSIMClient::KSChatRoomEntriesSuccess& success, const KSErrorBlock& error) {
  // Only a failed read looks at the id length: an id of 65 bytes gives the invalid-argument code,
  // one of 64 bytes the store code. A successful read that found nothing goes on to success with
  // an empty map.
  if (!read) {
    return fail(error, room.size() > kMaxRoomIdBytes ? KeshCloud::kCodeInvalidArgument
                                                     : KeshCloud::kCodeStoreOpenFailed);
  }
  KSChatRoomEntries entries;
  // The map sorts by key, so the order of the engine's pairs is lost, and emplace keeps the first
  // pair if a key occurs twice.
  for (const auto& [key, value] : pairs) entries.emplace(key, value);
  if (success) success(entries);
}

}  // namespace

void KSIMClient::getChatRoomEntriesByBatch(const std::string& chatroomId,
                                           const std::vector<std::string>& keys,
                                           KSChatRoomEntriesSuccess success, KSErrorBlock error) {
  if (!kvStorageEnabled(*navigation_)) return fail(error, kCodeKVStorageOff);
  if (chatroomId.empty() || keys.empty()) {
    std::string list;
    // Joins the keys only for the log line, so that a and b appear as "a,b".
    for (const std::string& key : keys) list += (list.empty() ? "" : ",") + key;
    debugLine("开发者接口调用时传入的参数错误：chatroomId：%@，keys：%@", {chatroomId, list});
    return fail(error, KeshCloud::kCodeInvalidArgument);
  }
  if (!chatRoomEntriesReadable(chatroomId, error)) return;
  KSEngine::CChatroomStatusPairs pairs;
  // Kept apart from the pairs because an empty result alone cannot tell a failed read from a room
  // without matches.
  const bool read = engine_->get_chatroom_status(chatroomId, keys, &pairs);
  answerRead(read, pairs, chatroomId, success, error);
}

void KSIMClient::getAllChatRoomEntries(const std::string& chatroomId,
                                       KSChatRoomEntriesSuccess success, KSErrorBlock error) {
  if (!kvStorageEnabled(*navigation_)) return fail(error, kCodeKVStorageOff);
  if (chatroomId.empty()) {
    debugLine("开发者接口调用时传入的参数错误：chatroomId：%@", {chatroomId});
    return fail(error, KeshCloud::kCodeInvalidArgument);
  }
  if (!chatRoomEntriesReadable(chatroomId, error)) return;
  KSEngine::CChatroomStatusPairs pairs;
  // The bool goes to answerRead along with the pairs, so a failed read of the whole room is
  // reported with the same codes as a failed batch.
  const bool read = engine_->get_chatroom_status_all(chatroomId, &pairs);
  answerRead(read, pairs, chatroomId, success, error);
}
