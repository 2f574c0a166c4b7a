// Saving messages one by one and in sync batches, the conversation upkeep of each save, the
// sending state of outgoing messages and the member's sync times.
#include <string>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {
namespace {

// Below this the server clock estimate (local minus delta) is implausible: under five years of
// 365 days after 1970.
constexpr int64_t kPlausibleServerTimeMs = 157679999999;

constexpr char kInsertMessage[] =
    "INSERT INTO KST_MESSAGE(target_id,category_id,clazz_name,sender_id,content,message_direction,"
    "read_status,send_status,receive_time,send_time,extra_column1,extra_column5,extra_column3,"
    "extra_column6,source,msg_cuid) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

constexpr int kCategoryChatroom = 4;
constexpr int kSendStatusSent = 30;
constexpr char kRecallNotice[] = "KS:RcNtf";

bool IsPublicService(int32_t category) { return category == 7 || category == 8; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Single save

int64_t CMessageStore::SaveMessage(const CSaveMessageArgs& args) {
  if (!IsOpen()) return 0;
  // The insert and its conversation upkeep form one unit that other threads cannot split.
  Exclusive exclusive(*this);

  const int64_t local_now = CurrentTimeMillis();
  const int64_t server_now = local_now - args.clock_delta;
  const int64_t now = server_now > kPlausibleServerTimeMs ? server_now : local_now;
  const int64_t sent_time = args.sent_time < 1 ? now : args.sent_time;
  const int64_t received_time = args.received_time < 1 ? now : args.received_time;

  std::string sender_id = args.sender_id;
  int32_t received_status = args.received_status;
  int32_t read_flag = args.read_flag;
  if (args.direction == 0) {
    sender_id = user_id_;
    if (received_status == 0) received_status = 1;
    read_flag = 1;
  }
  if (args.category == kCategoryChatroom) {
    if (received_status == 0) received_status = 1;
    read_flag = 1;
  }

  if (HasMessageUid(args.message_uid)) {
    ProtocolLog("P-reason-C;;;save_msg;;;message exists:%s", args.message_uid.c_str());
    return -1;
  }
  if (!args.history && !args.keep_time) {
    int64_t found_id = 0;
    std::string stored_uid;
    if (FindMessageByCuid(args.client_message_id, sender_id, args.target_id, args.category,
                          &found_id, &stored_uid)) {
      if (!stored_uid.empty()) {
        ProtocolLog("P-reason-C;;;save_msg;;;message exists:%lld",
                    static_cast<long long>(args.client_message_id));
        return -1;
      }
      MarkMessageSent(found_id, sent_time, args.message_uid);
      return found_id;
    }
  }

  int64_t row_id = -1;
  {
    Lock lock(*this);
    int code = 0;
    Statement stmt = Prepare(kInsertMessage, &code);
    if (!stmt) {
      ProtocolLog("P-reason-C;;;save_msg;;;prepare error:%d", code);
      return -1;
    }
    stmt.BindText(1, std::string_view(args.target_id));
    stmt.BindInt(2, args.category);
    stmt.BindText(3, std::string_view(args.object_name));
    stmt.BindText(4, std::string_view(sender_id));
    stmt.BindText(5, std::string_view(args.content));
    stmt.BindInt(6, args.direction);
    stmt.BindInt(7, received_status);
    stmt.BindInt(8, args.sent_status);
    stmt.BindInt(9, received_time);
    stmt.BindInt(10, sent_time);
    stmt.BindInt(11, read_flag);
    stmt.BindText(12, std::string_view(args.message_uid));
    stmt.BindInt(13, args.mentioned);
    stmt.BindText(14, args.search_text);
    stmt.BindText(15, std::string_view(args.source));
    stmt.BindInt(16, args.client_message_id);
    code = stmt.Step();
    if (code != SQLITE_DONE) {
      ProtocolLog("P-reason-C;;;save_msg;;;step error:%d", code);
      return -1;
    }
    row_id = sqlite3_last_insert_rowid(db_);
  }
  ProtocolLogDetail("P-reason-C;;;save_msg;;;rowid:%lld", static_cast<long long>(row_id));

  const int32_t unread_increment = read_flag == 0 ? 1 : 0;
  if (HasConversation(args.target_id, args.category)) {
    UpdateConversationLatest(args.target_id, args.category, sent_time, args.object_name, row_id,
                             unread_increment, args.mentioned, args.history, args.keep_time);
  } else if (IsPublicService(args.category) && public_services_enabled_ &&
             !HasUser(args.target_id, args.category)) {
    // A service the member does not follow gets no conversation, and nothing of it stays unread.
    MarkIncomingMessagesRead(args.target_id, args.category);
  } else if (InsertConversation(args.target_id, args.category, sent_time, row_id, std::string(),
                                unread_increment, args.mentioned) &&
             IsPublicService(args.category) && public_services_enabled_) {
    RefreshPublicServiceTitles();
  }
  return row_id;
}

bool CMessageStore::HasMessageUid(const std::string& uid) {
  static constexpr char kSql[] = "SELECT 1 FROM KST_MESSAGE WHERE extra_column5=? LIMIT 1";
  if (uid.empty()) return false;
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  stmt.BindText(1, std::string_view(uid));
  return stmt.Step() == SQLITE_ROW;
}

namespace {
constexpr char kFindByCuid[] =
    "SELECT id,extra_column5 FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND msg_cuid=? "
    "AND sender_id=? LIMIT 1";
constexpr char kMarkSent[] =
    "UPDATE KST_MESSAGE SET send_status=30,extra_column5=?,send_time=? WHERE id=?";
}  // namespace

bool CMessageStore::FindMessageByCuid(int64_t client_message_id, const std::string& sender_id,
                                      const std::string& target_id, int32_t category,
                                      int64_t* row_id, std::string* stored_uid) {
  if (client_message_id < 1) return false;
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kFindByCuid, &code);
  if (!stmt) return false;
  stmt.BindText(1, std::string_view(target_id));
  stmt.BindInt(2, category);
  stmt.BindInt(3, client_message_id);
  stmt.BindText(4, std::string_view(sender_id));
  if (stmt.Step() != SQLITE_ROW) return false;
  if (row_id) *row_id = stmt.ColumnInt(0);
  if (stored_uid) *stored_uid = stmt.ColumnText(1);
  return true;
}

bool CMessageStore::MarkMessageSent(int64_t row_id, int64_t sent_time, const std::string& uid) {
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kMarkSent, &code);
  if (!stmt) return false;
  stmt.BindText(1, std::string_view(uid));
  stmt.BindInt(2, sent_time);
  stmt.BindInt(3, row_id);
  return stmt.Step() == SQLITE_DONE;
}

// ---------------------------------------------------------------------------------------------
// Conversation upkeep

bool CMessageStore::HasConversation(const std::string& target_id, int32_t category) {
  static constexpr char kSql[] =
      "SELECT 1 FROM KST_CONVERSATION WHERE target_id=? AND category_id=? LIMIT 1";
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  stmt.BindText(1, std::string_view(target_id));
  stmt.BindInt(2, category);
  return stmt.Step() == SQLITE_ROW;
}

bool CMessageStore::HasUser(const std::string& user_id, int32_t category) {
  static constexpr char kSql[] = "SELECT 1 FROM KST_USER WHERE user_id=? AND category_id=? LIMIT 1";
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  stmt.BindText(1, std::string_view(user_id));
  stmt.BindInt(2, category);
  return stmt.Step() == SQLITE_ROW;
}

void CMessageStore::GetConversationCounters(const std::string& target_id, int32_t category,
                                            int64_t* last_time, int64_t* latest_id,
                                            int32_t* unread_count, int32_t* mention_count) {
  static constexpr char kSql[] =
      "SELECT last_time,latest_msgid,unread_count,mention_count FROM KST_CONVERSATION WHERE "
      "target_id=? AND category_id=?";
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return;
  stmt.BindText(1, std::string_view(target_id));
  stmt.BindInt(2, category);
  if (stmt.Step() != SQLITE_ROW) return;
  if (last_time) *last_time = stmt.ColumnInt(0);
  if (latest_id) *latest_id = stmt.ColumnInt(1);
  if (unread_count) *unread_count = static_cast<int32_t>(stmt.ColumnInt(2));
  if (mention_count) *mention_count = static_cast<int32_t>(stmt.ColumnInt(3));
}

bool CMessageStore::UpdateConversationLatest(const std::string& target_id, int32_t category,
                                             int64_t sent_time, const std::string& object_name,
                                             int64_t row_id, int32_t unread_increment,
                                             int32_t mention_increment, bool history,
                                             bool keep_time) {
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET last_time=?,unread_count=?,mention_count=?,latest_msgid=? "
      "WHERE target_id=? AND category_id=?";
  // The read and the write of the counters must not interleave with another thread's save.
  Exclusive exclusive(*this);
  int64_t last_time = 0;
  int64_t latest_id = -1;
  int32_t unread = 0;
  int32_t mentions = 0;
  GetConversationCounters(target_id, category, &last_time, &latest_id, &unread, &mentions);

  int64_t new_last_time = sent_time;
  int64_t new_latest_id = row_id;
  if (last_time >= sent_time) {
    if (latest_id != -1 && history) return true;
    new_last_time = keep_time ? last_time : sent_time;
    new_latest_id = (object_name == kRecallNotice && latest_id >= 1) ? latest_id : row_id;
  }

  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  stmt.BindInt(1, new_last_time);
  stmt.BindInt(2, static_cast<int64_t>(unread) + unread_increment);
  stmt.BindInt(3, static_cast<int64_t>(mentions) + mention_increment);
  stmt.BindInt(4, new_latest_id);
  stmt.BindText(5, std::string_view(target_id));
  stmt.BindInt(6, category);
  return stmt.Step() == SQLITE_DONE;
}

bool CMessageStore::InsertConversation(const std::string& target_id, int32_t category,
                                       int64_t last_time, int64_t row_id, const std::string& title,
                                       int32_t unread_count, int32_t mention_count) {
  static constexpr char kSql[] =
      "INSERT INTO KST_CONVERSATION(target_id,category_id,last_time,conversation_title,"
      "block_status,unread_count,mention_count,latest_msgid) VALUES(?,?,?,?,0,?,?,?)";
  const int64_t time = last_time == 0 ? CurrentTimeMillis() : last_time;
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  stmt.BindText(1, std::string_view(target_id));
  stmt.BindInt(2, category);
  stmt.BindInt(3, time);
  stmt.BindText(4, std::string_view(title));
  stmt.BindInt(5, unread_count);
  stmt.BindInt(6, mention_count);
  stmt.BindInt(7, row_id);
  return stmt.Step() == SQLITE_DONE;
}

bool CMessageStore::RefreshPublicServiceTitles() {
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET conversation_title=(SELECT user_name FROM KST_USER WHERE "
      "KST_CONVERSATION.target_id=user_id AND KST_CONVERSATION.category_id=category_id) WHERE "
      "category_id IN(7,8)";
  return Execute(kSql) == SQLITE_DONE;
}

void CMessageStore::GetReadTime(const std::string& target_id, int32_t category,
                                int64_t* read_time) {
  static constexpr char kSql[] =
      "SELECT read_time FROM KST_CONVERSATION WHERE target_id=? AND category_id=?";
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return;
  stmt.BindText(1, std::string_view(target_id));
  stmt.BindInt(2, category);
  if (stmt.Step() == SQLITE_ROW && read_time) *read_time = stmt.ColumnInt(0);
}

bool CMessageStore::MarkIncomingMessagesRead(const std::string& target_id, int32_t category) {
  static constexpr char kSql[] =
      "UPDATE KST_MESSAGE SET read_status=(case read_status when 0 then 1 else read_status "
      "end),extra_column1=1,extra_column3=0 WHERE target_id=? AND category_id=? AND send_time>? "
      "AND extra_column1=0 AND message_direction=1";
  int64_t read_time = 0;
  GetReadTime(target_id, category, &read_time);
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  stmt.BindText(1, std::string_view(target_id));
  stmt.BindInt(2, category);
  stmt.BindInt(3, read_time);
  return stmt.Step() == SQLITE_DONE;
}

// ---------------------------------------------------------------------------------------------
// Batch operations of the message sync

bool CMessageStore::GetExistingUids(const std::vector<std::string>& uids,
                                    std::vector<std::string>* existing) {
  static constexpr char kSql[] = "SELECT extra_column5 FROM KST_MESSAGE WHERE extra_column5=?";
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  // One bound lookup per uid keeps the statement independent of the batch size.
  for (const std::string& uid : uids) {
    stmt.Reset();
    stmt.BindText(1, std::string_view(uid));
    if (stmt.Step() == SQLITE_ROW && existing) existing->push_back(uid);
  }
  return true;
}

bool CMessageStore::FindSentMessagesByCuid(std::vector<CSentMessageLookup>& entries) {
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kFindByCuid, &code);
  if (!stmt) return false;
  bool any = false;
  for (CSentMessageLookup& entry : entries) {
    stmt.Reset();
    stmt.BindText(1, std::string_view(entry.target_id));
    stmt.BindInt(2, entry.category);
    stmt.BindInt(3, entry.client_message_id);
    stmt.BindText(4, std::string_view(entry.sender_id));
    if (stmt.Step() == SQLITE_ROW) {
      entry.row_id = stmt.ColumnInt(0);
      entry.stored_uid = stmt.ColumnText(1);
      any = true;
    }
  }
  return any;
}

bool CMessageStore::MarkFoundMessagesSent(const std::vector<CSentMessageLookup>& entries) {
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kMarkSent, &code);
  if (!stmt) return false;
  bool ok = true;
  for (const CSentMessageLookup& entry : entries) {
    if (entry.row_id <= 0 || !entry.stored_uid.empty()) continue;
    stmt.Reset();
    stmt.BindText(1, std::string_view(entry.message_uid));
    stmt.BindInt(2, entry.sent_time);
    stmt.BindInt(3, entry.row_id);
    ok = stmt.Step() == SQLITE_DONE && ok;
  }
  return ok;
}

bool CMessageStore::SaveMessages(std::vector<CMessageInfo>& records) {
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kInsertMessage, &code);
  if (!stmt) {
    ProtocolLog("P-reason-C;;;save_msg;;;prepare error:%d", code);
    return false;
  }
  for (CMessageInfo& record : records) {
    if (record.message_id >= 0) continue;
    if (!record.persisted) {
      record.message_id = 0;
      continue;
    }
    stmt.Reset();
    stmt.BindText(1, std::string_view(record.target_id));
    stmt.BindInt(2, record.category);
    stmt.BindText(3, std::string_view(record.object_name));
    stmt.BindText(4, std::string_view(record.sender_id));
    stmt.BindText(5, std::string_view(record.content));
    stmt.BindInt(6, record.incoming ? 1 : 0);
    stmt.BindInt(7, record.received_status);
    stmt.BindInt(8, record.sent_status);
    stmt.BindInt(9, record.received_time);
    stmt.BindInt(10, record.sent_time);
    stmt.BindInt(11, 1 - record.counted);
    stmt.BindText(12, std::string_view(record.message_uid));
    stmt.BindInt(13, record.mentioned);
    stmt.BindText(14, std::string_view(record.search_words));
    stmt.BindText(15, std::string_view(record.source));
    stmt.BindInt(16, record.client_sequence);
    record.message_id = stmt.Step() == SQLITE_DONE ? sqlite3_last_insert_rowid(db_) : -1;
  }
  return true;
}

bool CMessageStore::TrimGroupMessages(const std::map<std::string, CGroupTrimEntry>& groups,
                                      int32_t limit) {
  static constexpr char kSql[] =
      "DELETE FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND send_time<?";
  constexpr int kCategoryGroup = 3;
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  bool ok = true;
  for (const auto& [group_id, entry] : groups) {
    if (entry.count < limit) continue;
    stmt.Reset();
    stmt.BindText(1, std::string_view(group_id));
    stmt.BindInt(2, kCategoryGroup);
    stmt.BindInt(3, entry.first_sent_time);
    ok = stmt.Step() == SQLITE_DONE && ok;
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Sending state

bool CMessageStore::AddSendingMessage(int64_t row_id) {
  static constexpr char kSql[] = "INSERT INTO KST_MESSAGE_TMP(msgid) VALUES(?)";
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  stmt.BindInt(1, row_id);
  return stmt.Step() == SQLITE_DONE;
}

bool CMessageStore::RemoveSendingMessage(int64_t row_id) {
  static constexpr char kSql[] = "DELETE FROM KST_MESSAGE_TMP WHERE msgid=?";
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  stmt.BindInt(1, row_id);
  return stmt.Step() == SQLITE_DONE;
}

bool CMessageStore::UpdateSentMessage(int64_t row_id, int64_t sent_time, const std::string& uid,
                                      const std::string& target_id, int32_t category) {
  static constexpr char kFailed[] =
      "UPDATE KST_MESSAGE SET extra_column5=?,send_status=20 WHERE id=?";
  static constexpr char kSent[] =
      "UPDATE KST_MESSAGE SET extra_column5=?,send_status=30,send_time=? WHERE id=?";
  Exclusive exclusive(*this);
  {
    Lock lock(*this);
    int code = 0;
    Statement stmt = Prepare(sent_time > 0 ? kSent : kFailed, &code);
    if (!stmt) return false;
    stmt.BindText(1, std::string_view(uid));
    if (sent_time > 0) {
      stmt.BindInt(2, sent_time);
      stmt.BindInt(3, row_id);
    } else {
      stmt.BindInt(2, row_id);
    }
    if (stmt.Step() != SQLITE_DONE) return false;
  }
  RemoveSendingMessage(row_id);
  if (sent_time > 0) SetConversationLatest(sent_time, row_id, target_id, category);
  return true;
}

bool CMessageStore::SetConversationLatest(int64_t sent_time, int64_t row_id,
                                          const std::string& target_id, int32_t category) {
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET last_time=?,latest_msgid=? WHERE target_id=? AND category_id=?";
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  stmt.BindInt(1, sent_time);
  stmt.BindInt(2, row_id);
  stmt.BindText(3, std::string_view(target_id));
  stmt.BindInt(4, category);
  return stmt.Step() == SQLITE_DONE;
}

void CMessageStore::GetLatestSentCuid(const std::string& target_id, int32_t category,
                                      int64_t* counter) {
  static constexpr char kSql[] =
      "SELECT msg_cuid FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND send_status=30 "
      "ORDER BY send_time DESC LIMIT 1";
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return;
  stmt.BindText(1, std::string_view(target_id));
  stmt.BindInt(2, category);
  if (stmt.Step() == SQLITE_ROW && counter) *counter = stmt.ColumnInt(0);
}

void CMessageStore::GetMessageCuid(int64_t row_id, int64_t* value) {
  static constexpr char kSql[] = "SELECT msg_cuid FROM KST_MESSAGE WHERE id=?";
  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return;
  stmt.BindInt(1, row_id);
  if (stmt.Step() == SQLITE_ROW && value) *value = stmt.ColumnInt(0);
}

// ---------------------------------------------------------------------------------------------
// Sync times

bool CMessageStore::SetSyncTime(int64_t time, bool received) {
  static constexpr char kSql[] = "REPLACE INTO KST_SYNC(user_id,sync_time,send_time) VALUES(?,?,?)";
  if (!IsOpen()) return false;
  // The stored pair is read and rewritten as one step, so the two times never overwrite each
  // other's newer value.
  Exclusive exclusive(*this);
  int64_t stored_sync = 0;
  int64_t stored_send = 0;
  if (!GetSyncTime(&stored_sync, &stored_send)) ClearSyncTimes();
  if (received ? stored_sync >= time : stored_send >= time) return false;

  Lock lock(*this);
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  stmt.BindText(1, std::string_view(user_id_));
  stmt.BindInt(2, received ? time : stored_sync);
  stmt.BindInt(3, received ? stored_send : time);
  return stmt.Step() == SQLITE_DONE;
}

bool CMessageStore::GetSyncTime(int64_t* sync_time, int64_t* send_time) {
  static constexpr char kSql[] = "SELECT sync_time,send_time FROM KST_SYNC WHERE user_id=?";
  Lock lock(*this);
  if (!db_) return true;
  int code = 0;
  Statement stmt = Prepare(kSql, &code);
  if (!stmt) return false;
  stmt.BindText(1, std::string_view(user_id_));
  if (stmt.Step() == SQLITE_ROW) {
    if (sync_time) *sync_time = stmt.ColumnInt(0);
    if (send_time) *send_time = stmt.ColumnInt(1);
  }
  return true;
}

bool CMessageStore::ClearSyncTimes() { return Execute("DELETE FROM KST_SYNC") == SQLITE_DONE; }

}  // namespace KeshCloud
