// The conversation rows as the client sees them: the sorted and the paged list with each row's
// latest message, single conversations, pinning, titles, block status, drafts, removal and
// clearing, and the unread totals behind the badges.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/engine/store/internal/statement_util.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_util.h"

namespace KeshCloud {
namespace {

using store_internal::BindConversation;
using store_internal::Done;
using store_internal::Found;
using store_internal::Placeholders;
using store_internal::Ran;
using Statement = CMessageStore::Statement;

// The columns every list reader selects, the latest message joined by its id (and checked to
// belong to the row's conversation). Column 12 is the activity time.
constexpr char kListColumns[] =
    "SELECT c.target_id,c.category_id,c.conversation_title,c.draft_message,c.is_top,c.last_time,"
    "c.extra_column5,c.extra_column1,c.unread_count,c.mention_count,c.block_status,"
    "c.latest_msgid,MAX(IFNULL(c.top_time,0),CASE WHEN c.latest_msgid=-1 THEN "
    "IFNULL(c.last_time,0) ELSE IFNULL(m.send_time,0) END) AS activity,m.content,m.clazz_name,"
    "m.sender_id,m.message_direction,m.read_status,m.send_status,m.receive_time,m.extra_column5,"
    "m.extra_column4,m.delete_time FROM ";
constexpr char kListJoin[] =
    " LEFT JOIN KST_MESSAGE m ON m.id=c.latest_msgid AND m.target_id=c.target_id AND "
    "m.category_id=c.category_id";
constexpr char kListOrder[] = " ORDER BY c.is_top DESC,activity DESC,c.target_id,c.category_id";

constexpr char kAllRows[] = "KST_CONVERSATION c";
constexpr char kWhereTop[] = " WHERE c.is_top=1";
constexpr char kWhereBlocked[] = " WHERE c.block_status=100";
constexpr char kWhereAll[] = " WHERE 1";
constexpr char kAndCategories[] = " AND c.category_id IN(";
constexpr char kClose[] = ")";

// A page is chosen by last_time among the conversation rows, then joined and sorted like a list.
constexpr char kPageOpen[] =
    "(SELECT target_id,category_id,conversation_title,draft_message,is_top,last_time,"
    "extra_column5,extra_column1,unread_count,mention_count,block_status,latest_msgid,top_time "
    "FROM KST_CONVERSATION WHERE category_id IN(";
constexpr char kPageAfterPinned[] = ") AND ((last_time<? AND is_top=1) OR is_top=0)";
constexpr char kPageAfterUnpinned[] = ") AND last_time<? AND is_top=0";
constexpr char kPageFirst[] = ")";
constexpr char kPageClose[] =
    " ORDER BY is_top DESC,last_time DESC,target_id,category_id LIMIT ?) c";

constexpr char kSingleRow[] =
    "SELECT c.conversation_title,c.draft_message,c.is_top,c.last_time,c.extra_column5,"
    "c.extra_column1,c.unread_count,c.mention_count,c.block_status,c.latest_msgid,CASE WHEN "
    "c.latest_msgid=-1 THEN IFNULL(c.last_time,0) ELSE IFNULL(m.send_time,0) END,m.content,"
    "m.clazz_name,m.sender_id,m.message_direction,m.read_status,m.send_status,m.receive_time,"
    "m.extra_column5,m.extra_column4,m.delete_time FROM KST_CONVERSATION c LEFT JOIN KST_MESSAGE "
    "m ON m.id=c.latest_msgid AND m.target_id=c.target_id AND m.category_id=c.category_id WHERE "
    "c.target_id=? AND c.category_id=?";

// Fills the conversation fields starting at `first` (title onwards, in the order of the single
// reader) and the latest message from `message`.
void FillConversation(const Statement& s, int first, int message, CConversationInfo* c) {
  c->title = s.ColumnText(first + 0);
  c->draft = s.ColumnText(first + 1);
  c->top = static_cast<int32_t>(s.ColumnInt(first + 2));
  c->last_time = s.ColumnInt(first + 3);
  c->extra = s.ColumnText(first + 4);
  c->mark = static_cast<int32_t>(s.ColumnInt(first + 5));
  c->unread_count = static_cast<int32_t>(s.ColumnInt(first + 6));
  c->mention_count = static_cast<int32_t>(s.ColumnInt(first + 7));
  c->block_status = static_cast<int32_t>(s.ColumnInt(first + 8));
  CMessageInfo& m = c->latest;
  m.message_id = s.ColumnInt(first + 9);
  m.sent_time = s.ColumnInt(first + 10);
  m.content = TrimAfterLastBrace(s.ColumnText(message + 0));
  m.object_name = s.ColumnText(message + 1);
  m.sender_id = s.ColumnText(message + 2);
  m.incoming = s.ColumnInt(message + 3) != 0;
  m.received_status = static_cast<int32_t>(s.ColumnInt(message + 4));
  m.sent_status = static_cast<int32_t>(s.ColumnInt(message + 5));
  m.received_time = s.ColumnInt(message + 6);
  m.message_uid = s.ColumnText(message + 7);
  m.read_receipt_info = s.ColumnText(message + 8);
  m.destruct_time = s.ColumnInt(message + 9);
}

void FillListRow(const Statement& s, CConversationInfo* c) {
  c->target_id = s.ColumnText(0);
  c->category = static_cast<int32_t>(s.ColumnInt(1));
  FillConversation(s, 2, 13, c);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lists and single rows

bool CMessageStore::GetConversationList(const std::vector<int32_t>& categories,
                                        std::vector<CConversationInfo>* conversations,
                                        bool top_only, bool blocked_only) {
  if (!conversations) return false;
  conversations->clear();
  const std::vector<int32_t> kept = store_internal::KeptCategories(categories);
  std::string sql = kListColumns;
  sql += kAllRows;
  sql += kListJoin;
  sql += top_only ? kWhereTop : blocked_only ? kWhereBlocked : kWhereAll;
  if (!kept.empty()) {
    sql += kAndCategories;
    sql += Placeholders(kept.size());
    sql += kClose;
  }
  sql += kListOrder;
  store_internal::ReadRows(
      *this, sql.c_str(),
      [&](Statement& s) {
        int i = 1;
        for (int32_t c : kept) s.BindInt(i++, c);
      },
      [&](const Statement& s) { FillListRow(s, &conversations->emplace_back()); });
  return !conversations->empty();
}

bool CMessageStore::GetConversationListBefore(const std::vector<int32_t>& categories,
                                              int64_t start_time, int32_t page_size,
                                              std::vector<CConversationInfo>* conversations) {
  if (!conversations) return false;
  conversations->clear();
  bool after_pinned = false;
  {
    Lock lock(*this);
    if (start_time == 0) page_ended_on_top_ = false;
    after_pinned = page_ended_on_top_;
  }
  // An empty filter selects nothing here.
  const std::vector<int32_t> kept = store_internal::KeptCategories(categories);
  const bool timed = after_pinned || start_time > 0;
  std::string sql = kListColumns;
  sql += kPageOpen;
  sql += Placeholders(kept.size());
  sql += after_pinned ? kPageAfterPinned : start_time > 0 ? kPageAfterUnpinned : kPageFirst;
  sql += kPageClose;
  sql += kListJoin;
  sql += kListOrder;
  store_internal::ReadRows(
      *this, sql.c_str(),
      [&](Statement& s) {
        int i = 1;
        for (int32_t c : kept) s.BindInt(i++, c);
        if (timed) s.BindInt(i++, start_time);
        s.BindInt(i++, page_size);
      },
      [&](const Statement& s) { FillListRow(s, &conversations->emplace_back()); });
  if (conversations->empty()) return false;
  Lock lock(*this);
  page_ended_on_top_ = conversations->back().top != 0;
  return true;
}

bool CMessageStore::GetConversation(const std::string& target_id, int32_t category,
                                    CConversationInfo* conversation) {
  if (!conversation) return false;
  return Found(store_internal::ReadFirstRow(
      *this, kSingleRow, [&](Statement& s) { BindConversation(s, 1, target_id, category); },
      [&](const Statement& s) {
        conversation->target_id = target_id;
        conversation->category = category;
        FillConversation(s, 0, 11, conversation);
      }));
}

// ---------------------------------------------------------------------------------------------
// Changes

bool CMessageStore::SetConversationTop(const std::string& target_id, int32_t category, int32_t top,
                                       bool create) {
  static constexpr char kUpdate[] =
      "UPDATE KST_CONVERSATION SET is_top=? WHERE target_id=? AND category_id=?";
  static constexpr char kInsert[] =
      "INSERT INTO KST_CONVERSATION(is_top,last_time,target_id,category_id,block_status,"
      "unread_count,mention_count,latest_msgid) VALUES(?,?,?,?,0,0,0,-1)";
  if (!IsOpen()) return false;
  Exclusive exclusive(*this);
  const bool exists = HasConversation(target_id, category);
  if (!exists && (top == 0 || !create)) return true;
  return Done(store_internal::StepOnce(*this, exists ? kUpdate : kInsert, [&](Statement& s) {
    s.BindInt(1, top);
    int i = 2;
    if (!exists) s.BindInt(i++, CurrentTimeMillis());
    s.BindText(i++, std::string_view(target_id));
    s.BindInt(i++, category);
  }));
}

bool CMessageStore::SetConversationTitle(const std::string& target_id, int32_t category,
                                         const std::string& title) {
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET conversation_title=? WHERE target_id=? AND category_id=?";
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindText(1, std::string_view(title));
    s.BindText(2, std::string_view(target_id));
    s.BindInt(3, category);
  }));
}

bool CMessageStore::SetConversationBlockStatus(const std::string& target_id, int32_t category,
                                               int32_t status) {
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET block_status=? WHERE target_id=? AND category_id=?";
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindInt(1, status);
    s.BindText(2, std::string_view(target_id));
    s.BindInt(3, category);
  }));
}

bool CMessageStore::GetDraft(const std::string& target_id, int32_t category, std::string* text) {
  static constexpr char kSql[] =
      "SELECT draft_message FROM KST_CONVERSATION WHERE target_id=? AND category_id=?";
  return Found(store_internal::ReadFirstRow(
      *this, kSql, [&](Statement& s) { BindConversation(s, 1, target_id, category); },
      [&](const Statement& s) {
        if (text) *text = s.ColumnText(0);
      }));
}

bool CMessageStore::SaveDraft(const std::string& target_id, int32_t category,
                              const std::string& text) {
  static constexpr char kUpdateWithTime[] =
      "UPDATE KST_CONVERSATION SET draft_message=?,top_time=? WHERE target_id=? AND category_id=?";
  static constexpr char kUpdate[] =
      "UPDATE KST_CONVERSATION SET draft_message=? WHERE target_id=? AND category_id=?";
  static constexpr char kInsert[] =
      "INSERT INTO KST_CONVERSATION(draft_message,top_time,target_id,category_id,last_time,"
      "block_status,unread_count,mention_count,latest_msgid) VALUES(?,?,?,?,?,0,0,0,-1)";
  if (!IsOpen()) return false;
  Exclusive exclusive(*this);
  const int64_t now = CurrentTimeMillis();
  if (HasConversation(target_id, category)) {
    // An empty text clears the draft but keeps the conversation's place in the list.
    const bool timed = !text.empty();
    return Done(
        store_internal::StepOnce(*this, timed ? kUpdateWithTime : kUpdate, [&](Statement& s) {
          int i = 1;
          s.BindText(i++, std::string_view(text));
          if (timed) s.BindInt(i++, now);
          s.BindText(i++, std::string_view(target_id));
          s.BindInt(i++, category);
        }));
  }
  if (text.empty()) return true;
  return Done(store_internal::StepOnce(*this, kInsert, [&](Statement& s) {
    s.BindText(1, std::string_view(text));
    s.BindInt(2, now);
    s.BindText(3, std::string_view(target_id));
    s.BindInt(4, category);
    s.BindInt(5, now);
  }));
}

bool CMessageStore::DeleteConversationRow(const std::string& target_id, int32_t category) {
  static constexpr char kSql[] = "DELETE FROM KST_CONVERSATION WHERE target_id=? AND category_id=?";
  return ExecuteForConversation(target_id, category, kSql);
}

bool CMessageStore::RemoveConversation(const std::string& target_id, int32_t category) {
  if (!IsOpen()) return false;
  Exclusive exclusive(*this);
  if (!DeleteConversationRow(target_id, category)) return false;
  // With the row gone there is no read time: every unread incoming message becomes read.
  MarkIncomingMessagesRead(target_id, category);
  return true;
}

bool CMessageStore::ClearConversations(const std::vector<int32_t>& categories) {
  static constexpr char kConversations[] = "DELETE FROM KST_CONVERSATION WHERE category_id IN(";
  static constexpr char kMessages[] = "DELETE FROM KST_MESSAGE WHERE category_id IN(";
  if (!IsOpen()) return false;
  const std::vector<int32_t> kept = store_internal::KeptCategories(categories);
  auto run = [&](const char* head) {
    const std::string sql = head + Placeholders(kept.size()) + kClose;
    return Done(store_internal::StepOnce(*this, sql.c_str(), [&](Statement& s) {
      int i = 1;
      for (int32_t c : kept) s.BindInt(i++, c);
    }));
  };
  BeginTransaction();
  // Conversations and their messages go together or not at all.
  if (!run(kConversations) || !run(kMessages)) {
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

bool CMessageStore::ExecuteForConversation(const std::string& target_id, int32_t category,
                                           const char* sql) {
  return Done(store_internal::StepOnce(
      *this, sql, [&](Statement& s) { BindConversation(s, 1, target_id, category); }));
}

// ---------------------------------------------------------------------------------------------
// Unread totals

bool CMessageStore::CreateQueryIndexes() {
  // Partial: the totals skip the many conversations without unread messages.
  static constexpr char kUnreadIndex[] =
      "CREATE INDEX IF NOT EXISTS kst_unread ON KST_CONVERSATION (category_id,unread_count) WHERE "
      "unread_count>0";
  // The client id look-up of every received text and of a sync's own texts, which through kst_mi
  // would read the whole conversation. Not partial: the look-up also runs for a client id of 0.
  // Made by every open, not by a schema step, so files of every version get it and keep theirs.
  static constexpr char kCuidIndex[] =
      "CREATE INDEX IF NOT EXISTS kst_cuid ON KST_MESSAGE (target_id,category_id,msg_cuid,"
      "sender_id)";
  return Execute(kUnreadIndex) == SQLITE_DONE && Execute(kCuidIndex) == SQLITE_DONE;
}

namespace {

// The first column of the single row of a SUM, -1 when the statement fails.
template <typename Bind>
int64_t SumOrFail(CMessageStore& store, const char* sql, Bind&& bind) {
  int64_t sum = -1;
  return Ran(store_internal::ReadInt(store, sql, bind, &sum)) ? sum : -1;
}

int32_t Narrow(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, -1, INT32_MAX));
}

}  // namespace

int32_t CMessageStore::GetTotalUnreadCount() {
  // Customer-service conversations (type 5) keep their own count.
  static constexpr char kSql[] =
      "SELECT IFNULL(SUM(unread_count),0) FROM KST_CONVERSATION WHERE unread_count>0 AND "
      "category_id!=5";
  return Narrow(SumOrFail(*this, kSql, [](Statement&) {}));
}

int32_t CMessageStore::GetUnreadCount(const std::string& target_id, int32_t category) {
  static constexpr char kSql[] =
      "SELECT IFNULL(SUM(unread_count),0) FROM KST_CONVERSATION WHERE target_id=? AND "
      "category_id=?";
  return Narrow(
      SumOrFail(*this, kSql, [&](Statement& s) { BindConversation(s, 1, target_id, category); }));
}

int32_t CMessageStore::GetUnreadCountOfTypes(const std::vector<int32_t>& categories,
                                             bool include_blocked) {
  static constexpr char kAll[] =
      "SELECT IFNULL(SUM(unread_count),0) FROM KST_CONVERSATION WHERE unread_count>0 AND "
      "category_id IN(";
  static constexpr char kUnblocked[] =
      "SELECT IFNULL(SUM(unread_count),0) FROM KST_CONVERSATION WHERE unread_count>0 AND "
      "block_status!=100 AND category_id IN(";
  const std::vector<int32_t> kept = store_internal::KeptCategories(categories);
  if (kept.empty()) return -1;
  const std::string sql =
      (include_blocked ? kAll : kUnblocked) + Placeholders(kept.size()) + kClose;
  return Narrow(SumOrFail(*this, sql.c_str(), [&](Statement& s) {
    int i = 1;
    for (int32_t c : kept) s.BindInt(i++, c);
  }));
}

int32_t CMessageStore::GetUnreadCountOfConversations(const CConversationKeyEntry* entries,
                                                     int32_t count) {
  static constexpr char kHead[] =
      "SELECT IFNULL(SUM(unread_count),0) FROM KST_CONVERSATION WHERE (";
  static constexpr char kCondition[] = "(target_id=? AND category_id=?)";
  static constexpr char kOr[] = " OR ";
  std::vector<std::pair<std::string, int32_t>> keys;
  for (int32_t i = 0; entries && i < count; ++i) {
    const std::string id(entries[i].target_id, strnlen(entries[i].target_id, 68));
    if (id.empty() || entries[i].category < 1 || entries[i].category > 99) continue;
    keys.emplace_back(id, entries[i].category);
  }
  if (keys.empty()) return -1;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // Two bound values per key; long lists are summed in parts.
  const size_t per_statement = store_internal::kMaxBoundValues / 2;
  int64_t total = 0;
  for (size_t start = 0; start < keys.size(); start += per_statement) {
    const size_t end = std::min(keys.size(), start + per_statement);
    std::string sql = kHead;
    for (size_t k = start; k < end; ++k) {
      if (k > start) sql += kOr;
      sql += kCondition;
    }
    sql += kClose;
    const int64_t part = SumOrFail(*this, sql.c_str(), [&](Statement& s) {
      int p = 1;
      for (size_t k = start; k < end; ++k) {
        s.BindText(p++, std::string_view(keys[k].first));
        s.BindInt(p++, keys[k].second);
      }
    });
    if (part < 0) return -1;
    total += part;
  }
  return Narrow(total);
}

bool CMessageStore::GetUnreadMentionedCount(const std::vector<int32_t>& categories, int32_t* unread,
                                            int32_t* mentions) {
  static constexpr char kHead[] =
      "SELECT IFNULL(SUM(unread_count),0),IFNULL(SUM(mention_count),0) FROM KST_CONVERSATION "
      "WHERE category_id IN(";
  const std::vector<int32_t> kept = store_internal::KeptCategories(categories);
  if (kept.empty()) {
    if (unread) *unread = 0;
    if (mentions) *mentions = 0;
    return true;
  }
  const std::string sql = kHead + Placeholders(kept.size()) + kClose;
  return Ran(store_internal::ReadFirstRow(
      *this, sql.c_str(),
      [&](Statement& s) {
        int i = 1;
        for (int32_t c : kept) s.BindInt(i++, c);
      },
      [&](const Statement& s) {
        if (unread) *unread = Narrow(s.ColumnInt(0));
        if (mentions) *mentions = Narrow(s.ColumnInt(1));
      }));
}

}  // namespace KeshCloud
