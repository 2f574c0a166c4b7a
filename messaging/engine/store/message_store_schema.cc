// The store's tables, the version row and the user_version migrations from 0 to the current
// version. A new file is made at the current layout in one transaction; an existing one runs each
// migration step in a transaction of its own, so it never stops between two steps.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/store/internal/statement_util.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {
namespace {

// Holds the SQL text of the schema and runs it when a store file is opened. CreateOrMigrateSchema
// is the way in: an empty file goes to CreateCurrentLayout, and another file goes to
// MigrateSchema, which gives a file without a version row the version-1 tables and then calls
// RunMigration once per missing step. If that fails, HoldsCurrentColumns decides whether the file
// can still be used as it stands. The methods share the open connection and pass an SQLite error
// code out through `failure`, which has to be read before a rollback or commit replaces it. A
// schema change therefore touches several places together: the current layout, a migration step,
// the user_version list and the column list.
constexpr char kCreateCommand[] =
    "CREATE TABLE IF NOT EXISTS KST_COMMAND (target_id VARCHAR (64) NOT NULL, category_id SMALLINT "
    "NOT NULL, object_name VARCHAR(64) NOT NULL, message_uid VARCHAR(64) NOT NULL, send_time "
    "INTEGER NOT NULL, PRIMARY KEY (target_id, category_id, object_name))";
// This is the version-1 text and has to stay as it is, because steps 3, 4 and 6 add the later
// columns. A column added here would be skipped by those steps, and its position would then differ
// from the one in kCurrentConversation.
constexpr char kCreateConversation[] =
    "CREATE TABLE IF NOT EXISTS KST_CONVERSATION (target_id VARCHAR (64) NOT NULL, category_id "
    "SMALLINT NOT NULL, conversation_title VARCHAR (64), draft_message TEXT, is_top BOOLEAN "
    "DEFAULT 0, last_time INTEGER, top_time INTEGER, extra_column1 INTEGER DEFAULT 0, "
    "extra_column2 INTEGER DEFAULT 0, extra_column3 INTEGER DEFAULT 0, extra_column4 TEXT, "
    "extra_column5 TEXT, extra_column6 TEXT, PRIMARY KEY (target_id, category_id))";
// No migration step alters this table, so the same text serves both the version-1 layout and the
// current one. A new column would need a step of its own and a separate current text, as
// KST_MESSAGE has.
constexpr char kCreateGroup[] =
    "CREATE TABLE IF NOT EXISTS KST_GROUP (group_id VARCHAR (64) PRIMARY KEY NOT NULL, "
    "category_id SMALLINT DEFAULT 2, group_name VARCHAR (64), member_count INTEGER DEFAULT 1, "
    "admin_id VARCHAR (64), member_ids TEXT, member_names TEXT, portrait_urls TEXT, remark_names "
    "TEXT, group_settings TEXT, invite_status INTEGER DEFAULT 1, block_push INTEGER DEFAULT 0, "
    "create_time INTEGER, extra_column1 INTEGER DEFAULT 0, extra_column2 INTEGER DEFAULT 0, "
    "extra_column3 INTEGER DEFAULT 0, extra_column4 TEXT, extra_column5 TEXT, extra_column6 TEXT)";
constexpr char kCreateMap[] =
    "CREATE TABLE IF NOT EXISTS KST_MAP (s_key VARCHAR (64) PRIMARY KEY NOT NULL, s_value TEXT)";
constexpr char kCreateMessage[] =
    "CREATE TABLE IF NOT EXISTS KST_MESSAGE (id INTEGER PRIMARY KEY AUTOINCREMENT, target_id "
    "VARCHAR (64) NOT NULL, category_id SMALLINT, message_direction BOOLEAN, read_status SMALLINT "
    "DEFAULT 0, receive_time INTEGER, send_time INTEGER, clazz_name VARCHAR (64), content TEXT, "
    "send_status SMALLINT DEFAULT 0, sender_id VARCHAR (64), extra_content VARCHAR(1024), "
    "extra_column1 INTEGER DEFAULT 0, extra_column2 INTEGER DEFAULT 0, extra_column3 INTEGER "
    "DEFAULT 0, extra_column4 TEXT, extra_column5 TEXT, extra_column6 TEXT)";
// Has the same index name as kIndexMessage but different spacing. SQLite keeps the text of
// whichever statement ran first, so both ways of making a file run this one before the other, and
// their schema text stays equal.
constexpr char kCreateMessageIndex[] =
    "CREATE INDEX IF NOT EXISTS kst_mi ON KST_MESSAGE (target_id, category_id, send_time)";
constexpr char kCreateMessageTmp[] =
    "CREATE TABLE IF NOT EXISTS KST_MESSAGE_TMP (msgid INTEGER PRIMARY KEY)";
constexpr char kCreateSetting[] =
    "CREATE TABLE IF NOT EXISTS KST_SETTING (target_id VARCHAR (64) NOT NULL, category_id SMALLINT "
    "NOT NULL, key VARCHAR (64) NOT NULL, value TEXT NOT NULL, version INTEGER NOT NULL, status "
    "SMALLINT NOT NULL, PRIMARY KEY (target_id, category_id, key))";
constexpr char kCreateSettingVersion[] =
    "CREATE TABLE IF NOT EXISTS KST_SETTING_VERSION (uid VARCHAR (64) PRIMARY KEY NOT NULL, "
    "version INTEGER NOT NULL)";
constexpr char kCreateStatus[] =
    "CREATE TABLE IF NOT EXISTS KST_STATUS (target_id VARCHAR (64) NOT NULL, key VARCHAR (128) NOT "
    "NULL, value TEXT NOT NULL, version INTEGER NOT NULL, operator VARCHAR (64) NOT NULL, PRIMARY "
    "KEY (target_id, key))";
constexpr char kCreateStatusVersion[] =
    "CREATE TABLE IF NOT EXISTS KST_STATUS_VERSION (target_id VARCHAR (64) PRIMARY KEY NOT NULL, "
    "version INTEGER NOT NULL)";
// Lacks send_time, which step 2 adds; kCurrentSync is the text with it.
constexpr char kCreateSync[] =
    "CREATE TABLE IF NOT EXISTS KST_SYNC (user_id VARCHAR(64) PRIMARY KEY NOT NULL, sync_time "
    "INTEGER)";
constexpr char kCreateUser[] =
    "CREATE TABLE IF NOT EXISTS KST_USER (user_id VARCHAR (64) NOT NULL, user_name VARCHAR (64), "
    "category_id SMALLINT, portrait_url VARCHAR (1024), remark_name VARCHAR (64), update_time "
    "INTEGER, block_push INTEGER DEFAULT 0, user_settings TEXT, extra_column1 INTEGER DEFAULT 0, "
    "extra_column2 INTEGER DEFAULT 0, extra_column3 INTEGER DEFAULT 0, extra_column4 TEXT, "
    "extra_column5 TEXT, extra_column6 TEXT, PRIMARY KEY (user_id, category_id))";
// database_version is the primary key, so a second row for the same version is refused and the
// insert fails.
constexpr char kCreateVersion[] =
    "CREATE TABLE IF NOT EXISTS KST_VERSION (database_version VARCHAR (64) PRIMARY KEY NOT NULL, "
    "sdk_version VARCHAR(32) NOT NULL, create_time INTEGER)";

// The tables that migrations add columns to, as a file migrated from version 1 holds them: each
// added column follows the columns before it and precedes the table's key clause, as ALTER TABLE
// writes it, so both kinds of file carry the same schema text.
constexpr char kCurrentConversation[] =
    "CREATE TABLE IF NOT EXISTS KST_CONVERSATION (target_id VARCHAR (64) NOT NULL, category_id "
    "SMALLINT NOT NULL, conversation_title VARCHAR (64), draft_message TEXT, is_top BOOLEAN "
    "DEFAULT 0, last_time INTEGER, top_time INTEGER, extra_column1 INTEGER DEFAULT 0, "
    "extra_column2 INTEGER DEFAULT 0, extra_column3 INTEGER DEFAULT 0, extra_column4 TEXT, "
    "extra_column5 TEXT, extra_column6 TEXT, unread_count INTEGER DEFAULT 0, mention_count "
    "INTEGER DEFAULT 0, latest_msgid INTEGER DEFAULT -1, block_status INTEGER DEFAULT 0, "
    "enc_remoteid TEXT, enc_key TEXT, enc_xa TEXT, enc_status SMALLINT DEFAULT 0, read_time "
    "INTEGER DEFAULT 0, receipt_time INTEGER DEFAULT 0, PRIMARY KEY (target_id, category_id))";
// The columns after extra_column6 stand in the order their steps add them: delete_time in step 4,
// source in step 5, msg_cuid in step 8. AUTOINCREMENT keeps the id of a deleted message from being
// given out again.
constexpr char kCurrentMessage[] =
    "CREATE TABLE IF NOT EXISTS KST_MESSAGE (id INTEGER PRIMARY KEY AUTOINCREMENT, target_id "
    "VARCHAR (64) NOT NULL, category_id SMALLINT, message_direction BOOLEAN, read_status SMALLINT "
    "DEFAULT 0, receive_time INTEGER, send_time INTEGER, clazz_name VARCHAR (64), content TEXT, "
    "send_status SMALLINT DEFAULT 0, sender_id VARCHAR (64), extra_content VARCHAR(1024), "
    "extra_column1 INTEGER DEFAULT 0, extra_column2 INTEGER DEFAULT 0, extra_column3 INTEGER "
    "DEFAULT 0, extra_column4 TEXT, extra_column5 TEXT, extra_column6 TEXT, delete_time INTEGER "
    "DEFAULT 0, source TEXT, msg_cuid INTEGER DEFAULT 0)";
constexpr char kCurrentSync[] =
    "CREATE TABLE IF NOT EXISTS KST_SYNC (user_id VARCHAR(64) PRIMARY KEY NOT NULL, sync_time "
    "INTEGER, send_time INTEGER)";

// A file with no version row runs the table statements in ascending byte order of these keys, to
// make the version-1 layout it then migrates.
constexpr std::pair<const char*, const char*> kTableStatements[] = {
    {"KST_COMMAND", kCreateCommand},
    {"KST_CONVERSATION", kCreateConversation},
    {"KST_GROUP", kCreateGroup},
    {"KST_MAP", kCreateMap},
    {"KST_MESSAGE", kCreateMessage},
    {"KST_MESSAGE_INDEX", kCreateMessageIndex},
    {"KST_MESSAGE_TMP", kCreateMessageTmp},
    {"KST_SETTING", kCreateSetting},
    {"KST_SETTING_VERSION", kCreateSettingVersion},
    {"KST_STATUS", kCreateStatus},
    {"KST_STATUS_VERSION", kCreateStatusVersion},
    {"KST_SYNC", kCreateSync},
    {"KST_USER", kCreateUser},
    {"KST_VERSION", kCreateVersion},
};

constexpr char kInsertVersion[] =
    "INSERT INTO KST_VERSION(database_version,sdk_version,create_time) VALUES(?,?,?)";

// Restores kst_mi on an existing file that lost it; where the index exists, this does nothing.
constexpr char kIndexMessage[] =
    "CREATE INDEX IF NOT EXISTS kst_mi ON KST_MESSAGE (target_id,category_id,send_time)";
// The tests store message uids in extra_column5 and find them again through HasMessageUid.
constexpr char kIndexUid[] = "CREATE INDEX IF NOT EXISTS kst_uid ON KST_MESSAGE (extra_column5)";
// kst_mi begins with target_id and category_id, so it does not give an order by send_time across
// conversations; this index does.
constexpr char kIndexSendTime[] =
    "CREATE INDEX IF NOT EXISTS kst_sendtime ON KST_MESSAGE (send_time)";

// A new file's layout, made in the same order as a file created at version 1 and migrated: the
// tables in key order, then the indexes the migrations add.
constexpr const char* kCurrentLayout[] = {
    kCreateCommand,    kCurrentConversation, kCreateGroup,
    kCreateMap,        kCurrentMessage,      kCreateMessageIndex,
    kCreateMessageTmp, kCreateSetting,       kCreateSettingVersion,
    kCreateStatus,     kCreateStatusVersion, kCurrentSync,
    kCreateUser,       kCreateVersion,       kIndexUid,
    kIndexSendTime,
};

// Picks the message with the greatest send_time, not the greatest id. If ids 1, 2 and 3 were sent
// at 100, 300 and 200, latest_msgid becomes 2. A conversation without messages gets -1, the
// column's default.
constexpr char kRecomputeLatest[] =
    "UPDATE KST_CONVERSATION SET latest_msgid=IFNULL((SELECT id FROM KST_MESSAGE m WHERE "
    "KST_CONVERSATION.target_id=m.target_id AND KST_CONVERSATION.category_id=m.category_id ORDER "
    "BY send_time DESC LIMIT 1),-1)";
// SUM over no rows is NULL, so IFNULL turns a conversation without messages into 0. Values 1, 0
// and 0 in extra_column3 give a mention_count of 1.
constexpr char kRecomputeMentions[] =
    "UPDATE KST_CONVERSATION SET mention_count=IFNULL((SELECT SUM(extra_column3) FROM KST_MESSAGE "
    "m WHERE KST_CONVERSATION.target_id=m.target_id AND "
    "KST_CONVERSATION.category_id=m.category_id),0)";
// Unread means extra_column1 = 0; read_status is not consulted. Three messages holding 0, 1 and 0
// give an unread_count of 2.
constexpr char kRecomputeUnread[] =
    "UPDATE KST_CONVERSATION SET unread_count=IFNULL((SELECT SUM(CASE extra_column1 WHEN 0 THEN 1 "
    "ELSE 0 END) FROM KST_MESSAGE m WHERE KST_CONVERSATION.target_id=m.target_id AND "
    "KST_CONVERSATION.category_id=m.category_id),0)";
// Looks for the conversation among both groups and users, matching on id and category together. A
// group row with block_push 100 gives 100, and a conversation found in neither table gets 0.
constexpr char kRecomputeBlock[] =
    "UPDATE KST_CONVERSATION SET block_status=IFNULL((SELECT g.block_push FROM KST_GROUP g WHERE "
    "KST_CONVERSATION.target_id=g.group_id AND KST_CONVERSATION.category_id=g.category_id UNION "
    "SELECT u.block_push FROM KST_USER u WHERE KST_CONVERSATION.target_id=u.user_id AND "
    "KST_CONVERSATION.category_id=u.category_id),0)";

constexpr char kDropIds[] = "DROP INDEX IF EXISTS kst_ids";
// IF EXISTS covers a missing table, but not a view of the same name: SQLite refuses DROP TABLE on
// a view, and step 6 then fails as a whole.
constexpr char kDropMember[] = "DROP TABLE IF EXISTS KST_MEMBER";
constexpr char kDropSession[] = "DROP TABLE IF EXISTS KST_SESSION";

// An added column: the table and column name tell whether an earlier, interrupted layout
// already has it, so the step neither fails nor adds it twice.
struct AddedColumn {
  // Has to name the same table as the ALTER TABLE text, since HasColumn looks here while the
  // statement acts there.
  const char* table;
  const char* column;
  // SQLite has no IF NOT EXISTS for ADD COLUMN, and repeating one is an error, which is why the
  // names are kept beside the statement.
  const char* sql;
};

// Has no default, so rows already in the table read NULL for send_time.
constexpr AddedColumn kAddSyncSendTime{"KST_SYNC", "send_time",
                                       "ALTER TABLE KST_SYNC ADD COLUMN send_time INTEGER"};
// The order here becomes the column order in the file and has to match kCurrentConversation. The
// defaults only hold until step 3 recomputes all four columns.
constexpr AddedColumn kStep3Columns[] = {
    {"KST_CONVERSATION", "unread_count",
     "ALTER TABLE KST_CONVERSATION ADD COLUMN unread_count INTEGER DEFAULT 0"},
    {"KST_CONVERSATION", "mention_count",
     "ALTER TABLE KST_CONVERSATION ADD COLUMN mention_count INTEGER DEFAULT 0"},
    {"KST_CONVERSATION", "latest_msgid",
     "ALTER TABLE KST_CONVERSATION ADD COLUMN latest_msgid INTEGER DEFAULT -1"},
    {"KST_CONVERSATION", "block_status",
     "ALTER TABLE KST_CONVERSATION ADD COLUMN block_status INTEGER DEFAULT 0"},
};
// Spans two tables, yet still counts as one step: if the KST_MESSAGE column fails, the four
// KST_CONVERSATION columns are rolled back too.
constexpr AddedColumn kStep4Columns[] = {
    {"KST_CONVERSATION", "enc_remoteid",
     "ALTER TABLE KST_CONVERSATION ADD COLUMN enc_remoteid TEXT"},
    {"KST_CONVERSATION", "enc_key", "ALTER TABLE KST_CONVERSATION ADD COLUMN enc_key TEXT"},
    {"KST_CONVERSATION", "enc_xa", "ALTER TABLE KST_CONVERSATION ADD COLUMN enc_xa TEXT"},
    {"KST_CONVERSATION", "enc_status",
     "ALTER TABLE KST_CONVERSATION ADD COLUMN enc_status SMALLINT DEFAULT 0"},
    {"KST_MESSAGE", "delete_time",
     "ALTER TABLE KST_MESSAGE ADD COLUMN delete_time INTEGER DEFAULT 0"},
};
constexpr AddedColumn kAddSource{"KST_MESSAGE", "source",
                                 "ALTER TABLE KST_MESSAGE ADD COLUMN source TEXT"};
constexpr AddedColumn kStep6Columns[] = {
    {"KST_CONVERSATION", "read_time",
     "ALTER TABLE KST_CONVERSATION ADD COLUMN read_time INTEGER DEFAULT 0"},
    {"KST_CONVERSATION", "receipt_time",
     "ALTER TABLE KST_CONVERSATION ADD COLUMN receipt_time INTEGER DEFAULT 0"},
};
// Messages stored before this step read 0 here.
constexpr AddedColumn kAddMsgCuid{"KST_MESSAGE", "msg_cuid",
                                  "ALTER TABLE KST_MESSAGE ADD COLUMN msg_cuid INTEGER DEFAULT 0"};

constexpr const char* kUserVersion[] = {
    "PRAGMA user_version=0", "PRAGMA user_version=1", "PRAGMA user_version=2",
    "PRAGMA user_version=3", "PRAGMA user_version=4", "PRAGMA user_version=5",
    "PRAGMA user_version=6", "PRAGMA user_version=7", "PRAGMA user_version=8",
};

bool Completed(int code) { return code == SQLITE_DONE || code == SQLITE_ROW; }

// Tables that every open creates when they are missing.
constexpr const char* kStandingTables[] = {"KST_SETTING", "KST_SETTING_VERSION",
                                           "KST_MAP",     "KST_MESSAGE_TMP",
                                           "KST_STATUS",  "KST_STATUS_VERSION"};

// Every column this version reads or writes, per table: a file that holds them all (or lacks
// only whole standing tables) can be used, whatever its user_version says.
constexpr std::pair<const char*, const char*> kCurrentColumns[] = {
    {"KST_COMMAND", "target_id,category_id,object_name,message_uid,send_time"},
    {"KST_CONVERSATION",
     "target_id,category_id,conversation_title,draft_message,is_top,last_time,top_time,"
     "extra_column1,extra_column2,extra_column3,extra_column4,extra_column5,extra_column6,"
     "unread_count,mention_count,latest_msgid,block_status,enc_remoteid,enc_key,enc_xa,"
     "enc_status,read_time,receipt_time"},
    {"KST_GROUP",
     "group_id,category_id,group_name,member_count,admin_id,member_ids,member_names,"
     "portrait_urls,remark_names,group_settings,invite_status,block_push,create_time,"
     "extra_column1,extra_column2,extra_column3,extra_column4,extra_column5,extra_column6"},
    {"KST_MAP", "s_key,s_value"},
    {"KST_MESSAGE",
     "id,target_id,category_id,message_direction,read_status,receive_time,send_time,clazz_name,"
     "content,send_status,sender_id,extra_content,extra_column1,extra_column2,extra_column3,"
     "extra_column4,extra_column5,extra_column6,delete_time,source,msg_cuid"},
    {"KST_MESSAGE_TMP", "msgid"},
    {"KST_SETTING", "target_id,category_id,key,value,version,status"},
    {"KST_SETTING_VERSION", "uid,version"},
    {"KST_STATUS", "target_id,key,value,version,operator"},
    {"KST_STATUS_VERSION", "target_id,version"},
    {"KST_SYNC", "user_id,sync_time,send_time"},
    {"KST_USER",
     "user_id,user_name,category_id,portrait_url,remark_name,update_time,block_push,"
     "user_settings,extra_column1,extra_column2,extra_column3,extra_column4,extra_column5,"
     "extra_column6"},
    {"KST_VERSION", "database_version,sdk_version,create_time"},
};

}  // namespace

// Stops at the first failure, so the connection's last error still belongs to the statement that
// failed. It opens no transaction; callers wrap it in theirs so that related statements take
// effect together.
bool CMessageStore::RunStatements(const std::vector<const char*>& statements) {
  for (const char* sql : statements) {
    if (!Completed(Execute(sql))) return false;
  }
  return true;
}

int CMessageStore::LastErrorCode() {
  Lock lock(*this);
  // SQLite reports the outcome of the most recent call on the connection, so this has to be asked
  // straight after a failure. Without a connection the answer is SQLITE_MISUSE.
  return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE;
}

// Needs KST_VERSION to exist already. The integer division cuts the milliseconds off the time:
// 1767225601234 is stored as 1767225601000.
bool CMessageStore::InsertVersionRow() {
  return store_internal::Done(store_internal::StepOnce(*this, kInsertVersion, [](Statement& s) {
    s.BindText(1, std::string_view(kDatabaseVersion));
    s.BindText(2, std::string_view(kSdkVersion));
    // Whole seconds, as the version row has always been written.
    s.BindInt(3, CurrentTimeMillis() / 1000 * 1000);
  }));
}

// Despite its name, this serves a file that has pages but no version row; an empty file goes to
// CreateCurrentLayout. It builds the version-1 layout and stamps it 1, so that MigrateSchema
// carries on from step 2. Tables already present are left alone by IF NOT EXISTS.
bool CMessageStore::CreateNewFile(int* failure) {
  BeginTransaction();
  bool ok = Completed(Execute("PRAGMA page_size=4096"));
  // Only the array order counts, and it puts KST_MESSAGE ahead of the index on it. After a
  // failure, `ok` short-circuits the remaining statements, which keeps the error code intact for
  // the block below.
  for (const auto& [key, sql] : kTableStatements) {
    ok = ok && Completed(Execute(sql));
  }
  ok = ok && InsertVersionRow();
  ok = ok && Completed(Execute(kUserVersion[1]));
  if (!ok) {
    *failure = LastErrorCode();
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

// Goes straight to kSchemaVersion without running any step, so a change made in a step has to be
// made in kCurrentLayout too. NewFileHasTheLayoutOfAMigratedVersion1File compares the two results,
// down to the stored statement text.
bool CMessageStore::CreateCurrentLayout(int* failure) {
  BeginTransaction();
  bool ok =
      RunStatements(std::vector<const char*>(std::begin(kCurrentLayout), std::end(kCurrentLayout)));
  // Comes after the tables because an index needs its columns. CreateOrMigrateSchema makes the
  // same call for existing files, so these indexes need no migration step.
  ok = ok && CreateQueryIndexes();
  ok = ok && InsertVersionRow();
  // user_version lives in the database file and obeys the transaction, so the number and the
  // tables appear together or not at all.
  ok = ok && Completed(Execute(kUserVersion[kSchemaVersion]));
  if (!ok) {
    *failure = LastErrorCode();
    ProtocolLog("P-more-C;;;create_db;;;%d;;;%s", *failure, LastErrorMessage().c_str());
    // Nothing half-made stays: the next open finds the file empty and starts again.
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

// Expects a file at the version just before `to_version`. The changes and the new user_version
// share one transaction, so the number never claims a step that did not finish. A new version
// needs a case here and an entry in kUserVersion.
bool CMessageStore::RunMigration(int to_version, int* failure) {
  // A column that is already there counts as success, which lets a step run on a file that has
  // some of its columns.
  auto add = [this](const AddedColumn& c) {
    return HasColumn(c.table, c.column) || Completed(Execute(c.sql));
  };
  BeginTransaction();
  bool ok = true;
  switch (to_version) {
    case 2:
      ok = add(kAddSyncSendTime);
      break;
    case 3:
      ok = Completed(Execute(kIndexSendTime));
      for (const AddedColumn& c : kStep3Columns) ok = ok && add(c);
      // Runs only after the columns exist, and only in this step. A file already at version 3 or
      // later keeps its counts: an unread_count of 42 stays 42.
      ok = ok &&
           RunStatements({kRecomputeLatest, kRecomputeMentions, kRecomputeUnread, kRecomputeBlock});
      break;
    case 4:
      for (const AddedColumn& c : kStep4Columns) ok = ok && add(c);
      break;
    case 5:
      ok = add(kAddSource);
      break;
    case 6:
      for (const AddedColumn& c : kStep6Columns) ok = ok && add(c);
      ok = ok && RunStatements({kDropIds, kDropMember, kDropSession});
      break;
    // The version-1 layout above already includes KST_COMMAND, so this only has an effect on older
    // files made without it.
    case 7:
      ok = Completed(Execute(kCreateCommand));
      break;
    case 8:
      ok = add(kAddMsgCuid);
      break;
    // An unknown target fails here, and `ok` then keeps kUserVersion from being indexed with it.
    default:
      ok = false;
  }
  ok = ok && Completed(Execute(kUserVersion[to_version]));
  if (!ok) {
    *failure = LastErrorCode();
    ProtocolLog("P-more-C;;;migrate_db;;;%d;;;%s", to_version, LastErrorMessage().c_str());
    // Nothing of a failed step may stay: the file remains at the previous version.
    RollbackTransaction();
    return false;
  }
  return CommitTransaction();
}

// Returns true only if the file ends at kSchemaVersion. Steps that were committed before a failure
// stay, and the next open resumes after them.
bool CMessageStore::MigrateSchema(int* failure) {
  // Judged by the version row, not by user_version: a file that has the row but says user_version
  // 0 skips this and is treated as version 1.
  if (GetDatabaseVersion().empty() && !CreateNewFile(failure)) return false;
  if (!IsOpen()) return false;

  BeginTransaction();
  // Runs on every existing file, whatever its version, before the version is even read.
  bool indexes_ok = RunStatements({kIndexMessage, kIndexUid});
  if (!indexes_ok) *failure = LastErrorCode();
  // The commit stands first in the condition so that the transaction is ended even when an index
  // failed. The error code was saved above because the commit would replace it.
  if (!CommitTransaction() || !indexes_ok) return false;

  // QueryInt signals a failed read with a negative number, which must not be mistaken for an old
  // file.
  const int version = QueryInt("PRAGMA user_version");
  if (version < 0) {
    *failure = LastErrorCode();
    return false;
  }
  // Version 0 counts as 1, so both start at step 2. Version 5 runs steps 6, 7 and 8; version 8
  // runs none. Version 9 runs none either, and the return below then reports false.
  for (int step = std::max(version, 1) + 1; step <= kSchemaVersion; ++step) {
    if (!RunMigration(step, failure)) return false;
  }
  // A file of a later version is not one this version knows how to change.
  return version <= kSchemaVersion;
}

// Looks only for missing columns, so extra ones, such as those of a later version, do no harm.
// Types, defaults and indexes are not compared.
bool CMessageStore::HoldsCurrentColumns() {
  static constexpr char kSql[] = "SELECT name FROM pragma_table_info(?)";
  for (const auto& entry : kCurrentColumns) {
    const std::string_view table = entry.first;
    std::set<std::string> present;
    const int code = store_internal::ReadRows(
        *this, kSql, [&](Statement& s) { s.BindText(1, table); },
        [&](const Statement& s) { present.insert(s.ColumnText(0)); });
    // A read that broke off proves nothing about the columns, so the file is not accepted on it.
    if (code != SQLITE_DONE) return false;
    // A missing table yields no rows. That is fine for a standing table, which the open creates
    // afterwards; any other table falls through and fails on its first column. A standing table
    // that exists but lacks a column fails too.
    if (present.empty() &&
        std::find_if(std::begin(kStandingTables), std::end(kStandingTables), [&](const char* t) {
          return std::string_view(t) == table;
        }) != std::end(kStandingTables)) {
      continue;
    }
    std::string_view rest = entry.second;
    while (!rest.empty()) {
      // With "uid,version" the comma is at 3: "uid" is checked and four characters are dropped. No
      // comma is found in "version", so min gives its length, 7, and the second min keeps the
      // removal within the text, leaving it empty.
      const size_t comma = std::min(rest.find(','), rest.size());
      if (present.count(std::string(rest.substr(0, comma))) == 0) return false;
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
  }
  return true;
}

// On success the file has every table and column the store uses, though possibly under its own
// version number. `tmp_table_existed` tells whether KST_MESSAGE_TMP was there before this open; an
// empty file reports true although the table is only now made.
bool CMessageStore::CreateOrMigrateSchema(bool empty_file, bool* tmp_table_existed, int* failure) {
  if (empty_file) {
    // This is a setting of the connection, so each open makes it again. It is changed only when
    // off or unreadable, which leaves an already active mode alone, and a failure to set it does
    // not stop the open.
    if (QueryInt("PRAGMA secure_delete") <= 0) Execute("PRAGMA secure_delete=ON");
    *tmp_table_existed = true;
    return CreateCurrentLayout(failure);
  }
  const bool migrated = MigrateSchema(failure);
  if (!IsOpen()) return false;
  // A passing failure, such as another connection holding the write lock, says nothing about the
  // layout. The open is given up then, and a later one migrates the file, rather than using it
  // half-way.
  if (!migrated) {
    // A file this version cannot change, or whose step failed, is still used when nothing this
    // version needs is missing; it is left at the version it has.
    if (store_internal::IsPassingFailure(*failure) || !HoldsCurrentColumns()) return false;
    ProtocolLog("P-more-C;;;open_db;;;%d;;;%s", QueryInt("PRAGMA user_version"),
                "used at its own version: every column present");
  }
  if (QueryInt("PRAGMA secure_delete") <= 0) Execute("PRAGMA secure_delete=ON");

  // Also reached by a file used at its own version, which may lack standing tables because its
  // migration never finished.
  BeginTransaction();
  bool ok = RunStatements({kCreateSetting, kCreateSettingVersion, kCreateMap});
  *tmp_table_existed = TableExists("KST_MESSAGE_TMP");
  // Created only after the check above, which would otherwise always find it.
  if (!*tmp_table_existed) ok = ok && Completed(Execute(kCreateMessageTmp));
  ok = ok && RunStatements({kCreateStatus, kCreateStatusVersion});
  // Has to follow the migration and the tables, since an index such as kst_cuid covers msg_cuid, a
  // column that older files only gain in step 8.
  ok = ok && CreateQueryIndexes();
  if (!ok) *failure = LastErrorCode();
  // Commits whatever succeeded even if a later statement failed. The table statements use IF NOT
  // EXISTS, so the next open can repeat them over what is already there.
  if (!CommitTransaction() || !ok) return false;
  return true;
}

}  // namespace KeshCloud
