// The write side of KST_MESSAGE after a message is stored: extra text, sent and received
// status, content, read receipts and destruct time; deletions by id, by uid, up to a time or of
// a whole conversation; and the conversation's unread and mention counts, read time, receipt
// time and latest message kept right while doing so.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// Single-message updates

bool CMessageStore::ExecuteWithTextAndId(const char* sql, const std::string& text, int64_t row_id) {
  return Done(store_internal::StepOnce(*this, sql, [&](Statement& s) {
    s.BindText(1, std::string_view(text));
    s.BindInt(2, row_id);
  }));
}

bool CMessageStore::ExecuteWithIntAndId(const char* sql, int64_t value, int64_t row_id) {
  return Done(store_internal::StepOnce(*this, sql, [&](Statement& s) {
    s.BindInt(1, value);
    s.BindInt(2, row_id);
  }));
}

bool CMessageStore::SetMessageExtra(int64_t row_id, const std::string& text) {
  static constexpr char kSql[] = "UPDATE KST_MESSAGE SET extra_content=? WHERE id=?";
  return ExecuteWithTextAndId(kSql, text, row_id);
}

bool CMessageStore::SetSentStatus(int64_t row_id, int32_t status) {
  static constexpr char kSql[] = "UPDATE KST_MESSAGE SET send_status=? WHERE id=?";
  return ExecuteWithIntAndId(kSql, status, row_id);
}

bool CMessageStore::SetMessageDeleteTime(int64_t row_id, int64_t time) {
  static constexpr char kSql[] = "UPDATE KST_MESSAGE SET delete_time=? WHERE id=?";
  return ExecuteWithIntAndId(kSql, time, row_id);
}

bool CMessageStore::SetReadReceiptInfo(const std::string& uid, const std::string& text) {
  static constexpr char kSql[] = "UPDATE KST_MESSAGE SET extra_column4=? WHERE extra_column5=?";
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindText(1, std::string_view(text));
    s.BindText(2, std::string_view(uid));
  }));
}

bool CMessageStore::UpdateMessageContent(int64_t row_id, const std::string& content,
                                         const std::string& object_name) {
  static constexpr char kContent[] = "UPDATE KST_MESSAGE SET content=? WHERE id=?";
  // A new type (such as a recall notice) also drops the mention mark and the search text.
  static constexpr char kContentAndName[] =
      "UPDATE KST_MESSAGE SET content=?,clazz_name=?,extra_column3=0,extra_column6=? WHERE id=?";
  if (object_name.empty()) return ExecuteWithTextAndId(kContent, content, row_id);
  return Done(store_internal::StepOnce(*this, kContentAndName, [&](Statement& s) {
    s.BindText(1, std::string_view(content));
    s.BindText(2, std::string_view(object_name));
    s.BindText(3, std::string_view("", 0));  // the empty text, not NULL
    s.BindInt(4, row_id);
  }));
}

bool CMessageStore::GetMessageReadState(int64_t row_id, CMessageReadState* state) {
  static constexpr char kSql[] =
      "SELECT target_id,category_id,extra_column1,extra_column3,send_time FROM KST_MESSAGE WHERE "
      "id=?";
  return Found(store_internal::ReadFirstRow(
      *this, kSql, [&](Statement& s) { s.BindInt(1, row_id); },
      [&](const Statement& s) {
        if (state) {
          state->target_id = s.ColumnText(0);
          state->category = static_cast<int32_t>(s.ColumnInt(1));
          state->unread = s.ColumnInt(2) == 0;
          state->mentioned = static_cast<int32_t>(s.ColumnInt(3));
          state->sent_time = s.ColumnInt(4);
        }
      }));
}

bool CMessageStore::SetReceivedStatus(int64_t row_id, int32_t status) {
  static constexpr char kRead[] =
      "UPDATE KST_MESSAGE SET read_status=?,extra_column1=1,extra_column3=0 WHERE id=?";
  static constexpr char kUnread[] =
      "UPDATE KST_MESSAGE SET read_status=?,extra_column1=0,extra_column3=0 WHERE id=?";
  if (!IsOpen()) return false;
  BeginTransaction();
  CMessageReadState state;
  if (!GetMessageReadState(row_id, &state) ||
      !ExecuteWithIntAndId(status > 0 ? kRead : kUnread, status, row_id)) {
    RollbackTransaction();
    return false;
  }
  bool ok = true;
  if (state.unread && status > 0) {
    ok = AdjustUnreadCounts(state.target_id, state.category, 1, state.mentioned);
  } else if (!state.unread && status <= 0) {
    ok = AdjustUnreadCounts(state.target_id, state.category, -1, state.mentioned);
  }
  if (!ok) {
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

// ---------------------------------------------------------------------------------------------
// Read state of conversations

bool CMessageStore::ResetUnreadCounts(const std::string& target_id, int32_t category,
                                      int64_t time) {
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET unread_count=0,mention_count=0,read_time=? WHERE target_id=? "
      "AND category_id=?";
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindInt(1, time);
    BindConversation(s, 2, target_id, category);
  }));
}

bool CMessageStore::ClearUnreadStatus(const std::string& target_id, int32_t category) {
  if (!IsOpen()) return false;
  BeginTransaction();
  int64_t newest_incoming = 0;
  GetLatestMessageTime(&newest_incoming, category, target_id, kLatestIncoming);
  if (!MarkIncomingMessagesRead(target_id, category) ||
      !ResetUnreadCounts(target_id, category, newest_incoming)) {
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

bool CMessageStore::ClearUnreadStatusUntil(const std::string& target_id, int32_t category,
                                           int64_t time) {
  static constexpr char kSql[] =
      "UPDATE KST_MESSAGE SET read_status=(case read_status when 0 then 1 else read_status "
      "end),extra_column1=1,extra_column3=0 WHERE target_id=? AND category_id=? AND send_time>? "
      "AND send_time<=? AND extra_column1=0 AND message_direction=1";
  if (!IsOpen()) return false;
  Exclusive exclusive(*this);
  int64_t read_time = 0;
  GetReadTime(target_id, category, &read_time);
  if (!Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
        BindConversation(s, 1, target_id, category);
        s.BindInt(3, read_time);
        s.BindInt(4, time);
      }))) {
    return false;
  }
  RecountUnreadAfter(target_id, category, time);
  return true;
}

bool CMessageStore::CountUnreadAfter(const std::string& target_id, int32_t category, int64_t time,
                                     int32_t* unread, int32_t* mentions) {
  static constexpr char kSql[] =
      "SELECT IFNULL(SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 END),0),IFNULL(SUM(extra_column3),"
      "0) FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND send_time>? AND extra_column1=0 "
      "AND message_direction=1";
  return Ran(store_internal::ReadFirstRow(
      *this, kSql,
      [&](Statement& s) {
        BindConversation(s, 1, target_id, category);
        s.BindInt(3, time);
      },
      [&](const Statement& s) {
        if (unread) *unread = static_cast<int32_t>(s.ColumnInt(0));
        if (mentions) *mentions = static_cast<int32_t>(s.ColumnInt(1));
      }));
}

bool CMessageStore::RecountUnreadAfter(const std::string& target_id, int32_t category,
                                       int64_t time) {
  // One statement counts and writes, so no save can fall between the count and the update.
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET unread_count=(SELECT COUNT(m.id) FROM KST_MESSAGE m WHERE "
      "m.target_id=KST_CONVERSATION.target_id AND m.category_id=KST_CONVERSATION.category_id AND "
      "m.send_time>?1 AND m.extra_column1=0 AND m.message_direction=1),mention_count=(SELECT "
      "IFNULL(SUM(m.extra_column3),0) FROM KST_MESSAGE m WHERE "
      "m.target_id=KST_CONVERSATION.target_id AND m.category_id=KST_CONVERSATION.category_id AND "
      "m.send_time>?1 AND m.extra_column1=0 AND m.message_direction=1),read_time=?1 WHERE "
      "target_id=?2 AND category_id=?3";
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindInt(1, time);
    BindConversation(s, 2, target_id, category);
  }));
}

void CMessageStore::GetReceiptTime(const std::string& target_id, int32_t category, int64_t* time) {
  static constexpr char kSql[] =
      "SELECT receipt_time FROM KST_CONVERSATION WHERE target_id=? AND category_id=?";
  store_internal::ReadInt(
      *this, kSql, [&](Statement& s) { BindConversation(s, 1, target_id, category); }, time);
}

bool CMessageStore::SetReceiptTime(const std::string& target_id, int32_t category, int64_t time) {
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET receipt_time=? WHERE target_id=? AND category_id=?";
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindInt(1, time);
    BindConversation(s, 2, target_id, category);
  }));
}

bool CMessageStore::MarkMessagesReadByPeer(const std::string& target_id, int32_t category,
                                           int64_t time) {
  static constexpr char kBetween[] =
      "UPDATE KST_MESSAGE SET send_status=50 WHERE target_id=? AND category_id=? AND send_time>? "
      "AND send_time<=? AND message_direction=0 AND send_status=30";
  static constexpr char kUpTo[] =
      "UPDATE KST_MESSAGE SET send_status=50 WHERE target_id=? AND category_id=? AND send_time<=? "
      "AND message_direction=0 AND send_status=30";
  if (!IsOpen()) return false;
  Exclusive exclusive(*this);
  int64_t receipt_time = 0;
  GetReceiptTime(target_id, category, &receipt_time);
  const bool advances = receipt_time < time;
  if (!Done(store_internal::StepOnce(*this, advances ? kBetween : kUpTo, [&](Statement& s) {
        BindConversation(s, 1, target_id, category);
        int i = 3;
        if (advances) s.BindInt(i++, receipt_time);
        s.BindInt(i++, time);
      }))) {
    return false;
  }
  // The receipt time never moves backwards.
  if (advances) SetReceiptTime(target_id, category, time);
  return true;
}

bool CMessageStore::HasLaterReadActivity(const std::string& target_id, int32_t category,
                                         int64_t time) {
  static constexpr char kSql[] =
      "SELECT 1 FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND send_time>? AND "
      "(message_direction=1 OR (message_direction=0 AND send_status=50)) LIMIT 1";
  return store_internal::HasRow(*this, kSql, [&](Statement& s) {
    BindConversation(s, 1, target_id, category);
    s.BindInt(3, time);
  });
}

// ---------------------------------------------------------------------------------------------
// Deletions

bool CMessageStore::DeleteConversationMessages(const std::string& target_id, int32_t category) {
  static constexpr char kSql[] = "DELETE FROM KST_MESSAGE WHERE target_id=? AND category_id=?";
  return ExecuteForConversation(target_id, category, kSql);
}

bool CMessageStore::SumUnreadOfMessages(const std::vector<int64_t>& row_ids,
                                        std::vector<CUnreadEntry>* entries) {
  static constexpr char kSql[] =
      "SELECT target_id,category_id,extra_column1,extra_column3 FROM KST_MESSAGE WHERE id IN "
      "(SELECT value FROM json_each(?))";
  if (!entries) return false;
  entries->clear();
  const std::string ids = store_internal::JsonIdArray(row_ids);
  std::map<std::pair<std::string, int32_t>, CUnreadEntry> sums;
  store_internal::ReadRows(
      *this, kSql, [&](Statement& s) { s.BindText(1, std::string_view(ids)); },
      [&](const Statement& s) {
        const bool unread = s.ColumnInt(2) == 0;
        const int64_t mentions = s.ColumnInt(3);
        if (!unread && mentions == 0) return;
        const std::string target = s.ColumnText(0);
        const int32_t category = static_cast<int32_t>(s.ColumnInt(1));
        CUnreadEntry& e = sums[{target, category}];
        e.target_id = target;
        e.category = category;
        e.unread += unread ? 1 : 0;
        e.mentions += static_cast<int32_t>(mentions);
      });
  for (auto& [key, entry] : sums) entries->push_back(std::move(entry));
  return !entries->empty();
}

bool CMessageStore::GetConversationsOfLatestMessages(
    const std::vector<int64_t>& row_ids, std::vector<std::pair<std::string, int32_t>>* keys) {
  // Starts from the deleted rows, so each conversation is found by its key rather than by a scan
  // of every conversation.
  static constexpr char kSql[] =
      "SELECT DISTINCT c.target_id,c.category_id FROM KST_MESSAGE m JOIN KST_CONVERSATION c ON "
      "c.target_id=m.target_id AND c.category_id=m.category_id AND c.latest_msgid=m.id WHERE m.id "
      "IN (SELECT value FROM json_each(?)) ORDER BY c.target_id,c.category_id";
  if (!keys) return false;
  keys->clear();
  const std::string ids = store_internal::JsonIdArray(row_ids);
  store_internal::ReadRows(
      *this, kSql, [&](Statement& s) { s.BindText(1, std::string_view(ids)); },
      [&](const Statement& s) {
        keys->emplace_back(s.ColumnText(0), static_cast<int32_t>(s.ColumnInt(1)));
      });
  return !keys->empty();
}

bool CMessageStore::AdjustUnreadCounts(const std::string& target_id, int32_t category,
                                       int32_t unread_change, int32_t mentions) {
  // A positive change lowers the count, a negative one raises it; neither count goes below 0.
  static constexpr char kSql[] =
      "UPDATE KST_CONVERSATION SET unread_count=MAX(unread_count-?,0),"
      "mention_count=MAX(mention_count-?,0) WHERE target_id=? AND category_id=?";
  if (unread_change == 0) return true;
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindInt(1, unread_change);
    s.BindInt(2, mentions > 0 ? mentions : 0);
    BindConversation(s, 3, target_id, category);
  }));
}

bool CMessageStore::GetNewestMessage(const std::string& target_id, int32_t category,
                                     int64_t* row_id, int64_t* sent_time) {
  static constexpr char kSql[] =
      "SELECT id,send_time FROM KST_MESSAGE WHERE target_id=? AND category_id=? ORDER BY "
      "send_time DESC,id DESC LIMIT 1";
  return Ran(store_internal::ReadFirstRow(
      *this, kSql, [&](Statement& s) { BindConversation(s, 1, target_id, category); },
      [&](const Statement& s) {
        if (row_id) *row_id = s.ColumnInt(0);
        if (sent_time) *sent_time = s.ColumnInt(1);
      }));
}

bool CMessageStore::SetLatestMessage(const std::string& target_id, int32_t category, int64_t row_id,
                                     int64_t sent_time) {
  static constexpr char kWithTime[] =
      "UPDATE KST_CONVERSATION SET latest_msgid=?,last_time=? WHERE target_id=? AND category_id=?";
  // Without a message the conversation keeps its last activity time.
  static constexpr char kIdOnly[] =
      "UPDATE KST_CONVERSATION SET latest_msgid=? WHERE target_id=? AND category_id=?";
  const bool timed = row_id > 0;
  return Done(store_internal::StepOnce(*this, timed ? kWithTime : kIdOnly, [&](Statement& s) {
    s.BindInt(1, row_id);
    int i = 2;
    if (timed) s.BindInt(i++, sent_time);
    BindConversation(s, i, target_id, category);
  }));
}

bool CMessageStore::DeleteMessages(const int64_t* row_ids, int32_t count) {
  static constexpr char kSql[] =
      "DELETE FROM KST_MESSAGE WHERE id IN (SELECT value FROM json_each(?))";
  if (!IsOpen()) return false;
  std::vector<int64_t> ids;
  for (int32_t i = 0; row_ids && i < count; ++i) {
    if (row_ids[i] > 0) ids.push_back(row_ids[i]);
  }
  if (ids.empty()) return true;
  const std::string id_list = store_internal::JsonIdArray(ids);

  BeginTransaction();
  std::vector<CUnreadEntry> unread;
  std::vector<std::pair<std::string, int32_t>> latest;
  SumUnreadOfMessages(ids, &unread);
  GetConversationsOfLatestMessages(ids, &latest);
  if (!Done(store_internal::StepOnce(
          *this, kSql, [&](Statement& s) { s.BindText(1, std::string_view(id_list)); }))) {
    RollbackTransaction();
    return false;
  }
  // The delete and every repair it needs commit together, so no count is left behind.
  bool ok = true;
  for (const CUnreadEntry& e : unread) {
    if (e.unread > 0) ok = ok && AdjustUnreadCounts(e.target_id, e.category, e.unread, e.mentions);
  }
  for (const auto& [target, category] : latest) {
    int64_t newest_id = -1;
    int64_t newest_time = 0;
    ok = ok && GetNewestMessage(target, category, &newest_id, &newest_time) &&
         SetLatestMessage(target, category, newest_id, newest_time);
  }
  if (!ok) {
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

bool CMessageStore::DeleteMessagesByUids(const std::vector<CMessageUidEntry>& entries,
                                         const std::string& target_id, int32_t category) {
  static constexpr char kHead[] = "SELECT id FROM KST_MESSAGE WHERE extra_column5 IN(";
  static constexpr char kTail[] = ")";
  if (!IsOpen()) return false;
  Exclusive exclusive(*this);
  std::vector<std::string> uids;
  for (const CMessageUidEntry& e : entries) {
    if (!e.uid.empty()) uids.push_back(e.uid);
  }
  std::vector<int64_t> ids;
  for (size_t start = 0; start < uids.size(); start += store_internal::kMaxBoundValues) {
    const size_t end = std::min(uids.size(), start + store_internal::kMaxBoundValues);
    const std::string sql = kHead + Placeholders(end - start) + kTail;
    const int code = store_internal::ReadRows(
        *this, sql.c_str(),
        [&](Statement& s) {
          int i = 1;
          for (size_t k = start; k < end; ++k) s.BindText(i++, std::string_view(uids[k]));
        },
        [&](const Statement& s) { ids.push_back(s.ColumnInt(0)); });
    if (!Done(code)) return false;
  }
  // Deleting by row id also takes unread messages off their conversation's counts.
  if (!DeleteMessages(ids.data(), static_cast<int32_t>(ids.size()))) return false;
  int64_t newest_id = -1;
  int64_t newest_time = 0;
  if (!GetNewestMessage(target_id, category, &newest_id, &newest_time)) return false;
  return SetLatestMessage(target_id, category, newest_id, newest_time);
}

bool CMessageStore::DeleteMessagesBefore(const std::string& target_id, int32_t category,
                                         int64_t time) {
  static constexpr char kAll[] = "DELETE FROM KST_MESSAGE WHERE target_id=? AND category_id=?";
  static constexpr char kUpTo[] =
      "DELETE FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND send_time<=?";
  if (!IsOpen()) return false;
  Exclusive exclusive(*this);
  int64_t newest = 0;
  GetLatestMessageTime(&newest, category, target_id, kLatestAny);
  const bool deleted =
      Done(store_internal::StepOnce(*this, time > 0 ? kUpTo : kAll, [&](Statement& s) {
        BindConversation(s, 1, target_id, category);
        if (time > 0) s.BindInt(3, time);
      }));
  if (time == 0 || time >= newest) SetLatestMessage(target_id, category, -1, 0);
  RecountUnreadAfter(target_id, category, time);
  return deleted;
}

bool CMessageStore::ClearMessages(const std::string& target_id, int32_t category, bool vacuum) {
  if (!IsOpen()) return false;
  bool deleted = false;
  {
    Exclusive exclusive(*this);
    deleted = DeleteConversationMessages(target_id, category);
    SetLatestMessage(target_id, category, -1, 0);
    ResetUnreadCounts(target_id, category, CurrentTimeMillis());
  }
  if (vacuum) return Execute("VACUUM") == SQLITE_DONE;
  return deleted;
}

}  // namespace KeshCloud
