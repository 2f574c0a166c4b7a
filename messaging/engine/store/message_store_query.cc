// The read side of KST_MESSAGE: single messages by id or uid, history pages before or after a
// time or a stored message, the messages around a time, unread mentions, the first unread
// message, counts, and the keyword and sender searches.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "messaging/engine/store/internal/statement_util.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {
namespace {

using store_internal::BindConversation;
using store_internal::Found;
using store_internal::Placeholders;
using store_internal::Ran;
using Statement = CMessageStore::Statement;

constexpr int64_t kNoUpperBound = std::numeric_limits<int64_t>::max();

// ---------------------------------------------------------------------------------------------
// Single messages

constexpr char kMessageById[] =
    "SELECT target_id,category_id,content,message_direction,read_status,receive_time,send_time,"
    "clazz_name,send_status,sender_id,extra_content,extra_column4,delete_time,extra_column5 FROM "
    "KST_MESSAGE WHERE id=?";
constexpr char kMessageByUid[] =
    "SELECT target_id,category_id,content,message_direction,read_status,receive_time,send_time,"
    "clazz_name,send_status,sender_id,extra_content,extra_column4,delete_time,id FROM KST_MESSAGE "
    "WHERE extra_column5=?";

// Columns 0..12 of both single readers; column 13 is the uid or the id.
void FillSingle(const Statement& s, CMessageInfo* r) {
  r->target_id = s.ColumnText(0);
  r->category = static_cast<int32_t>(s.ColumnInt(1));
  r->content = TrimAfterLastBrace(s.ColumnText(2));
  r->incoming = s.ColumnInt(3) != 0;
  r->received_status = static_cast<int32_t>(s.ColumnInt(4));
  r->received_time = s.ColumnInt(5);
  r->sent_time = s.ColumnInt(6);
  r->object_name = s.ColumnText(7);
  r->sent_status = static_cast<int32_t>(s.ColumnInt(8));
  r->sender_id = s.ColumnText(9);
  r->extra = s.ColumnText(10);
  r->read_receipt_info = s.ColumnText(11);
  r->destruct_time = s.ColumnInt(12);
}

// ---------------------------------------------------------------------------------------------
// History pages. The row id breaks ties of the sent time: kst_mi holds (target_id, category_id,
// send_time) and, implicitly, the row id, so the order costs no sort.

constexpr char kHistorySelect[] =
    "SELECT id,content,message_direction,read_status,receive_time,send_time,clazz_name,"
    "send_status,sender_id,extra_content,extra_column5,extra_column4,delete_time FROM KST_MESSAGE "
    "WHERE target_id=? AND category_id=? AND ";
constexpr char kOlderThanTime[] = "send_time<?";
constexpr char kNewerThanTime[] = "send_time>?";
// A cursor at (sent time, id): bound as time, time, id.
constexpr char kOlderThanCursor[] = "send_time<=? AND (send_time<? OR id<?)";
constexpr char kNewerThanCursor[] = "send_time>=? AND (send_time>? OR id>?)";
constexpr char kNameFilterOpen[] = " AND clazz_name IN(";
constexpr char kNameFilterClose[] = ")";
constexpr char kOlderOrder[] = " ORDER BY send_time DESC,id DESC LIMIT ?";
constexpr char kNewerOrder[] = " ORDER BY send_time ASC,id ASC LIMIT ?";

void FillHistory(const Statement& s, const std::string& target_id, int32_t category,
                 CMessageInfo* r) {
  r->target_id = target_id;
  r->category = category;
  r->message_id = s.ColumnInt(0);
  r->content = TrimAfterLastBrace(s.ColumnText(1));
  r->incoming = s.ColumnInt(2) != 0;
  r->received_status = static_cast<int32_t>(s.ColumnInt(3));
  r->received_time = s.ColumnInt(4);
  r->sent_time = s.ColumnInt(5);
  r->object_name = s.ColumnText(6);
  r->sent_status = static_cast<int32_t>(s.ColumnInt(7));
  r->sender_id = s.ColumnText(8);
  r->extra = s.ColumnText(9);
  r->message_uid = s.ColumnText(10);
  r->read_receipt_info = s.ColumnText(11);
  r->destruct_time = s.ColumnInt(12);
}

std::vector<std::string> NonEmpty(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (!name.empty()) kept.push_back(name);
  }
  return kept;
}

// One history page: from `time` (exclusive) or, with `cursor_id` above 0, from the message at
// (time, cursor_id) (exclusive).
bool ReadHistoryPage(CMessageStore& store, const std::string& target_id, int32_t category,
                     const std::vector<std::string>& object_names, int64_t time, int64_t cursor_id,
                     int32_t count, bool older, std::vector<CMessageInfo>* records) {
  records->clear();
  const std::vector<std::string> names = NonEmpty(object_names);
  std::string sql = kHistorySelect;
  if (cursor_id > 0) {
    sql += older ? kOlderThanCursor : kNewerThanCursor;
  } else {
    sql += older ? kOlderThanTime : kNewerThanTime;
  }
  if (!names.empty()) {
    sql += kNameFilterOpen;
    sql += Placeholders(names.size());
    sql += kNameFilterClose;
  }
  sql += older ? kOlderOrder : kNewerOrder;

  store_internal::ReadRows(
      store, sql.c_str(),
      [&](Statement& s) {
        int i = 1;
        s.BindText(i++, std::string_view(target_id));
        s.BindInt(i++, category);
        s.BindInt(i++, time);
        if (cursor_id > 0) {
          s.BindInt(i++, time);
          s.BindInt(i++, cursor_id);
        }
        for (const std::string& name : names) s.BindText(i++, std::string_view(name));
        s.BindInt(i++, count);
      },
      [&](const Statement& s) {
        records->emplace_back();
        FillHistory(s, target_id, category, &records->back());
      });
  return !records->empty();
}

// ---------------------------------------------------------------------------------------------
// Mentions, first unread, searches

constexpr char kUnreadMentioned[] =
    "SELECT id,content,read_status,receive_time,send_time,clazz_name,sender_id,extra_content,"
    "extra_column5,extra_column4,delete_time FROM KST_MESSAGE WHERE target_id=? AND "
    "category_id=? AND extra_column3=1 AND message_direction=1 ORDER BY send_time DESC,id DESC "
    "LIMIT 10";
constexpr char kFirstUnread[] =
    "SELECT id,content,receive_time,send_time,clazz_name,sender_id,extra_content,extra_column4,"
    "extra_column5,delete_time FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND "
    "send_time>? AND extra_column1=0 AND message_direction=1 ORDER BY send_time ASC,id ASC LIMIT "
    "1";
constexpr char kCountMatches[] =
    "SELECT COUNT(id) FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND extra_column6 LIKE "
    "? ESCAPE '/'";
// LIMIT -1 is SQLite's "no limit".
constexpr char kSearch[] =
    "SELECT id,message_direction,read_status,receive_time,send_time,clazz_name,content,"
    "send_status,sender_id,extra_content,extra_column5,extra_column4,delete_time FROM KST_MESSAGE "
    "WHERE target_id=? AND category_id=? AND send_time<? AND extra_column6 LIKE ? ESCAPE '/' "
    "ORDER BY send_time DESC,id DESC LIMIT ?";
constexpr char kSearchByUser[] =
    "SELECT id,message_direction,read_status,receive_time,send_time,clazz_name,content,"
    "send_status,extra_content,extra_column5,extra_column4 FROM KST_MESSAGE WHERE target_id=? AND "
    "category_id=? AND sender_id=? AND send_time<? ORDER BY send_time DESC,id DESC LIMIT ?";
// MAX(send_time) makes SQLite take the other plain columns from the newest match of each group.
constexpr char kSearchConversationsSelect[] =
    "SELECT target_id,category_id,COUNT(id),MAX(send_time),id,content,clazz_name,sender_id,"
    "message_direction,read_status,send_status,receive_time,extra_column5,delete_time FROM "
    "KST_MESSAGE WHERE ";
constexpr char kSearchConversationsCategories[] = "category_id IN(";
constexpr char kSearchConversationsNames[] = "clazz_name IN(";
constexpr char kSearchConversationsClose[] = ") AND ";
constexpr char kSearchConversationsKeyword[] =
    "extra_column6 LIKE ? ESCAPE '/' GROUP BY target_id,category_id ORDER BY MAX(send_time) "
    "DESC,target_id,category_id";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Single messages and times

bool CMessageStore::GetMessage(int64_t row_id, CMessageInfo* record) {
  if (!record) return false;
  return Found(store_internal::ReadFirstRow(
      *this, kMessageById, [&](Statement& s) { s.BindInt(1, row_id); },
      [&](const Statement& s) {
        FillSingle(s, record);
        record->message_uid = s.ColumnText(13);
        record->message_id = row_id;
      }));
}

bool CMessageStore::GetMessageByUid(const std::string& uid, CMessageInfo* record) {
  if (!record) return false;
  // A uid names one message: the first row is it.
  return Found(store_internal::ReadFirstRow(
      *this, kMessageByUid, [&](Statement& s) { s.BindText(1, std::string_view(uid)); },
      [&](const Statement& s) {
        FillSingle(s, record);
        record->message_id = s.ColumnInt(13);
        record->message_uid = uid;
      }));
}

int64_t CMessageStore::GetMessageSendTime(int64_t row_id) {
  static constexpr char kSql[] = "SELECT send_time FROM KST_MESSAGE WHERE id=?";
  if (row_id <= 0) return 0;
  int64_t time = 0;
  store_internal::ReadInt(
      *this, kSql, [&](Statement& s) { s.BindInt(1, row_id); }, &time);
  return time;
}

void CMessageStore::GetLatestMessageTime(int64_t* time, int32_t category,
                                         const std::string& target_id, int mode) {
  static constexpr char kSent[] =
      "SELECT send_time FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND send_status=30 "
      "ORDER BY send_time DESC LIMIT 1";
  static constexpr char kIncoming[] =
      "SELECT send_time FROM KST_MESSAGE WHERE target_id=? AND category_id=? AND "
      "message_direction=1 ORDER BY send_time DESC LIMIT 1";
  static constexpr char kAny[] =
      "SELECT send_time FROM KST_MESSAGE WHERE target_id=? AND category_id=? ORDER BY send_time "
      "DESC LIMIT 1";
  const char* sql = mode == kLatestSent ? kSent : mode == kLatestIncoming ? kIncoming : kAny;
  store_internal::ReadInt(
      *this, sql, [&](Statement& s) { BindConversation(s, 1, target_id, category); }, time);
}

int CMessageStore::GetMessageCount(const std::string& target_id, int32_t category) {
  static constexpr char kSql[] =
      "SELECT COUNT(id) FROM KST_MESSAGE WHERE target_id=? AND category_id=?";
  int count = -1;
  store_internal::ReadInt(
      *this, kSql, [&](Statement& s) { BindConversation(s, 1, target_id, category); }, &count);
  return count;
}

// ---------------------------------------------------------------------------------------------
// History

bool CMessageStore::GetHistoryMessages(const std::string& target_id, int32_t category,
                                       const std::vector<std::string>& object_names, int64_t time,
                                       int32_t count, std::vector<CMessageInfo>* records,
                                       bool older) {
  if (!records) return false;
  // An older page from time 0 starts above the newest message.
  if (time == 0 && older) time = kNoUpperBound;
  return ReadHistoryPage(*this, target_id, category, object_names, time, 0, count, older, records);
}

bool CMessageStore::GetHistoryMessagesOfName(const std::string& target_id, int32_t category,
                                             const std::string& object_name, int64_t time,
                                             int32_t count, std::vector<CMessageInfo>* records,
                                             bool older) {
  std::vector<std::string> names;
  if (!object_name.empty()) names.push_back(object_name);
  return GetHistoryMessages(target_id, category, names, time, count, records, older);
}

bool CMessageStore::GetHistoryMessagesFromId(const std::string& target_id, int32_t category,
                                             const std::string& object_name, int64_t base_id,
                                             int32_t count, std::vector<CMessageInfo>* records,
                                             bool older) {
  if (!records) return false;
  if (base_id == -1) {
    records->clear();
    // From the newest message: an older page holds the newest ones, a newer page nothing.
    if (!older) return false;
    return GetHistoryMessagesOfName(target_id, category, object_name, 0, count, records, true);
  }
  const int64_t time = GetMessageSendTime(base_id);
  if (time == 0) {
    return GetHistoryMessagesOfName(target_id, category, object_name, 0, count, records, older);
  }
  std::vector<std::string> names;
  if (!object_name.empty()) names.push_back(object_name);
  return ReadHistoryPage(*this, target_id, category, names, time, base_id, count, older, records);
}

bool CMessageStore::GetHistoryMessagesAround(const std::string& target_id, int32_t category,
                                             int64_t time, int32_t before, int32_t after,
                                             std::vector<CMessageInfo>* records) {
  if (!records) return false;
  records->clear();
  // Both reads see one state of the store.
  BeginTransaction();
  std::vector<CMessageInfo> older;
  GetHistoryMessagesOfName(target_id, category, std::string(), time, before, &older, true);
  // Everything sent at or after the time, so no message of the time's millisecond falls between
  // the two reads.
  std::vector<CMessageInfo> newer;
  GetHistoryMessagesOfName(target_id, category, std::string(), time - 1, after + 1, &newer, false);
  CommitTransaction();
  records->reserve(older.size() + newer.size());
  records->insert(records->end(), newer.rbegin(), newer.rend());
  records->insert(records->end(), older.begin(), older.end());
  return !records->empty();
}

bool CMessageStore::GetUnreadMentionedMessages(const std::string& target_id, int32_t category,
                                               std::vector<CMessageInfo>* records) {
  if (!records) return false;
  records->clear();
  store_internal::ReadRows(
      *this, kUnreadMentioned, [&](Statement& s) { BindConversation(s, 1, target_id, category); },
      [&](const Statement& s) {
        CMessageInfo& r = records->emplace_back();
        r.target_id = target_id;
        r.category = category;
        r.incoming = true;
        r.sent_status = 30;
        r.message_id = s.ColumnInt(0);
        r.content = TrimAfterLastBrace(s.ColumnText(1));
        r.received_status = static_cast<int32_t>(s.ColumnInt(2));
        r.received_time = s.ColumnInt(3);
        r.sent_time = s.ColumnInt(4);
        r.object_name = s.ColumnText(5);
        r.sender_id = s.ColumnText(6);
        r.extra = s.ColumnText(7);
        r.message_uid = s.ColumnText(8);
        r.read_receipt_info = s.ColumnText(9);
        r.destruct_time = s.ColumnInt(10);
      });
  return !records->empty();
}

bool CMessageStore::GetFirstUnreadMessage(const std::string& target_id, int32_t category,
                                          CMessageInfo* record) {
  if (!record) return false;
  int64_t read_time = 0;
  GetReadTime(target_id, category, &read_time);
  return Found(store_internal::ReadFirstRow(
      *this, kFirstUnread,
      [&](Statement& s) {
        BindConversation(s, 1, target_id, category);
        s.BindInt(3, read_time);
      },
      [&](const Statement& s) {
        record->target_id = target_id;
        record->category = category;
        record->incoming = true;
        record->sent_status = 30;
        record->message_id = s.ColumnInt(0);
        record->content = TrimAfterLastBrace(s.ColumnText(1));
        record->received_time = s.ColumnInt(2);
        record->sent_time = s.ColumnInt(3);
        record->object_name = s.ColumnText(4);
        record->sender_id = s.ColumnText(5);
        record->extra = s.ColumnText(6);
        record->read_receipt_info = s.ColumnText(7);
        record->message_uid = s.ColumnText(8);
        record->destruct_time = s.ColumnInt(9);
      }));
}

// ---------------------------------------------------------------------------------------------
// Searches

bool CMessageStore::CountSearchMatches(const std::string& target_id, int32_t category,
                                       const std::string& keyword, int32_t* count) {
  const std::string pattern = store_internal::ContainsPattern(keyword);
  return Ran(store_internal::ReadInt(
      *this, kCountMatches,
      [&](Statement& s) {
        BindConversation(s, 1, target_id, category);
        s.BindText(3, std::string_view(pattern));
      },
      count));
}

bool CMessageStore::SearchMessages(const std::string& target_id, int32_t category,
                                   const std::string& keyword, int64_t before_time, int32_t count,
                                   std::vector<CMessageInfo>* records, int32_t* total) {
  if (!records) return false;
  records->clear();
  if (total && *total != 0) CountSearchMatches(target_id, category, keyword, total);
  const std::string pattern = store_internal::ContainsPattern(keyword);
  store_internal::ReadRows(
      *this, kSearch,
      [&](Statement& s) {
        BindConversation(s, 1, target_id, category);
        s.BindInt(3, before_time > 0 ? before_time : kNoUpperBound);
        s.BindText(4, std::string_view(pattern));
        s.BindInt(5, count > 0 ? count : -1);
      },
      [&](const Statement& s) {
        CMessageInfo& r = records->emplace_back();
        r.target_id = target_id;
        r.category = category;
        r.message_id = s.ColumnInt(0);
        r.incoming = s.ColumnInt(1) != 0;
        r.received_status = static_cast<int32_t>(s.ColumnInt(2));
        r.received_time = s.ColumnInt(3);
        r.sent_time = s.ColumnInt(4);
        r.object_name = s.ColumnText(5);
        r.content = TrimAfterLastBrace(s.ColumnText(6));
        r.sent_status = static_cast<int32_t>(s.ColumnInt(7));
        r.sender_id = s.ColumnText(8);
        r.extra = s.ColumnText(9);
        r.message_uid = s.ColumnText(10);
        r.read_receipt_info = s.ColumnText(11);
        r.destruct_time = s.ColumnInt(12);
      });
  return !records->empty();
}

bool CMessageStore::SearchMessagesByUser(const std::string& target_id, int32_t category,
                                         const std::string& sender_id, int64_t before_time,
                                         int32_t count, std::vector<CMessageInfo>* records) {
  if (!records) return false;
  records->clear();
  store_internal::ReadRows(
      *this, kSearchByUser,
      [&](Statement& s) {
        BindConversation(s, 1, target_id, category);
        s.BindText(3, std::string_view(sender_id));
        s.BindInt(4, before_time > 0 ? before_time : kNoUpperBound);
        s.BindInt(5, count);
      },
      [&](const Statement& s) {
        CMessageInfo& r = records->emplace_back();
        r.target_id = target_id;
        r.category = category;
        r.sender_id = sender_id;
        r.message_id = s.ColumnInt(0);
        r.incoming = s.ColumnInt(1) != 0;
        r.received_status = static_cast<int32_t>(s.ColumnInt(2));
        r.received_time = s.ColumnInt(3);
        r.sent_time = s.ColumnInt(4);
        r.object_name = s.ColumnText(5);
        r.content = TrimAfterLastBrace(s.ColumnText(6));
        r.sent_status = static_cast<int32_t>(s.ColumnInt(7));
        r.extra = s.ColumnText(8);
        r.message_uid = s.ColumnText(9);
        r.read_receipt_info = s.ColumnText(10);
      });
  return !records->empty();
}

int CMessageStore::SearchConversations(const std::string& keyword,
                                       const std::vector<int32_t>& categories,
                                       const CIdNameEntry* object_names, int32_t name_count,
                                       std::vector<CConversationInfo>* conversations) {
  std::vector<std::string> names;
  for (int32_t i = 0; object_names && i < name_count; ++i) {
    names.emplace_back(object_names[i].id, strnlen(object_names[i].id, sizeof object_names[i].id));
  }
  return SearchConversations(keyword, categories, names, conversations);
}

int CMessageStore::SearchConversations(const std::string& keyword,
                                       const std::vector<int32_t>& categories,
                                       const std::vector<std::string>& object_names,
                                       std::vector<CConversationInfo>* conversations) {
  if (!conversations) return 0;
  conversations->clear();
  const std::vector<int32_t> kept = store_internal::KeptCategories(categories);
  std::vector<std::string> names;
  for (const std::string& name : object_names) {
    if (!name.empty()) names.push_back(name);
  }
  std::string sql = kSearchConversationsSelect;
  if (!kept.empty()) {
    sql += kSearchConversationsCategories;
    sql += Placeholders(kept.size());
    sql += kSearchConversationsClose;
  }
  if (!names.empty()) {
    sql += kSearchConversationsNames;
    sql += Placeholders(names.size());
    sql += kSearchConversationsClose;
  }
  sql += kSearchConversationsKeyword;
  const std::string pattern = store_internal::ContainsPattern(keyword);

  std::vector<CConversationInfo> found;
  store_internal::ReadRows(
      *this, sql.c_str(),
      [&](Statement& s) {
        int i = 1;
        for (int32_t c : kept) s.BindInt(i++, c);
        for (const std::string& name : names) s.BindText(i++, std::string_view(name));
        s.BindText(i++, std::string_view(pattern));
      },
      [&](const Statement& s) {
        CConversationInfo& c = found.emplace_back();
        c.target_id = s.ColumnText(0);
        c.category = static_cast<int32_t>(s.ColumnInt(1));
        c.match_count = static_cast<int32_t>(s.ColumnInt(2));
        c.latest.sent_time = s.ColumnInt(3);
        c.latest.message_id = s.ColumnInt(4);
        c.latest.content = TrimAfterLastBrace(s.ColumnText(5));
        c.latest.object_name = s.ColumnText(6);
        c.latest.sender_id = s.ColumnText(7);
        c.latest.incoming = s.ColumnInt(8) != 0;
        c.latest.received_status = static_cast<int32_t>(s.ColumnInt(9));
        c.latest.sent_status = static_cast<int32_t>(s.ColumnInt(10));
        c.latest.received_time = s.ColumnInt(11);
        c.latest.message_uid = s.ColumnText(12);
        c.latest.destruct_time = s.ColumnInt(13);
      });
  for (CConversationInfo& c : found) {
    // The conversation's own fields come from its row; the latest message stays the newest match.
    if (CConversationInfo row; GetConversation(c.target_id, c.category, &row)) {
      c.title = std::move(row.title);
      c.draft = std::move(row.draft);
      c.extra = std::move(row.extra);
      c.top = row.top;
      c.block_status = row.block_status;
      c.unread_count = row.unread_count;
      c.last_time = row.last_time;
      c.mention_count = row.mention_count;
      c.mark = row.mark;
      conversations->push_back(std::move(c));
    } else {
      ProtocolLogDetail("P-reason-C;;;search_conversation;;;not found:%s,%d", c.target_id.c_str(),
                        c.category);
    }
  }
  return conversations->empty() ? 0 : 1;
}

}  // namespace KeshCloud
