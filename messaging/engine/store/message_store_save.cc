// Saving messages one by one and in sync batches, the conversation upkeep of each save, the
// sending state of outgoing messages and the member's sync times.
#include <string>
#include <vector>

#include "messaging/engine/store/internal/statement_util.h"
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

using store_internal::kCategoryGroup;
constexpr int32_t kSentStatusSending = 10;
constexpr int kCategoryChatroom = 4;
// send_status 30 is "sent"; the statements below spell it out.
constexpr char kRecallNotice[] = "KS:RcNtf";

bool IsPublicService(int32_t category) { return category == 7 || category == 8; }

using store_internal::BindConversation;
using store_internal::Done;
using store_internal::Found;
using store_internal::Ran;
using Statement = CMessageStore::Statement;

// An older history message: the conversation's latest is at least as new and is a real message.
#define SKIP_SQL "(IFNULL(last_time,0)>=?1 AND IFNULL(latest_msgid,0)!=-1 AND ?2)"

constexpr char kHasUid[] = "SELECT 1 FROM KST_MESSAGE WHERE extra_column5=? LIMIT 1";
constexpr char kFindByCuid[] =
    "SELECT id,extra_column5 FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND msg_cuid=? "
    "AND sender_id=? LIMIT 1";
constexpr char kMarkSent[] =
    "UPDATE KST_MESSAGE SET send_status=30,extra_column5=?,send_time=? WHERE id=?";
constexpr char kConversationCounters[] =
    "SELECT last_time,latest_msgid,unread_count,mention_count FROM KST_CONVERSATION WHERE "
    "target_id=? AND category_id=?";

// The per-message statements bind their texts in place: each is stepped at once, while the
// caller's texts are still there.
void BindUid(Statement& s, const std::string& uid) { s.BindTextInPlace(1, uid); }

void BindCuidLookup(Statement& s, const std::string& target_id, int32_t category,
                    int64_t client_message_id, const std::string& sender_id) {
  BindConversation(s, 1, target_id, category);
  s.BindInt(3, client_message_id);
  s.BindTextInPlace(4, sender_id);
}

void BindMarkSent(Statement& s, const std::string& uid, int64_t sent_time, int64_t row_id) {
  s.BindTextInPlace(1, uid);
  s.BindInt(2, sent_time);
  s.BindInt(3, row_id);
}

// The values of the message insert, in the order of kInsertMessage's columns.
struct InsertValues {
  std::string_view target_id;
  int64_t category;
  std::string_view object_name;
  std::string_view sender_id;
  std::string_view content;
  int64_t direction;
  int64_t received_status;
  int64_t sent_status;
  int64_t received_time;
  int64_t sent_time;
  int64_t read_flag;
  std::string_view message_uid;
  int64_t mentioned;
  std::optional<std::string_view> search_text;  // NULL when absent
  std::string_view source;
  int64_t client_message_id;
};

void BindInsert(Statement& s, const InsertValues& v) {
  s.BindTextInPlace(1, v.target_id);
  s.BindInt(2, v.category);
  s.BindTextInPlace(3, v.object_name);
  s.BindTextInPlace(4, v.sender_id);
  s.BindTextInPlace(5, v.content);
  s.BindInt(6, v.direction);
  s.BindInt(7, v.received_status);
  s.BindInt(8, v.sent_status);
  s.BindInt(9, v.received_time);
  s.BindInt(10, v.sent_time);
  s.BindInt(11, v.read_flag);
  s.BindTextInPlace(12, v.message_uid);
  s.BindInt(13, v.mentioned);
  if (v.search_text) {
    s.BindTextInPlace(14, *v.search_text);
  } else {
    s.BindNull(14);
  }
  s.BindTextInPlace(15, v.source);
  s.BindInt(16, v.client_message_id);
}

// The stored row of an own message by its client message id: SQLITE_ROW with the row's id and
// uid, SQLITE_DONE when there is none, else the failing code.
int LookUpByCuid(CMessageStore& store, int64_t client_message_id, const std::string& sender_id,
                 const std::string& target_id, int32_t category, int64_t* row_id,
                 std::string* stored_uid) {
  return store_internal::ReadFirstRow(
      store, kFindByCuid,
      [&](Statement& s) { BindCuidLookup(s, target_id, category, client_message_id, sender_id); },
      [&](const Statement& s) {
        if (row_id) *row_id = s.ColumnInt(0);
        if (stored_uid) *stored_uid = s.ColumnText(1);
      });
}

// The conversation's counters; codes as ReadFirstRow, the outputs unchanged without a row.
int ReadConversationCounters(CMessageStore& store, const std::string& target_id, int32_t category,
                             int64_t* last_time, int64_t* latest_id, int32_t* unread_count,
                             int32_t* mention_count) {
  return store_internal::ReadFirstRow(
      store, kConversationCounters,
      [&](Statement& s) { BindConversation(s, 1, target_id, category); },
      [&](const Statement& s) {
        if (last_time) *last_time = s.ColumnInt(0);
        if (latest_id) *latest_id = s.ColumnInt(1);
        if (unread_count) *unread_count = static_cast<int32_t>(s.ColumnInt(2));
        if (mention_count) *mention_count = static_cast<int32_t>(s.ColumnInt(3));
      });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Single save

int64_t CMessageStore::SaveMessage(const CSaveMessageArgs& args) {
  if (!IsOpen()) return 0;
  // The look-ups, the insert and its conversation upkeep form one transaction that other
  // threads cannot split: one commit instead of one per statement. Within a caller's
  // transaction it joins that one, whose commit decides.
  if (!BeginTransaction()) {
    CommitTransaction();
    ProtocolLog("P-reason-C;;;save_msg;;;begin failed");
    return -1;
  }
  const int64_t row_id = SaveMessageInTransaction(args);
  // Nothing is written on the paths that fail, so the transaction is committed either way (a
  // rollback would undo a caller's whole transaction).
  if (!CommitTransaction()) {
    ProtocolLog("P-reason-C;;;save_msg;;;commit failed");
    return -1;
  }
  return row_id;
}

int64_t CMessageStore::SaveMessageInTransaction(const CSaveMessageArgs& args) {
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

  const bool by_cuid = !args.history && !args.keep_time && args.client_message_id >= 1;
  // A look-up of its own, not a NOT EXISTS inside the insert: an insert that reads its own table
  // goes through a temporary table, which costs more than the indexed look-up.
  if (!args.message_uid.empty()) {
    // A lookup that fails cannot rule out a stored copy: the save fails rather than duplicate.
    const int code = store_internal::ReadFirstRow(
        *this, kHasUid, [&](Statement& s) { BindUid(s, args.message_uid); },
        [](const Statement&) {});
    if (Found(code)) {
      ProtocolLog("P-reason-C;;;save_msg;;;message exists:%s", args.message_uid.c_str());
      return -1;
    }
    if (!Ran(code)) return -1;
  }
  if (by_cuid) {
    int64_t found_id = 0;
    std::string stored_uid;
    const int code = LookUpByCuid(*this, args.client_message_id, sender_id, args.target_id,
                                  args.category, &found_id, &stored_uid);
    if (!Ran(code)) return -1;
    if (Found(code)) {
      if (!stored_uid.empty()) {
        ProtocolLog("P-reason-C;;;save_msg;;;message exists:%lld",
                    static_cast<long long>(args.client_message_id));
        return -1;
      }
      MarkMessageSent(found_id, sent_time, args.message_uid);
      return found_id;
    }
  }

  std::optional<std::string_view> search_text;
  if (args.search_text) search_text = *args.search_text;
  const InsertValues values{
      args.target_id, args.category,  args.object_name, sender_id,
      args.content,   args.direction, received_status,  args.sent_status,
      received_time,  sent_time,      read_flag,        args.message_uid,
      args.mentioned, search_text,    args.source,      args.client_message_id};
  int64_t row_id = -1;
  {
    Lock lock(*this);
    store_internal::PreparedStatement insert(*this, kInsertMessage);
    if (!insert) {
      ProtocolLog("P-reason-C;;;save_msg;;;prepare error:%d", insert.prepare_failure());
      return -1;
    }
    const int code = insert.Run([&](Statement& s) { BindInsert(s, values); });
    if (code != SQLITE_DONE) {
      ProtocolLog("P-reason-C;;;save_msg;;;step error:%d", code);
      return -1;
    }
    row_id = sqlite3_last_insert_rowid(db_);
  }
  if (args.direction == 0 && args.sent_status == kSentStatusSending) {
    NoteSendingCuid(row_id, args.client_message_id);
  }
  ProtocolLogDetail("P-reason-C;;;save_msg;;;rowid:%lld", static_cast<long long>(row_id));

  const int32_t unread_increment = read_flag == 0 ? 1 : 0;
  // The update tells by its changed rows whether the conversation is stored.
  const int updated =
      UpdateConversationRow(args.target_id, args.category, sent_time, args.object_name, row_id,
                            unread_increment, args.mentioned, args.history, args.keep_time);
  if (updated != 0) {
    // Updated, or the update failed: the message stays saved as before, and a conversation
    // that may exist is not inserted twice.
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
  if (uid.empty()) return false;
  return store_internal::HasRow(*this, kHasUid, [&](Statement& s) { BindUid(s, uid); });
}

bool CMessageStore::FindMessageByCuid(int64_t client_message_id, const std::string& sender_id,
                                      const std::string& target_id, int32_t category,
                                      int64_t* row_id, std::string* stored_uid) {
  if (client_message_id < 1) return false;
  return Found(
      LookUpByCuid(*this, client_message_id, sender_id, target_id, category, row_id, stored_uid));
}

bool CMessageStore::MarkMessageSent(int64_t row_id, int64_t sent_time, const std::string& uid) {
  return Done(store_internal::StepOnce(
      *this, kMarkSent, [&](Statement& s) { BindMarkSent(s, uid, sent_time, row_id); }));
}

// ---------------------------------------------------------------------------------------------
// Conversation upkeep

bool CMessageStore::HasConversation(const std::string& target_id, int32_t category) {
  static constexpr char kSql[] =
      "SELECT 1 FROM KST_CONVERSATION WHERE target_id=? AND category_id=? LIMIT 1";
  return store_internal::HasRow(*this, kSql,
                                [&](Statement& s) { BindConversation(s, 1, target_id, category); });
}

bool CMessageStore::HasUser(const std::string& user_id, int32_t category) {
  static constexpr char kSql[] = "SELECT 1 FROM KST_USER WHERE user_id=? AND category_id=? LIMIT 1";
  return store_internal::HasRow(*this, kSql,
                                [&](Statement& s) { BindConversation(s, 1, user_id, category); });
}

void CMessageStore::GetConversationCounters(const std::string& target_id, int32_t category,
                                            int64_t* last_time, int64_t* latest_id,
                                            int32_t* unread_count, int32_t* mention_count) {
  ReadConversationCounters(*this, target_id, category, last_time, latest_id, unread_count,
                           mention_count);
}

bool CMessageStore::UpdateConversationLatest(const std::string& target_id, int32_t category,
                                             int64_t sent_time, const std::string& object_name,
                                             int64_t row_id, int32_t unread_increment,
                                             int32_t mention_increment, bool history,
                                             bool keep_time) {
  return UpdateConversationRow(target_id, category, sent_time, object_name, row_id,
                               unread_increment, mention_increment, history, keep_time) >= 0;
}

int CMessageStore::UpdateConversationRow(const std::string& target_id, int32_t category,
                                         int64_t sent_time, const std::string& object_name,
                                         int64_t row_id, int32_t unread_increment,
                                         int32_t mention_increment, bool history, bool keep_time) {
  // One relative update reads and writes the counters, so no other save can come between the
  // two. A message not newer than the conversation's latest leaves the time as it is when kept;
  // a recall notice leaves the latest message in place; an older history message leaves the
  // conversation untouched. Every right-hand side sees the row as it was.
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET "
      "unread_count=CASE WHEN " SKIP_SQL
      " THEN unread_count ELSE IFNULL(unread_count,0)+?4 END,"
      "mention_count=CASE WHEN " SKIP_SQL
      " THEN mention_count ELSE IFNULL(mention_count,0)+?5 "
      "END,"
      "latest_msgid=CASE WHEN " SKIP_SQL
      " THEN latest_msgid WHEN IFNULL(last_time,0)>=?1 AND ?7 "
      "AND IFNULL(latest_msgid,0)>=1 THEN latest_msgid ELSE ?3 END,"
      "last_time=CASE WHEN " SKIP_SQL
      " THEN last_time WHEN IFNULL(last_time,0)>=?1 AND ?6 THEN "
      "IFNULL(last_time,0) ELSE ?1 END "
      "WHERE target_id=?8 AND category_id=?9";
  Lock lock(*this);
  int code = 0;
  if (DefersConversationsLocked()) {
    if (DeferredConversation* row = DeferredConversationLocked(target_id, category, &code)) {
      // What the statement below does, on the row kept in memory.
      const int64_t last = row->last_time.value_or(0);
      const bool not_newer = last >= sent_time;
      if (not_newer && row->latest_id.value_or(0) != -1 && history) return 1;  // left as it is
      row->unread_count = row->unread_count.value_or(0) + unread_increment;
      row->mention_count = row->mention_count.value_or(0) + mention_increment;
      if (!(not_newer && object_name == kRecallNotice && row->latest_id.value_or(0) >= 1)) {
        row->latest_id = row_id;
      }
      row->last_time = not_newer && keep_time ? last : sent_time;
      row->changed = true;
      return 1;
    }
    if (code == SQLITE_DONE) return 0;  // not stored
    // The row could not be read: the statement below decides, as outside a batch.
  }
  Statement stmt = store_internal::PrepareBound(
      *this, kSql,
      [&](Statement& s) {
        s.BindInt(1, sent_time);
        s.BindInt(2, history ? 1 : 0);
        s.BindInt(3, row_id);
        s.BindInt(4, unread_increment);
        s.BindInt(5, mention_increment);
        s.BindInt(6, keep_time ? 1 : 0);
        s.BindInt(7, object_name == kRecallNotice ? 1 : 0);
        BindConversation(s, 8, target_id, category);
      },
      &code);
  if (!stmt || !Done(stmt.Step())) return -1;
  return sqlite3_changes(db_);
}

#undef SKIP_SQL

bool CMessageStore::DefersConversationsLocked() const {
  // Only inside a caller's transaction: a save on its own writes its one update at once.
  return db_ != nullptr && transaction_levels_.size() >= 2;
}

CMessageStore::DeferredConversation* CMessageStore::DeferredConversationLocked(
    const std::string& target_id, int32_t category, int* code) {
  for (DeferredConversation& row : deferred_conversations_) {
    if (row.category == category && row.target_id == target_id) return &row;
  }
  if (deferred_conversations_.size() >= kMaxDeferredConversations) {
    WriteDeferredConversationsLocked();
  }
  DeferredConversation row;
  in_deferred_statement_ = true;
  *code = store_internal::ReadFirstRowLocked(
      *this, kConversationCounters,
      [&](Statement& s) { BindConversation(s, 1, target_id, category); },
      [&](const Statement& s) {
        const auto column = [&](int i) -> std::optional<int64_t> {
          if (s.ColumnIsNull(i)) return std::nullopt;
          return s.ColumnInt(i);
        };
        row.last_time = column(0);
        row.latest_id = column(1);
        row.unread_count = column(2);
        row.mention_count = column(3);
      });
  in_deferred_statement_ = false;
  if (*code != SQLITE_ROW) return nullptr;
  row.target_id = target_id;
  row.category = category;
  deferred_conversations_.push_back(std::move(row));
  return &deferred_conversations_.back();
}

void CMessageStore::WriteDeferredConversationsLocked() {
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET last_time=?,latest_msgid=?,unread_count=?,mention_count=? "
      "WHERE target_id=? AND category_id=?";
  if (deferred_conversations_.empty()) return;
  std::vector<DeferredConversation> rows;
  rows.swap(deferred_conversations_);
  in_deferred_statement_ = true;
  const auto bind = [](Statement& s, int index, const std::optional<int64_t>& value) {
    if (value) {
      s.BindInt(index, *value);
    } else {
      s.BindNull(index);
    }
  };
  // A failed write is logged by Step; the messages stay saved, as when a single update fails.
  store_internal::PreparedStatement update(*this, kSql);
  for (const DeferredConversation& row : rows) {
    if (!update || !row.changed) continue;
    update.Run([&](Statement& s) {
      bind(s, 1, row.last_time);
      bind(s, 2, row.latest_id);
      bind(s, 3, row.unread_count);
      bind(s, 4, row.mention_count);
      BindConversation(s, 5, row.target_id, row.category);
    });
  }
  in_deferred_statement_ = false;
}

bool CMessageStore::InsertConversation(const std::string& target_id, int32_t category,
                                       int64_t last_time, int64_t row_id, const std::string& title,
                                       int32_t unread_count, int32_t mention_count) {
  static constexpr char kSql[] =
      "INSERT INTO KST_CONVERSATION(target_id,category_id,last_time,conversation_title,"
      "block_status,unread_count,mention_count,latest_msgid) VALUES(?,?,?,?,0,?,?,?)";
  const int64_t time = last_time == 0 ? CurrentTimeMillis() : last_time;
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    BindConversation(s, 1, target_id, category);
    s.BindInt(3, time);
    s.BindText(4, std::string_view(title));
    s.BindInt(5, unread_count);
    s.BindInt(6, mention_count);
    s.BindInt(7, row_id);
  }));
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
  store_internal::ReadInt(
      *this, kSql, [&](Statement& s) { BindConversation(s, 1, target_id, category); }, read_time);
}

bool CMessageStore::MarkIncomingMessagesRead(const std::string& target_id, int32_t category) {
  static constexpr char kSql[] =
      "UPDATE KST_MESSAGE SET read_status=(case read_status when 0 then 1 else read_status "
      "end),extra_column1=1,extra_column3=0 WHERE target_id=? AND category_id=? AND send_time>? "
      "AND extra_column1=0 AND message_direction=1";
  int64_t read_time = 0;
  GetReadTime(target_id, category, &read_time);
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    BindConversation(s, 1, target_id, category);
    s.BindInt(3, read_time);
  }));
}

// ---------------------------------------------------------------------------------------------
// Batch operations of the message sync

bool CMessageStore::GetExistingUids(const std::vector<std::string>& uids,
                                    std::vector<std::string>* existing) {
  static constexpr char kSql[] = "SELECT extra_column5 FROM KST_MESSAGE WHERE extra_column5=?";
  // One bound lookup per uid keeps the statement independent of the batch size. A lookup that
  // fails fails the whole answer: its uid would otherwise pass for a new message.
  bool ok = true;
  const int code = store_internal::StepEach(
      *this, kSql, uids, store_internal::kEveryItem,
      [](Statement& s, const std::string& uid) { BindUid(s, uid); },
      [&](const Statement&, const std::string& uid, int step) {
        if (Found(step) && existing) existing->push_back(uid);
        ok = Ran(step) && ok;
      });
  return code == SQLITE_OK && ok;
}

bool CMessageStore::FindSentMessagesByCuid(std::vector<CSentMessageLookup>& entries) {
  bool any = false;
  store_internal::StepEach(
      *this, kFindByCuid, entries, store_internal::kEveryItem,
      [](Statement& s, const CSentMessageLookup& e) {
        BindCuidLookup(s, e.target_id, e.category, e.client_message_id, e.sender_id);
      },
      [&](const Statement& s, CSentMessageLookup& e, int step) {
        if (!Found(step)) return;
        e.row_id = s.ColumnInt(0);
        e.stored_uid = s.ColumnText(1);
        any = true;
      });
  return any;
}

bool CMessageStore::MarkFoundMessagesSent(const std::vector<CSentMessageLookup>& entries) {
  bool ok = true;
  const int code = store_internal::StepEach(
      *this, kMarkSent, entries,
      [](const CSentMessageLookup& e) { return e.row_id > 0 && e.stored_uid.empty(); },
      [](Statement& s, const CSentMessageLookup& e) {
        BindMarkSent(s, e.message_uid, e.sent_time, e.row_id);
      },
      [&](const Statement&, const CSentMessageLookup&, int step) { ok = Done(step) && ok; });
  return code == SQLITE_OK && ok;
}

bool CMessageStore::SaveMessages(std::vector<CMessageInfo>& records) {
  const int code = store_internal::StepEach(
      *this, kInsertMessage, records,
      [](CMessageInfo& r) {
        if (r.message_id >= 0) return false;
        if (!r.persisted) {
          r.message_id = 0;
          return false;
        }
        return true;
      },
      [](Statement& s, const CMessageInfo& r) {
        BindInsert(
            s, InsertValues{r.target_id, r.category, r.object_name, r.sender_id, r.content,
                            r.incoming ? 1 : 0, r.received_status, r.sent_status, r.received_time,
                            r.sent_time, 1 - r.counted, r.message_uid, r.mentioned,
                            std::string_view(r.search_words), r.source, r.client_sequence});
      },
      [](const Statement& s, CMessageInfo& r, int step) {
        r.message_id = Done(step) ? sqlite3_last_insert_rowid(sqlite3_db_handle(s.get())) : -1;
      });
  if (code != SQLITE_OK) {
    ProtocolLog("P-reason-C;;;save_msg;;;prepare error:%d", code);
    return false;
  }
  return true;
}

bool CMessageStore::TrimGroupMessages(const std::map<std::string, CGroupTrimEntry>& groups,
                                      int32_t limit) {
  static constexpr char kSql[] =
      "DELETE FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND send_time<?";
  bool ok = true;
  const int code = store_internal::StepEach(
      *this, kSql, groups, [&](const auto& group) { return group.second.count >= limit; },
      [](Statement& s, const auto& group) {
        BindConversation(s, 1, group.first, kCategoryGroup);
        s.BindInt(3, group.second.first_sent_time);
      },
      [&](const Statement&, const auto&, int step) { ok = Done(step) && ok; });
  return code == SQLITE_OK && ok;
}

// ---------------------------------------------------------------------------------------------
// Sending state

bool CMessageStore::AddSendingMessage(int64_t row_id) {
  static constexpr char kSql[] = "INSERT INTO KST_MESSAGE_TMP(msgid) VALUES(?)";
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) { s.BindInt(1, row_id); }));
}

bool CMessageStore::RemoveSendingMessage(int64_t row_id) {
  static constexpr char kSql[] = "DELETE FROM KST_MESSAGE_TMP WHERE msgid=?";
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) { s.BindInt(1, row_id); }));
}

bool CMessageStore::UpdateSentMessage(int64_t row_id, int64_t sent_time, const std::string& uid,
                                      const std::string& target_id, int32_t category) {
  // A failure never undoes a row already known sent: a sync may have found it sent before the
  // failed attempt's answer came, when that attempt's connection ended.
  static constexpr char kFailed[] =
      "UPDATE KST_MESSAGE SET extra_column5=?,send_status=20 WHERE id=? AND send_status!=30";
  static constexpr char kSent[] =
      "UPDATE KST_MESSAGE SET extra_column5=?,send_status=30,send_time=? WHERE id=?";
  // The row, the sending list and the conversation change in one commit.
  if (!BeginTransaction()) {
    CommitTransaction();
    return false;
  }
  const bool sent = sent_time > 0;
  bool ok = Done(store_internal::StepOnce(*this, sent ? kSent : kFailed, [&](Statement& s) {
    int i = 1;
    s.BindTextInPlace(i++, uid);
    if (sent) s.BindInt(i++, sent_time);
    s.BindInt(i++, row_id);
  }));
  if (ok) {
    RemoveSendingMessage(row_id);
    if (sent) SetConversationLatest(sent_time, row_id, target_id, category);
  }
  return CommitTransaction() && ok;
}

bool CMessageStore::SetConversationLatest(int64_t sent_time, int64_t row_id,
                                          const std::string& target_id, int32_t category) {
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET last_time=?,latest_msgid=? WHERE target_id=? AND category_id=?";
  Lock lock(*this);
  if (DefersConversationsLocked()) {
    int code = 0;
    if (DeferredConversation* row = DeferredConversationLocked(target_id, category, &code)) {
      row->last_time = sent_time;
      row->latest_id = row_id;
      row->changed = true;
      return true;
    }
    // No such row: the update would change nothing.
    if (code == SQLITE_DONE) return true;
  }
  return Done(store_internal::StepLocked(*this, kSql, [&](Statement& s) {
    s.BindInt(1, sent_time);
    s.BindInt(2, row_id);
    BindConversation(s, 3, target_id, category);
  }));
}

void CMessageStore::GetLatestSentCuid(const std::string& target_id, int32_t category,
                                      int64_t* counter) {
  static constexpr char kSql[] =
      "SELECT msg_cuid FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND send_status=30 "
      "ORDER BY send_time DESC LIMIT 1";
  store_internal::ReadInt(
      *this, kSql, [&](Statement& s) { BindConversation(s, 1, target_id, category); }, counter);
}

void CMessageStore::GetMessageCuid(int64_t row_id, int64_t* value) {
  static constexpr char kSql[] = "SELECT msg_cuid FROM KST_MESSAGE WHERE id=?";
  {
    std::lock_guard<std::mutex> hold(cuid_mu_);
    if (auto saved = sending_cuids_.find(row_id); saved != sending_cuids_.end()) {
      *value = saved->second;
      sending_cuids_.erase(saved);
      return;
    }
  }
  if (!HoldsExclusive()) {
    std::unique_lock<std::mutex> hold(reader_mu_);
    if (reader_cuid_ == nullptr && !reader_tried_ && !reader_path_.empty()) {
      reader_tried_ = true;
      if (!OpenReaderConnection()) {
        hold.unlock();
        // Without it every look-up goes through the writing connection, as it can.
        ProtocolLog("P-reason-C;;;open_db;;;no read connection");
        hold.lock();
      }
    }
    if (reader_cuid_ != nullptr) {
      sqlite3_bind_int64(reader_cuid_, 1, row_id);
      const bool found = sqlite3_step(reader_cuid_) == SQLITE_ROW;
      if (found) *value = sqlite3_column_int64(reader_cuid_, 0);
      sqlite3_reset(reader_cuid_);
      sqlite3_clear_bindings(reader_cuid_);
      if (found) return;
    }
  }
  store_internal::ReadInt(
      *this, kSql, [&](Statement& s) { s.BindInt(1, row_id); }, value);
}

// ---------------------------------------------------------------------------------------------
// Sync times

bool CMessageStore::SetSyncTime(int64_t time, bool received) {
  static constexpr char kSql[] = "REPLACE INTO KST_SYNC(user_id,sync_time,send_time) VALUES(?,?,?)";
  if (!IsOpen()) return false;
  // The stored pair is read and rewritten in one transaction, so the two times never overwrite
  // each other's newer value, and the read and the write share one commit.
  if (!BeginTransaction()) {
    CommitTransaction();
    return false;
  }
  int64_t stored_sync = 0;
  int64_t stored_send = 0;
  if (!GetSyncTime(&stored_sync, &stored_send)) ClearSyncTimes();
  bool ok = false;
  if (received ? stored_sync < time : stored_send < time) {
    ok = Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
      s.BindText(1, std::string_view(user_id_));
      s.BindInt(2, received ? time : stored_sync);
      s.BindInt(3, received ? stored_send : time);
    }));
  }
  return CommitTransaction() && ok;
}

bool CMessageStore::GetSyncTime(int64_t* sync_time, int64_t* send_time) {
  static constexpr char kSql[] = "SELECT sync_time,send_time FROM KST_SYNC WHERE user_id=?";
  Lock lock(*this);
  if (!db_) return true;
  // A read that fails is a failure, not "no times stored": the caller would sync from the start.
  return Ran(store_internal::ReadFirstRowLocked(
      *this, kSql, [&](Statement& s) { s.BindText(1, std::string_view(user_id_)); },
      [&](const Statement& s) {
        if (sync_time) *sync_time = s.ColumnInt(0);
        if (send_time) *send_time = s.ColumnInt(1);
      }));
}

bool CMessageStore::ClearSyncTimes() { return Execute("DELETE FROM KST_SYNC") == SQLITE_DONE; }

}  // namespace KeshCloud
