// Groups (type 3) and discussions (type 2) in KST_GROUP, user profiles and followed public
// services (types 7 and 8) in KST_USER, and the conversation titles that follow their names.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "messaging/engine/store/internal/statement_util.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/md5.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {
namespace {

using store_internal::BindConversation;
using store_internal::Done;
using store_internal::Found;
using Statement = CMessageStore::Statement;

// Stores groups, discussions, user profiles and followed public services by stepping SQL
// statements through the store_internal helpers, and passes a new group, discussion or user name
// on to SetConversationTitle. Saves that first ask whether the row exists keep one Exclusive
// object across the look-up and the write. Changes that span several rows or tables run between
// BeginTransaction and CommitTransaction and roll back at the first failure. ReplaceGroups calls
// RemoveGroupAndConversation inside its own transaction, so those two calls nest. Public services
// are saved one by one, and PurgeUnfollowedPublicServices then drops the conversations and
// messages that no saved service accounts for.
constexpr int32_t kCategoryPrivate = 1;
// The discussion statements below write this value into their SQL as a literal 2, so the constant
// and those statements have to change together.
constexpr int32_t kCategoryDiscussion = 2;
using store_internal::kCategoryGroup;

// Reads a fixed-size character field that may be filled to its last byte with no terminator:
// strnlen stops at the field's size. In a field of 4 bytes, "ab" followed by zeros gives "ab", and
// four letters without a zero give all four.
std::string EntryText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// Gives one part more than there are newlines, so empty text yields a single empty part and "a\n"
// yields "a" and "". For "ab\nb\nc" the newlines at 2 and 4 give the parts "ab", "b" and "c".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Groups and discussions

bool CMessageStore::HasGroup(const std::string& id, int32_t category) {
  // The category belongs to the look-up: an id stored as a discussion is reported as absent when
  // asked for as a group.
  static constexpr char kSql[] =
      "SELECT 1 FROM KST_GROUP WHERE group_id=? AND category_id=? LIMIT 1";
  return store_internal::HasRow(*this, kSql,
                                [&](Statement& s) { BindConversation(s, 1, id, category); });
}

// With `check` a stored row gets the new name and keeps its create_time, and an absent one is
// inserted. The title change counts towards the result, so its failure also makes ReplaceGroups
// roll back.
bool CMessageStore::SaveGroupName(const std::string& id, int32_t category, const std::string& name,
                                  bool check) {
  static constexpr char kUpdate[] =
      "UPDATE KST_GROUP SET group_name=? WHERE group_id=? AND category_id=?";
  // Both statements take name, id and category in places 1 to 3, which lets one binder serve them.
  // create_time stands last because the update has no place 4 to bind.
  static constexpr char kInsert[] =
      "INSERT INTO KST_GROUP(group_name,group_id,category_id,create_time) VALUES(?,?,?,?)";
  if (id.empty() || !IsOpen()) return false;
  Exclusive exclusive(*this);
  const bool update = check && HasGroup(id, category);
  // Without the check an existing id fails the insert (group_id is the key): the title stays.
  if (!Done(store_internal::StepOnce(*this, update ? kUpdate : kInsert, [&](Statement& s) {
        s.BindText(1, std::string_view(name));
        s.BindText(2, std::string_view(id));
        s.BindInt(3, category);
        if (!update) s.BindInt(4, CurrentTimeMillis());
      }))) {
    return false;
  }
  return SetConversationTitle(id, category, name);
}

// Inserts without looking first, so this is no way to rename: a stored group goes through
// RenameGroup or ReplaceGroups.
bool CMessageStore::SaveGroup(const CIdNameEntry& entry) {
  return SaveGroupName(EntryText(entry.id, sizeof(entry.id)), kCategoryGroup,
                       EntryText(entry.name, sizeof(entry.name)), false);
}

// Makes the stored groups match the list: unlisted ones are removed, listed ones renamed or
// inserted. A null `entries` or a count of 0 is an empty list and removes every stored group.
bool CMessageStore::ReplaceGroups(const CIdNameEntry* entries, int32_t count) {
  if (!IsOpen()) return false;
  // The whole list changes or nothing does: a failure midway must not leave half of it.
  if (!BeginTransaction()) {
    RollbackTransaction();
    return false;
  }
  std::vector<std::string> stored;
  bool ok = GetGroupIds(&stored);
  // Collected before any removal, so that each stored id is tested against the whole list. Ids
  // that occur twice collapse here.
  std::set<std::string> listed;
  for (int32_t i = 0; entries && i < count; ++i) {
    listed.insert(EntryText(entries[i].id, sizeof(entries[i].id)));
  }
  for (size_t i = 0; ok && i < stored.size(); ++i) {
    // GetGroupIds also returns discussion ids. The delete names the group category, so the row of
    // a discussion does not match it and stays.
    if (!listed.count(stored[i])) ok = RemoveGroupAndConversation(stored[i], kCategoryGroup);
  }
  for (int32_t i = 0; ok && entries && i < count; ++i) {
    // `check` is true here because a listed group may be stored already, and a plain insert would
    // then fail the whole replacement. When an id is listed twice, the second pass finds the row
    // from the first and its name wins.
    ok = SaveGroupName(EntryText(entries[i].id, sizeof(entries[i].id)), kCategoryGroup,
                       EntryText(entries[i].name, sizeof(entries[i].name)), true);
  }
  if (!ok) {
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

bool CMessageStore::RemoveGroup(const std::string& id, int32_t category) {
  return RemoveGroupAndConversation(id, category);
}

// Keeps the messages themselves: they stay in KST_MESSAGE and just stop counting as unread.
// RemovePublicService, by contrast, deletes them.
bool CMessageStore::RemoveGroupAndConversation(const std::string& id, int32_t category) {
  static constexpr char kSql[] = "DELETE FROM KST_GROUP WHERE group_id=? AND category_id=?";
  if (id.empty() || !IsOpen()) return false;
  // ReplaceGroups gets here with its transaction already open. The commit below must therefore not
  // make this removal final on its own, since a later failure in the list still has to bring the
  // group back.
  BeginTransaction();
  // The group row, its conversation and the unread state of its messages change together.
  if (!ExecuteForConversation(id, category, kSql) || !DeleteConversationRow(id, category) ||
      !MarkIncomingMessagesRead(id, category)) {
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

// An UPDATE that matches no row still ends with SQLITE_DONE, so an unknown id is not reported as a
// failure and the title is set all the same.
bool CMessageStore::RenameGroup(const std::string& id, int32_t category, const std::string& name) {
  static constexpr char kSql[] =
      "UPDATE KST_GROUP SET group_name=? WHERE group_id=? AND category_id=?";
  if (!IsOpen()) return false;
  Exclusive exclusive(*this);
  if (!Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
        s.BindText(1, std::string_view(name));
        s.BindText(2, std::string_view(id));
        s.BindInt(3, category);
      }))) {
    return false;
  }
  // The result is ignored: once the name is stored the rename counts as done, whether or not a
  // title followed it. SaveGroupName is stricter here.
  SetConversationTitle(id, category, name);
  return true;
}

bool CMessageStore::RenameDiscussion(const std::string& id, const std::string& name) {
  return RenameGroup(id, kCategoryDiscussion, name);
}

// Has no category condition, so the ids of discussions are returned along with those of groups.
// The vector is cleared first; after a false result its content is not a complete list.
bool CMessageStore::GetGroupIds(std::vector<std::string>* ids) {
  static constexpr char kSql[] = "SELECT group_id FROM KST_GROUP ORDER BY group_id";
  if (!ids) return false;
  ids->clear();
  return Done(store_internal::ReadRows(
      *this, kSql, [](Statement&) {},
      [&](const Statement& s) { ids->push_back(s.ColumnText(0)); }));
}

// Stores the count as the caller gives it and does not derive it from record.member_ids, so the
// two must agree: the add and remove methods below change the count by differences. An update
// leaves create_time and block_push alone.
bool CMessageStore::SaveDiscussion(const std::string& id, const CDiscussionRecord& record,
                                   int32_t member_count, bool check) {
  static constexpr char kUpdate[] =
      "UPDATE KST_GROUP SET group_name=?,admin_id=?,member_ids=?,invite_status=?,member_count=? "
      "WHERE group_id=? AND category_id=2";
  // The id is place 6 in both statements and create_time place 7 in this one, so the shared binder
  // needs one extra bind for an insert.
  static constexpr char kInsert[] =
      "INSERT INTO KST_GROUP(group_name,admin_id,member_ids,invite_status,member_count,group_id,"
      "create_time,category_id) VALUES(?,?,?,?,?,?,?,2)";
  if (id.empty() || !IsOpen()) return false;
  Exclusive exclusive(*this);
  const bool update = check && HasGroup(id, kCategoryDiscussion);
  if (!Done(store_internal::StepOnce(*this, update ? kUpdate : kInsert, [&](Statement& s) {
        s.BindText(1, std::string_view(record.name));
        s.BindText(2, std::string_view(record.admin_id));
        s.BindText(3, std::string_view(record.member_ids));
        s.BindInt(4, record.invite_status);
        s.BindInt(5, member_count);
        s.BindText(6, std::string_view(id));
        if (!update) s.BindInt(7, CurrentTimeMillis());
      }))) {
    return false;
  }
  SetConversationTitle(id, kCategoryDiscussion, record.name);
  return true;
}

// The record is filled from the row callback, so it keeps its old content when the discussion is
// not stored.
bool CMessageStore::GetDiscussion(const std::string& id, CDiscussionRecord* record) {
  static constexpr char kSql[] =
      "SELECT group_name,member_ids,admin_id,category_id,invite_status,block_push FROM KST_GROUP "
      "WHERE group_id=? AND category_id=2";
  if (!record) return false;
  return Found(store_internal::ReadFirstRow(
      *this, kSql, [&](Statement& s) { s.BindText(1, std::string_view(id)); },
      [&](const Statement& s) {
        record->id = id;
        record->name = s.ColumnText(0);
        record->member_ids = s.ColumnText(1);
        record->admin_id = s.ColumnText(2);
        record->category = static_cast<int32_t>(s.ColumnInt(3));
        record->invite_status = static_cast<int32_t>(s.ColumnInt(4));
        record->block_push = static_cast<int32_t>(s.ColumnInt(5));
      }));
}

// Can create the row when the status arrives before the discussion itself. That row has no name or
// members, and a later SaveDiscussion needs `check` set to fill it, because an insert would
// collide with the id.
bool CMessageStore::SetDiscussionInviteStatus(const std::string& id, int32_t status) {
  static constexpr char kUpdate[] =
      "UPDATE KST_GROUP SET invite_status=? WHERE group_id=? AND category_id=2";
  static constexpr char kInsert[] =
      "INSERT INTO KST_GROUP(invite_status,group_id,category_id) VALUES(?,?,2)";
  if (id.empty() || !IsOpen()) return false;
  Exclusive exclusive(*this);
  const char* sql = HasGroup(id, kCategoryDiscussion) ? kUpdate : kInsert;
  return Done(store_internal::StepOnce(*this, sql, [&](Statement& s) {
    s.BindInt(1, status);
    s.BindText(2, std::string_view(id));
  }));
}

// A null `member_ids` is allowed and turns the call into a test for the row. A row created by
// SetDiscussionInviteStatus is found too, with an empty list.
bool CMessageStore::GetDiscussionMemberIds(const std::string& id, std::string* member_ids) {
  static constexpr char kSql[] =
      "SELECT member_ids FROM KST_GROUP WHERE group_id=? AND category_id=2";
  return Found(store_internal::ReadFirstRow(
      *this, kSql, [&](Statement& s) { s.BindText(1, std::string_view(id)); },
      [&](const Statement& s) {
        if (member_ids) *member_ids = s.ColumnText(0);
      }));
}

// Appends the ids to the newline-separated list and raises the count by how many were passed:
// "ab\nc" with count 2 plus x and y becomes "ab\nc\nx\ny" with count 4.
bool CMessageStore::AddDiscussionMembers(const std::string& id,
                                         const std::vector<std::string>& user_ids) {
  static constexpr char kSql[] =
      "UPDATE KST_GROUP SET member_ids=?,member_count=member_count+? WHERE group_id=? AND "
      "category_id=2";
  if (!IsOpen()) return false;
  Exclusive exclusive(*this);
  std::string stored;
  // A discussion without a stored member list is left for the next full answer to fill.
  if (!GetDiscussionMemberIds(id, &stored) || stored.empty()) return false;
  // The stored list is not empty at this point, so the leading newline is a separator and cannot
  // open the list with an empty member.
  for (const std::string& user : user_ids) stored += "\n" + user;
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindText(1, std::string_view(stored));
    s.BindInt(2, static_cast<int64_t>(user_ids.size()));
    s.BindText(3, std::string_view(id));
  }));
}

// Compares whole lines, because a text search would also hit longer ids: taking "b" out of
// "ab\nb\nc" must leave "ab\nc".
bool CMessageStore::RemoveDiscussionMember(const std::string& id, const std::string& user_id) {
  static constexpr char kSql[] =
      "UPDATE KST_GROUP SET member_ids=?,member_count=member_count-? WHERE group_id=? AND "
      "category_id=2";
  if (!IsOpen()) return false;
  Exclusive exclusive(*this);
  std::string stored;
  if (!GetDiscussionMemberIds(id, &stored) || stored.empty()) return false;
  std::vector<std::string> members = SplitLines(stored);
  // std::remove moves the kept ids to the front and returns their new end. The distance to the old
  // end is the number of matches, and it has to be taken before erase invalidates both iterators.
  const auto removed_from = std::remove(members.begin(), members.end(), user_id);
  const int64_t removed = members.end() - removed_from;
  // Nothing matched, so neither the list nor the count is written and the caller learns that the
  // user was not listed.
  if (removed == 0) return false;
  members.erase(removed_from, members.end());
  // Stays empty when the last member goes. AddDiscussionMembers then refuses the discussion until
  // SaveDiscussion stores a list again.
  std::string joined;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) joined += "\n";
    joined += members[i];
  }
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindText(1, std::string_view(joined));
    s.BindInt(2, removed);
    s.BindText(3, std::string_view(id));
  }));
}

// ---------------------------------------------------------------------------------------------
// Users

bool CMessageStore::GetUserInfo(const std::string& user_id, int32_t category,
                                CUserInfoRecord* record) {
  // The id and category in the record come from the arguments, the rest from the row. Without a
  // matching row the record is left as it was.
  static constexpr char kSql[] =
      "SELECT user_name,portrait_url,block_push,user_settings FROM KST_USER WHERE user_id=? AND "
      "category_id=?";
  if (!record) return false;
  return Found(store_internal::ReadFirstRow(
      *this, kSql, [&](Statement& s) { BindConversation(s, 1, user_id, category); },
      [&](const Statement& s) {
        record->user_id = user_id;
        record->category = category;
        record->name = s.ColumnText(0);
        record->portrait_url = s.ColumnText(1);
        record->block_push = static_cast<int32_t>(s.ColumnInt(2));
        record->settings = s.ColumnText(3);
      }));
}

bool CMessageStore::SaveUserInfo(const std::string& target_id, int32_t category,
                                 const CUserInfoRecord& record) {
  // REPLACE deletes the row with the same key and inserts a new one, so columns not named here,
  // such as block_push and user_settings, go back to their defaults.
  static constexpr char kSql[] =
      "REPLACE INTO KST_USER(user_name,portrait_url,user_id,category_id) VALUES(?,?,?,?)";
  if (!IsOpen()) return false;
  Exclusive exclusive(*this);
  if (!Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
        s.BindText(1, std::string_view(record.name));
        s.BindText(2, std::string_view(record.portrait_url));
        // The row is stored under record.user_id, while the title below is looked up by target_id.
        // Both must name the same user for the title to fit the profile.
        s.BindText(3, std::string_view(record.user_id));
        s.BindInt(4, category);
      }))) {
    return false;
  }
  // The private conversation with that id is titled with the user's name.
  SetConversationTitle(target_id, kCategoryPrivate, record.name);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Public services

bool CMessageStore::SavePublicService(const std::string& id, int32_t category, int64_t time,
                                      const std::string& portrait_url, const std::string& name,
                                      const std::string& extra) {
  // The places follow the column list and not the parameter order. Four of the values are strings,
  // so a swapped pair would still compile and store, say, the name as the portrait.
  static constexpr char kSql[] =
      "REPLACE INTO KST_USER(update_time,user_settings,portrait_url,user_name,user_id,category_id) "
      "VALUES(?,?,?,?,?,?)";
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindInt(1, time);
    s.BindText(2, std::string_view(extra));
    s.BindText(3, std::string_view(portrait_url));
    s.BindText(4, std::string_view(name));
    s.BindText(5, std::string_view(id));
    s.BindInt(6, category);
  }));
}

// An empty list gives false as well, so the result tells whether there is something to show.
// update_time is not selected, which leaves `time` in each entry at its initial value.
bool CMessageStore::GetPublicServiceList(std::vector<CPublicServiceInfo>* services) {
  static constexpr char kSql[] =
      "SELECT DISTINCT user_id,category_id,user_name,portrait_url,user_settings FROM KST_USER "
      "WHERE category_id IN(7,8) ORDER BY category_id,user_id";
  if (!services) return false;
  services->clear();
  store_internal::ReadRows(
      *this, kSql, [](Statement&) {},
      [&](const Statement& s) {
        CPublicServiceInfo& info = services->emplace_back();
        info.id = s.ColumnText(0);
        info.category = static_cast<int32_t>(s.ColumnInt(1));
        info.name = TrimAfterLastBrace(s.ColumnText(2));
        info.portrait_url = s.ColumnText(3);
        info.extra = s.ColumnText(4);
      });
  return !services->empty();
}

// Takes the conversation, its messages and the service row together; a refusal of the last delete
// brings the first two back.
bool CMessageStore::RemovePublicService(const std::string& id, int32_t category) {
  static constexpr char kSql[] = "DELETE FROM KST_USER WHERE user_id=? AND category_id=?";
  if (!IsOpen()) return false;
  BeginTransaction();
  if (!DeleteConversationRow(id, category) || !DeleteConversationMessages(id, category) ||
      !ExecuteForConversation(id, category, kSql)) {
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

// Clears the service rows alone. Their conversations and messages stay until the purge below, so
// the new list has to be saved in between or the purge would take them all.
bool CMessageStore::DeletePublicServices() {
  static constexpr char kSql[] = "DELETE FROM KST_USER WHERE category_id IN(7,8)";
  return Execute(kSql) == SQLITE_DONE;
}

// A conversation or message survives when KST_USER has a row with both its id and its category;
// the same id under the other service type does not protect it.
bool CMessageStore::PurgeUnfollowedPublicServices() {
  static constexpr char kConversations[] =
      "DELETE FROM KST_CONVERSATION WHERE KST_CONVERSATION.category_id IN(7,8) AND NOT "
      "EXISTS(SELECT 1 FROM KST_USER u WHERE u.user_id=KST_CONVERSATION.target_id AND "
      "u.category_id=KST_CONVERSATION.category_id)";
  static constexpr char kMessages[] =
      "DELETE FROM KST_MESSAGE WHERE KST_MESSAGE.category_id IN(7,8) AND NOT EXISTS(SELECT 1 FROM "
      "KST_USER u WHERE u.user_id=KST_MESSAGE.target_id AND u.category_id=KST_MESSAGE.category_id)";
  const bool conversations = Execute(kConversations) == SQLITE_DONE;
  // Runs even when the first delete failed. The two share no transaction, and a repeated purge
  // simply removes what is left.
  const bool messages = Execute(kMessages) == SQLITE_DONE;
  if (!conversations || !messages) {
    ProtocolLogDetail("P-reason-C;;;del_account;;;conv:%d,msg:%d", conversations ? 1 : 0,
                      messages ? 1 : 0);
  }
  return conversations && messages;
}

// Sums up the followed services as the MD5 of their ids and the latest update time. With no
// services the time is set to 0 and the digest is left untouched.
void CMessageStore::GetPublicServiceDigest(std::string* digest, int64_t* newest_time) {
  static constexpr char kSql[] =
      "SELECT user_id,update_time FROM KST_USER WHERE category_id IN(7,8)";
  std::vector<std::string> ids;
  int64_t newest = 0;
  const int code =
      store_internal::ReadRows(*this, kSql, store_internal::kNoBind, [&](const Statement& s) {
        ids.push_back(s.ColumnText(0));
        newest = std::max(newest, s.ColumnInt(1));
      });
  // Outputs unchanged when the services cannot all be read: a digest of part of them would
  // tell the server that the member follows just those.
  if (!Done(code)) return;
  if (newest_time) *newest_time = newest;
  // The query has no ORDER BY, so sorting makes the digest independent of row order: b2 and a1 are
  // hashed as "a1b2" in either order.
  std::sort(ids.begin(), ids.end());
  std::string joined;
  for (const std::string& id : ids) joined += id;
  if (!joined.empty() && digest) *digest = CMD5(joined.data(), joined.size()).HexDigest();
}

}  // namespace KeshCloud
