// Four small key/value families of the member's store: server-side settings with their version,
// chat-room status entries with a version per room, the latest message of each merge-registered
// object name per conversation, and the rows of encrypted conversations (type 11).
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/store/internal/statement_util.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {
namespace {

using store_internal::BindConversation;
using store_internal::Done;
using store_internal::Found;
using store_internal::Placeholders;
using store_internal::Ran;
using Statement = CMessageStore::Statement;

// The conversation category under which encrypted chats sit in KST_CONVERSATION and KST_MESSAGE.
// Some statements below bind this constant while others spell out 11 in their SQL text, so a
// change here must reach those literals too.
constexpr int32_t kCategoryEncrypted = 11;
// The limit is in bytes, since it is compared with std::string::size(), and it is inclusive: a key
// of 128 bytes is looked up, one of 129 is dropped.
constexpr size_t kMaxStatusKeyLength = 128;

// The member's own setting keys, by kind 1 to 4.
const char* SettingKey(int32_t kind) {
  // Each path returns a string literal, so the caller may build a string_view from the result for
  // any kind. A null pointer from the default branch would make that undefined behaviour.
  switch (kind) {
    case 1:
      return "Lan";
    case 2:
      return "ShPushSwit";
    case 3:
      return "MobPushSwit";
    case 4:
      return "OffMsgDur";
    default:
      return "";
  }
}

// Shared by the single, list and mixed writers. The column order is the contract with BindStatus:
// moving a column here means moving its index there. REPLACE overwrites a row that collides on a
// unique key instead of failing.
constexpr char kReplaceStatus[] =
    "REPLACE INTO KST_STATUS(target_id,key,value,version,operator) VALUES(?,?,?,?,?)";
constexpr char kDeleteStatus[] = "DELETE FROM KST_STATUS WHERE target_id=? AND key=?";

// Fills placeholders 1 and 2, which mean room and key in both the REPLACE and the DELETE. The
// delete has no further placeholders, so it uses this function alone.
void BindStatusKey(Statement& s, const CMessageStore::CChatroomStatusEntry& e) {
  s.BindText(1, std::string_view(e.room_id));
  s.BindText(2, std::string_view(e.key));
}

// Binds the full row for kReplaceStatus. It does not look at the entry's deleted flag, so choosing
// between writing and deleting is up to the caller.
void BindStatus(Statement& s, const CMessageStore::CChatroomStatusEntry& e) {
  BindStatusKey(s, e);
  s.BindText(3, std::string_view(e.value));
  s.BindInt(4, e.version);
  s.BindText(5, std::string_view(e.operator_id));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

bool CMessageStore::SaveUserSetting(const std::string& target_id, int32_t category,
                                    const std::string& key, const std::string& value,
                                    int64_t version, int32_t status) {
  static constexpr char kReplace[] =
      "REPLACE INTO KST_SETTING(target_id,category_id,key,value,version,status) "
      "VALUES(?,?,?,?,?,?)";
  static constexpr char kDelete[] =
      "DELETE FROM KST_SETTING WHERE target_id=? AND category_id=? AND key=?";
  // Status 0 to 2 is stored with the row, while 3 is an instruction to delete it and so does not
  // reach the table. Anything else is refused before a statement is prepared.
  if (status < 0 || status > 3) return false;
  const bool remove = status == 3;
  return Done(store_internal::StepOnce(*this, remove ? kDelete : kReplace, [&](Statement& s) {
    BindConversation(s, 1, target_id, category);
    s.BindText(3, std::string_view(key));
    // The DELETE has three placeholders, so indexes 4 to 6 exist for the REPLACE alone. With
    // status 3 the value and version arguments are ignored.
    if (!remove) {
      s.BindText(4, std::string_view(value));
      s.BindInt(5, version);
      s.BindInt(6, status);
    }
  }));
}

// Reads a row that SaveUserSetting wrote under category 1 and the target id bound here, with kind
// translated to its key. A null value turns the call into a plain existence check.
bool CMessageStore::GetUserSetting(int32_t kind, std::string* value) {
  static constexpr char kSql[] =
      "SELECT value FROM KST_SETTING WHERE target_id=? AND category_id=? AND key=?";
  return Found(store_internal::ReadFirstRow(
      *this, kSql,
      [&](Statement& s) {
        s.BindText(1, std::string_view("", 0));  // the empty id, not NULL
        s.BindInt(2, 1);
        s.BindText(3, std::string_view(SettingKey(kind)));
      },
      [&](const Statement& s) {
        if (value) *value = s.ColumnText(0);
      }));
}

bool CMessageStore::GetUserSettingVersion(int64_t* version) {
  static constexpr char kSql[] =
      "SELECT version FROM KST_SETTING_VERSION WHERE uid=? ORDER BY version DESC LIMIT 1";
  // The id is copied under the lock and the lock is released before the query runs. The binding
  // then views this local copy, which outlives the statement and cannot change if another thread
  // replaces user_id_.
  std::string user;
  {
    Lock lock(*this);
    user = user_id_;
  }
  // Reported through Ran, where the value getters use Found: the result speaks of the query having
  // run, not of a row having been there.
  return Ran(store_internal::ReadInt(
      *this, kSql, [&](Statement& s) { s.BindText(1, std::string_view(user)); }, version));
}

// Stores a version if it is higher than the one on record and returns false otherwise. With 7
// stored, 7 and 5 are refused and 8 is written, so false can mean a stale version as well as a
// failed write.
bool CMessageStore::SetUserSettingVersion(int64_t version) {
  static constexpr char kSql[] = "REPLACE INTO KST_SETTING_VERSION(uid,version) VALUES(?,?)";
  if (!IsOpen()) return false;
  // The version only grows: the read and the write form one step.
  Exclusive exclusive(*this);
  // Starting from 0 gives a member without a stored version a baseline, so the first accepted
  // version is 1 or higher. A failed read is logged here but does not end the call.
  int64_t stored = 0;
  if (!GetUserSettingVersion(&stored)) ProtocolLog("P-reason-C;;;set_user_setting;;;error");
  if (stored >= version) return false;
  std::string user;
  {
    // Taken while Exclusive is already held, as it also is inside GetUserSettingVersion above, so
    // the two lock types have to stay usable together on one thread.
    Lock lock(*this);
    user = user_id_;
  }
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindText(1, std::string_view(user));
    s.BindInt(2, version);
  }));
}

// ---------------------------------------------------------------------------------------------
// Chat-room status

bool CMessageStore::GetChatroomStatusVersion(const std::string& room_id, int64_t* version) {
  static constexpr char kSql[] = "SELECT version FROM KST_STATUS_VERSION WHERE target_id=?";
  return Ran(store_internal::ReadInt(
      *this, kSql, [&](Statement& s) { s.BindText(1, std::string_view(room_id)); }, version));
}

bool CMessageStore::SetChatroomStatusVersion(const std::string& room_id, int64_t version) {
  static constexpr char kSql[] = "REPLACE INTO KST_STATUS_VERSION(target_id,version) VALUES(?,?)";
  if (!IsOpen()) return false;
  // Held across the read and the write. Without it two threads could both read 4, then write 6 and
  // 5 in that order, and the room would fall back to 5.
  Exclusive exclusive(*this);
  int64_t stored = 0;
  // Unlike the settings version, a failed read stops the call here. A room's first version can
  // therefore be stored only if a missing row still counts as a successful read.
  if (!GetChatroomStatusVersion(room_id, &stored) || stored >= version) return false;
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    s.BindText(1, std::string_view(room_id));
    s.BindInt(2, version);
  }));
}

// Drops the version row alone; the entries themselves are removed by RemoveChatroomStatus. Once
// the row is gone, SetChatroomStatusVersion has no older number to compare with, so a lower
// version can be accepted again.
bool CMessageStore::RemoveChatroomStatusVersion(const std::string& room_id) {
  static constexpr char kSql[] = "DELETE FROM KST_STATUS_VERSION WHERE target_id=?";
  return Done(store_internal::StepOnce(
      *this, kSql, [&](Statement& s) { s.BindText(1, std::string_view(room_id)); }));
}

bool CMessageStore::SaveChatroomStatus(const CChatroomStatusEntry& entry) {
  return Done(
      store_internal::StepOnce(*this, kReplaceStatus, [&](Statement& s) { BindStatus(s, entry); }));
}

// Writes each entry through one statement, ignoring the deleted flag; lists that mix sets and
// deletes belong in ApplyChatroomStatusChanges.
bool CMessageStore::SaveChatroomStatusList(const std::vector<CChatroomStatusEntry>& entries) {
  bool ok = true;
  const int code = store_internal::StepEach(
      *this, kReplaceStatus, entries, store_internal::kEveryItem, BindStatus,
      [&](const Statement&, const CChatroomStatusEntry&, int step) { ok = Done(step) && ok; });
  // Both parts are needed: code covers the run as a whole, ok covers the individual steps.
  return code == SQLITE_OK && ok;
}

bool CMessageStore::DeleteChatroomStatus(const CChatroomStatusEntry& entry) {
  return Done(store_internal::StepOnce(*this, kDeleteStatus,
                                       [&](Statement& s) { BindStatusKey(s, entry); }));
}

// Returns true when each entry was applied, which includes an empty list. It opens no transaction
// itself, so a failing entry does not undo the ones before it.
bool CMessageStore::ApplyChatroomStatusChanges(const std::vector<CChatroomStatusEntry>& entries) {
  // Held for the whole loop, so another thread that takes this lock cannot get in between two
  // entries.
  Lock lock(*this);
  // Both prepared up front: the entries apply in their order, sets and deletes interleaved.
  store_internal::PreparedStatement replace(*this, kReplaceStatus);
  store_internal::PreparedStatement remove(*this, kDeleteStatus);
  bool ok = true;
  for (const CChatroomStatusEntry& entry : entries) {
    // Order matters when a key repeats: set a=1, delete a, set a=2 must end with a=2. Running all
    // sets first and the deletes afterwards would lose the key.
    store_internal::PreparedStatement& stmt = entry.deleted ? remove : replace;
    if (!stmt) {
      // Skipped; the others still apply.
      ok = false;
      continue;
    }
    // The statement stands to the left of && on purpose. Written as ok && Done(...), the first
    // failure would short-circuit and the remaining entries would not run.
    ok = Done(stmt.Run([&](Statement& s) {
           if (entry.deleted) {
             BindStatusKey(s, entry);
           } else {
             BindStatus(s, entry);
           }
         })) &&
         ok;
  }
  return ok;
}

bool CMessageStore::RemoveChatroomStatus(const std::string& room_id) {
  static constexpr char kSql[] = "DELETE FROM KST_STATUS WHERE target_id=?";
  return Done(store_internal::StepOnce(
      *this, kSql, [&](Statement& s) { s.BindText(1, std::string_view(room_id)); }));
}

bool CMessageStore::GetChatroomStatus(const std::string& room_id, const std::string& key,
                                      std::string* value) {
  static constexpr char kSql[] = "SELECT value FROM KST_STATUS WHERE target_id=? AND key=?";
  // Found makes a missing key return false, and value then keeps what the caller had in it,
  // because it is assigned in the row callback.
  return Found(store_internal::ReadFirstRow(
      *this, kSql,
      [&](Statement& s) {
        s.BindText(1, std::string_view(room_id));
        s.BindText(2, std::string_view(key));
      },
      [&](const Statement& s) {
        if (value) *value = s.ColumnText(0);
      }));
}

// Looks up many keys of one room in batches. Keys without a row are simply absent from pairs, so
// match results by name and not by position. True means that at least one pair was read.
bool CMessageStore::GetChatroomStatusBatch(
    const std::string& room_id, const std::vector<std::string>& keys,
    std::vector<std::pair<std::string, std::string>>* pairs) {
  static constexpr char kHead[] = "SELECT key,value FROM KST_STATUS WHERE target_id=? AND key IN(";
  static constexpr char kTail[] = ") ORDER BY key";
  if (!pairs) return false;
  // Cleared before the keys are checked, so a call that returns false for lack of usable keys
  // leaves no pairs from an earlier use.
  pairs->clear();
  std::vector<std::string> kept;
  for (const std::string& key : keys) {
    if (!key.empty() && key.size() <= kMaxStatusKeyLength) kept.push_back(key);
  }
  if (kept.empty()) return false;
  // Splits the keys so that one IN list stays within the bound. With a limit of 3 and 7 keys the
  // ranges would be 0-3, 3-6 and 6-7. ORDER BY sorts within one batch, so the combined list is not
  // sorted across batches, and a key repeated in two batches appears twice.
  for (size_t start = 0; start < kept.size(); start += store_internal::kMaxBoundValues) {
    const size_t end = std::min(kept.size(), start + store_internal::kMaxBoundValues);
    const std::string sql = kHead + Placeholders(end - start) + kTail;
    store_internal::ReadRows(
        *this, sql.c_str(),
        [&](Statement& s) {
          int i = 1;
          // The room id takes placeholder 1 in addition to the keys, so a full batch binds
          // kMaxBoundValues + 1 values. The limit has to leave room for that.
          s.BindText(i++, std::string_view(room_id));
          for (size_t k = start; k < end; ++k) s.BindText(i++, std::string_view(kept[k]));
        },
        [&](const Statement& s) { pairs->emplace_back(s.ColumnText(0), s.ColumnText(1)); });
  }
  return !pairs->empty();
}

bool CMessageStore::GetAllChatroomStatus(const std::string& room_id,
                                         std::vector<std::pair<std::string, std::string>>* pairs) {
  static constexpr char kSql[] = "SELECT key,value FROM KST_STATUS WHERE target_id=? ORDER BY key";
  if (!pairs) return false;
  pairs->clear();
  store_internal::ReadRows(
      *this, kSql, [&](Statement& s) { s.BindText(1, std::string_view(room_id)); },
      [&](const Statement& s) { pairs->emplace_back(s.ColumnText(0), s.ColumnText(1)); });
  // False covers both a room without entries and a read that produced none.
  return !pairs->empty();
}

// ---------------------------------------------------------------------------------------------
// Merge-command rows

bool CMessageStore::SaveCommandMessage(const std::string& target_id, int32_t category,
                                       const std::string& object_name, const std::string& uid,
                                       int64_t sent_time) {
  // One row is kept per conversation and object name as far as the table's unique key says so. The
  // sent time is stored but not compared, so the last call wins, even with an older message.
  static constexpr char kSql[] =
      "REPLACE INTO KST_COMMAND(target_id,category_id,object_name,message_uid,send_time) "
      "VALUES(?,?,?,?,?)";
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    BindConversation(s, 1, target_id, category);
    s.BindText(3, std::string_view(object_name));
    s.BindText(4, std::string_view(uid));
    s.BindInt(5, sent_time);
  }));
}

bool CMessageStore::GetCommandMessage(const std::string& target_id, int32_t category,
                                      const std::string& object_name, std::string* uid,
                                      int64_t* sent_time) {
  static constexpr char kSql[] =
      "SELECT message_uid,send_time FROM KST_COMMAND WHERE target_id=? AND category_id=? AND "
      "object_name=?";
  return Found(store_internal::ReadFirstRow(
      *this, kSql,
      [&](Statement& s) {
        BindConversation(s, 1, target_id, category);
        s.BindText(3, std::string_view(object_name));
      },
      [&](const Statement& s) {
        // Each output is optional, so a caller can ask for the uid or the time alone.
        if (uid) *uid = s.ColumnText(0);
        if (sent_time) *sent_time = s.ColumnInt(1);
      }));
}

// ---------------------------------------------------------------------------------------------
// Encrypted conversations

bool CMessageStore::CreateEncryptedConversation(const std::string& target_id,
                                                const CEncryptedChatInfo& info) {
  // A plain INSERT, so an existing conversation is not overwritten as it would be with REPLACE.
  // Seven columns are bound; the last four start from the literals in the statement.
  static constexpr char kSql[] =
      "INSERT INTO KST_CONVERSATION(target_id,category_id,last_time,enc_remoteid,enc_key,enc_xa,"
      "enc_status,block_status,unread_count,mention_count,latest_msgid) "
      "VALUES(?,?,?,?,?,?,?,0,0,0,-1)";
  return Done(store_internal::StepOnce(*this, kSql, [&](Statement& s) {
    BindConversation(s, 1, target_id, kCategoryEncrypted);
    // The row gets the local clock as its last_time, since no message supplies one yet.
    s.BindInt(3, CurrentTimeMillis());
    s.BindText(4, std::string_view(info.remote_id));
    s.BindText(5, std::string_view(info.key));
    s.BindText(6, std::string_view(info.extra));
    s.BindInt(7, info.status);
  }));
}

bool CMessageStore::GetEncryptedConversation(const std::string& target_id,
                                             CEncryptedChatInfo* info) {
  // IFNULL turns columns that were not set into empty text, so such a field reads the same as one
  // stored empty.
  static constexpr char kSql[] =
      "SELECT IFNULL(enc_remoteid,''),IFNULL(enc_key,''),IFNULL(enc_xa,''),enc_status FROM "
      "KST_CONVERSATION WHERE target_id=? AND category_id=?";
  if (!info) return false;
  return Found(store_internal::ReadFirstRow(
      *this, kSql, [&](Statement& s) { BindConversation(s, 1, target_id, kCategoryEncrypted); },
      [&](const Statement& s) {
        info->target_id = target_id;
        info->remote_id = s.ColumnText(0);
        info->key = s.ColumnText(1);
        info->extra = s.ColumnText(2);
        info->status = static_cast<int32_t>(s.ColumnInt(3));
      }));
}

// Changes just the fields that carry a value: empty text or status 0 means leave as is. As a
// result this call cannot blank a text field or set the status back to 0.
bool CMessageStore::UpdateEncryptedConversation(const std::string& target_id,
                                                const CEncryptedChatInfo& info) {
  static constexpr char kHead[] = "UPDATE KST_CONVERSATION SET ";
  static constexpr char kRemote[] = "enc_remoteid=?";
  static constexpr char kKey[] = "enc_key=?";
  static constexpr char kExtra[] = "enc_xa=?";
  static constexpr char kStatus[] = "enc_status=?";
  static constexpr char kTail[] = " WHERE target_id=? AND category_id=?";
  std::string assignments;
  // Collects the SET list, with a comma before each piece but the first. The pieces are constants,
  // so values reach the database through bindings and not through the SQL text.
  auto add = [&](bool present, const char* piece) {
    if (!present) return;
    if (!assignments.empty()) assignments += ",";
    assignments += piece;
  };
  add(!info.remote_id.empty(), kRemote);
  add(!info.key.empty(), kKey);
  add(!info.extra.empty(), kExtra);
  add(info.status != 0, kStatus);
  if (assignments.empty()) return false;  // nothing to change
  const std::string sql = kHead + assignments + kTail;
  return Done(store_internal::StepOnce(*this, sql.c_str(), [&](Statement& s) {
    // The conditions must repeat those of the add calls, in the same order, or values land in the
    // wrong columns. With just key and status set, the list is enc_key=?,enc_status=? and the
    // indexes are key 1, status 2, target 3, category 4.
    int i = 1;
    if (!info.remote_id.empty()) s.BindText(i++, std::string_view(info.remote_id));
    if (!info.key.empty()) s.BindText(i++, std::string_view(info.key));
    if (!info.extra.empty()) s.BindText(i++, std::string_view(info.extra));
    if (info.status != 0) s.BindInt(i++, info.status);
    s.BindText(i++, std::string_view(target_id));
    s.BindInt(i++, kCategoryEncrypted);
  }));
}

bool CMessageStore::RemoveEncryptedConversation(const std::string& target_id) {
  if (!IsOpen()) return false;
  // The row and its messages go together or not at all.
  BeginTransaction();
  // The || stops at the first failure, so the messages are not touched when the row could not be
  // deleted; either failure leads to the rollback.
  if (!DeleteConversationRow(target_id, kCategoryEncrypted) ||
      !DeleteConversationMessages(target_id, kCategoryEncrypted)) {
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

bool CMessageStore::ClearEncryptedConversations() {
  // Covers all encrypted conversations at once. The category is written into the text because
  // Execute is given no bindings.
  static constexpr char kConversations[] = "DELETE FROM KST_CONVERSATION WHERE category_id=11";
  static constexpr char kMessages[] = "DELETE FROM KST_MESSAGE WHERE category_id=11";
  if (!IsOpen()) return false;
  BeginTransaction();
  // Execute reports a finished statement as SQLITE_DONE, not SQLITE_OK, so that is the code to
  // compare with.
  if (Execute(kConversations) != SQLITE_DONE || Execute(kMessages) != SQLITE_DONE) {
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

// Lists the conversations by target id with their remote id. The other fields of each entry are
// not read from the table; use GetEncryptedConversation for the key, extra and status.
bool CMessageStore::GetEncryptedConversations(std::vector<CEncryptedChatInfo>* infos) {
  static constexpr char kSql[] =
      "SELECT target_id,IFNULL(enc_remoteid,'') FROM KST_CONVERSATION WHERE category_id=11 ORDER "
      "BY target_id";
  if (!infos) return false;
  infos->clear();
  store_internal::ReadRows(
      *this, kSql, [](Statement&) {},
      [&](const Statement& s) {
        // The reference is used within this one callback. It must not be kept, since the next
        // emplace_back may move the vector's elements.
        CEncryptedChatInfo& info = infos->emplace_back();
        info.target_id = s.ColumnText(0);
        info.remote_id = s.ColumnText(1);
      });
  return !infos->empty();
}

}  // namespace KeshCloud
