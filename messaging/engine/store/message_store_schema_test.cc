// The store file's layout: a new file, files left at older schema versions, and files that are
// not databases at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/store_test_util.h"
#include "platform/base/clock.h"

namespace KeshCloud {
namespace {

using testing::LogCapture;
using testing::RawDb;
using testing::TempFolder;

// Every table with its columns in order, as a file at the current version has them.
const std::map<std::string, std::vector<std::string>>& ExpectedColumns() {
  static const auto* columns = new std::map<std::string, std::vector<std::string>>{
      {"KST_CONVERSATION",
       {"target_id",     "category_id",   "conversation_title", "draft_message", "is_top",
        "last_time",     "top_time",      "extra_column1",      "extra_column2", "extra_column3",
        "extra_column4", "extra_column5", "extra_column6",      "unread_count",  "mention_count",
        "latest_msgid",  "block_status",  "enc_remoteid",       "enc_key",       "enc_xa",
        "enc_status",    "read_time",     "receipt_time"}},
      {"KST_MESSAGE",
       {"id",
        "target_id",
        "category_id",
        "message_direction",
        "read_status",
        "receive_time",
        "send_time",
        "clazz_name",
        "content",
        "send_status",
        "sender_id",
        "extra_content",
        "extra_column1",
        "extra_column2",
        "extra_column3",
        "extra_column4",
        "extra_column5",
        "extra_column6",
        "delete_time",
        "source",
        "msg_cuid"}},
      {"KST_GROUP",
       {"group_id", "category_id", "group_name", "member_count", "admin_id", "member_ids",
        "member_names", "portrait_urls", "remark_names", "group_settings", "invite_status",
        "block_push", "create_time", "extra_column1", "extra_column2", "extra_column3",
        "extra_column4", "extra_column5", "extra_column6"}},
      {"KST_USER",
       {"user_id", "user_name", "category_id", "portrait_url", "remark_name", "update_time",
        "block_push", "user_settings", "extra_column1", "extra_column2", "extra_column3",
        "extra_column4", "extra_column5", "extra_column6"}},
      {"KST_SYNC", {"user_id", "sync_time", "send_time"}},
      {"KST_VERSION", {"database_version", "sdk_version", "create_time"}},
      {"KST_SETTING", {"target_id", "category_id", "key", "value", "version", "status"}},
      {"KST_SETTING_VERSION", {"uid", "version"}},
      {"KST_MAP", {"s_key", "s_value"}},
      {"KST_MESSAGE_TMP", {"msgid"}},
      {"KST_COMMAND", {"target_id", "category_id", "object_name", "message_uid", "send_time"}},
      {"KST_STATUS", {"target_id", "key", "value", "version", "operator"}},
      {"KST_STATUS_VERSION", {"target_id", "version"}},
  };
  return *columns;
}

std::vector<std::string> ColumnsOf(RawDb& db, const std::string& table) {
  return db.Column("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

std::vector<std::string> Tables(RawDb& db) {
  return db.Column(
      "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'KST%' "
      "ORDER BY name");
}

// The layout a file had at user_version 1, written out independently of the store's code.
const char kVersion1Layout[] = R"sql(
CREATE TABLE KST_COMMAND (target_id VARCHAR (64) NOT NULL, category_id SMALLINT NOT NULL,
  object_name VARCHAR(64) NOT NULL, message_uid VARCHAR(64) NOT NULL, send_time INTEGER NOT NULL,
  PRIMARY KEY (target_id, category_id, object_name));
CREATE TABLE KST_CONVERSATION (target_id VARCHAR (64) NOT NULL, category_id SMALLINT NOT NULL,
  conversation_title VARCHAR (64), draft_message TEXT, is_top BOOLEAN DEFAULT 0, last_time INTEGER,
  top_time INTEGER, extra_column1 INTEGER DEFAULT 0, extra_column2 INTEGER DEFAULT 0,
  extra_column3 INTEGER DEFAULT 0, extra_column4 TEXT, extra_column5 TEXT, extra_column6 TEXT,
  PRIMARY KEY (target_id, category_id));
CREATE TABLE KST_GROUP (group_id VARCHAR (64) PRIMARY KEY NOT NULL, category_id SMALLINT DEFAULT 2,
  group_name VARCHAR (64), member_count INTEGER DEFAULT 1, admin_id VARCHAR (64), member_ids TEXT,
  member_names TEXT, portrait_urls TEXT, remark_names TEXT, group_settings TEXT,
  invite_status INTEGER DEFAULT 1, block_push INTEGER DEFAULT 0, create_time INTEGER,
  extra_column1 INTEGER DEFAULT 0, extra_column2 INTEGER DEFAULT 0, extra_column3 INTEGER DEFAULT 0,
  extra_column4 TEXT, extra_column5 TEXT, extra_column6 TEXT);
CREATE TABLE KST_MAP (s_key VARCHAR (64) PRIMARY KEY NOT NULL, s_value TEXT);
CREATE TABLE KST_MESSAGE (id INTEGER PRIMARY KEY AUTOINCREMENT, target_id VARCHAR (64) NOT NULL,
  category_id SMALLINT, message_direction BOOLEAN, read_status SMALLINT DEFAULT 0,
  receive_time INTEGER, send_time INTEGER, clazz_name VARCHAR (64), content TEXT,
  send_status SMALLINT DEFAULT 0, sender_id VARCHAR (64), extra_content VARCHAR(1024),
  extra_column1 INTEGER DEFAULT 0, extra_column2 INTEGER DEFAULT 0, extra_column3 INTEGER DEFAULT 0,
  extra_column4 TEXT, extra_column5 TEXT, extra_column6 TEXT);
CREATE INDEX kst_mi ON KST_MESSAGE (target_id, category_id, send_time);
CREATE TABLE KST_MESSAGE_TMP (msgid INTEGER PRIMARY KEY);
CREATE TABLE KST_SETTING (target_id VARCHAR (64) NOT NULL, category_id SMALLINT NOT NULL,
  key VARCHAR (64) NOT NULL, value TEXT NOT NULL, version INTEGER NOT NULL, status SMALLINT NOT NULL,
  PRIMARY KEY (target_id, category_id, key));
CREATE TABLE KST_SETTING_VERSION (uid VARCHAR (64) PRIMARY KEY NOT NULL, version INTEGER NOT NULL);
CREATE TABLE KST_STATUS (target_id VARCHAR (64) NOT NULL, key VARCHAR (128) NOT NULL,
  value TEXT NOT NULL, version INTEGER NOT NULL, operator VARCHAR (64) NOT NULL,
  PRIMARY KEY (target_id, key));
CREATE TABLE KST_STATUS_VERSION (target_id VARCHAR (64) PRIMARY KEY NOT NULL,
  version INTEGER NOT NULL);
CREATE TABLE KST_SYNC (user_id VARCHAR(64) PRIMARY KEY NOT NULL, sync_time INTEGER);
CREATE TABLE KST_USER (user_id VARCHAR (64) NOT NULL, user_name VARCHAR (64), category_id SMALLINT,
  portrait_url VARCHAR (1024), remark_name VARCHAR (64), update_time INTEGER,
  block_push INTEGER DEFAULT 0, user_settings TEXT, extra_column1 INTEGER DEFAULT 0,
  extra_column2 INTEGER DEFAULT 0, extra_column3 INTEGER DEFAULT 0, extra_column4 TEXT,
  extra_column5 TEXT, extra_column6 TEXT, PRIMARY KEY (user_id, category_id));
CREATE TABLE KST_VERSION (database_version VARCHAR (64) PRIMARY KEY NOT NULL,
  sdk_version VARCHAR(32) NOT NULL, create_time INTEGER);
INSERT INTO KST_VERSION VALUES ('1.2000', '2700', 1500000000000);
)sql";

// What each schema step added, in order: applying steps 2..N to the layout above gives a file as
// it stood at user_version N.
const std::vector<std::string>& StepStatements() {
  static const auto* steps = new std::vector<std::string>{
      "",  // 0
      "",  // 1
      "ALTER TABLE KST_SYNC ADD COLUMN send_time INTEGER;",
      "CREATE INDEX kst_sendtime ON KST_MESSAGE (send_time);"
      "ALTER TABLE KST_CONVERSATION ADD COLUMN unread_count INTEGER DEFAULT 0;"
      "ALTER TABLE KST_CONVERSATION ADD COLUMN mention_count INTEGER DEFAULT 0;"
      "ALTER TABLE KST_CONVERSATION ADD COLUMN latest_msgid INTEGER DEFAULT -1;"
      "ALTER TABLE KST_CONVERSATION ADD COLUMN block_status INTEGER DEFAULT 0;",
      "ALTER TABLE KST_CONVERSATION ADD COLUMN enc_remoteid TEXT;"
      "ALTER TABLE KST_CONVERSATION ADD COLUMN enc_key TEXT;"
      "ALTER TABLE KST_CONVERSATION ADD COLUMN enc_xa TEXT;"
      "ALTER TABLE KST_CONVERSATION ADD COLUMN enc_status SMALLINT DEFAULT 0;"
      "ALTER TABLE KST_MESSAGE ADD COLUMN delete_time INTEGER DEFAULT 0;",
      "ALTER TABLE KST_MESSAGE ADD COLUMN source TEXT;",
      "ALTER TABLE KST_CONVERSATION ADD COLUMN read_time INTEGER DEFAULT 0;"
      "ALTER TABLE KST_CONVERSATION ADD COLUMN receipt_time INTEGER DEFAULT 0;",
      "",  // 7: KST_COMMAND, already in the layout
      "ALTER TABLE KST_MESSAGE ADD COLUMN msg_cuid INTEGER DEFAULT 0;",
  };
  return *steps;
}

constexpr char kUser[] = "me";

// Builds a file at `version` holding a few conversations, messages, a group and a user.
void BuildFixture(const std::string& path, int version) {
  RawDb db(path);
  ASSERT_EQ(db.Exec(kVersion1Layout), "");
  for (int step = 2; step <= version; ++step) {
    ASSERT_EQ(db.Exec(StepStatements()[step]), "") << "step " << step;
  }
  // Conversation "alice": three messages, two unread (extra_column1 = 0), one mention.
  ASSERT_EQ(
      db.Exec("INSERT INTO KST_CONVERSATION(target_id,category_id,conversation_title,"
              "last_time) VALUES('alice',1,'Alice',300),('g1',3,'Group',50),"
              "('bob',1,'Bob',10),('carol',1,'Carol',20);"
              "INSERT INTO KST_MESSAGE(target_id,category_id,message_direction,read_status,"
              "receive_time,send_time,clazz_name,content,send_status,sender_id,"
              "extra_column1,extra_column3,extra_column5) VALUES"
              "('alice',1,1,0,101,100,'KS:TxtMsg','{\"content\":\"one\"}',30,'alice',0,1,'u1'),"
              "('alice',1,1,1,301,300,'KS:TxtMsg','{\"content\":\"three\"}',30,'alice',1,0,'u3'),"
              "('alice',1,1,0,201,200,'KS:TxtMsg','{\"content\":\"two\"}',30,'alice',0,0,'u2');"
              "INSERT INTO KST_GROUP(group_id,category_id,group_name,block_push) "
              "VALUES('g1',3,'Group',100);"
              "INSERT INTO KST_USER(user_id,category_id,user_name,block_push) "
              "VALUES('bob',1,'Bob',100);"
              "INSERT INTO KST_SYNC(user_id,sync_time) VALUES('me',5000);"),
      "");
  if (version >= 3) {
    // Values a migration from before step 3 would recompute; later files must keep them.
    ASSERT_EQ(db.Exec("UPDATE KST_CONVERSATION SET unread_count=42,mention_count=7,"
                      "latest_msgid=99,block_status=5 WHERE target_id='alice'"),
              "");
  }
  if (version == 5) {
    ASSERT_EQ(db.Exec("CREATE INDEX kst_ids ON KST_MESSAGE (id);"
                      "CREATE TABLE KST_MEMBER (id TEXT); CREATE TABLE KST_SESSION (id TEXT);"),
              "");
  }
  if (version == 8) {
    // Tables that every open creates when they are missing.
    ASSERT_EQ(db.Exec("DROP TABLE KST_STATUS; DROP TABLE KST_STATUS_VERSION; DROP TABLE KST_MAP"),
              "");
  }
  ASSERT_EQ(db.Exec("PRAGMA user_version=" + std::to_string(version)), "");
}

TEST(StoreSchema, NewFileHasEveryTableColumnIndexAndTheVersionRow) {
  base::ManualClock clock;  // 2026-01-01T00:00:00Z
  base::ScopedClock scoped(clock);
  clock.advance(std::chrono::milliseconds(1234));
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", kUser));

  RawDb db(folder.file("storage"));
  EXPECT_EQ(db.Int("PRAGMA user_version"), 8);
  EXPECT_EQ(db.Text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.Int("PRAGMA page_size"), 4096);
  std::vector<std::string> expected_tables;
  for (const auto& [table, columns] : ExpectedColumns()) {
    expected_tables.push_back(table);
    EXPECT_EQ(ColumnsOf(db, table), columns) << table;
  }
  EXPECT_EQ(Tables(db), expected_tables);
  EXPECT_EQ(db.Column("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'kst%' "
                      "ORDER BY name"),
            (std::vector<std::string>{"kst_cuid", "kst_mi", "kst_sendtime", "kst_uid",
                                      "kst_unread"}));
  EXPECT_EQ(db.Column("SELECT database_version||','||sdk_version||','||create_time FROM "
                      "KST_VERSION"),
            (std::vector<std::string>{"1.2000,2700,1767225601000"}));
}

TEST(StoreSchema, ConnectionRunsWithTheListedSettings) {
  TempFolder folder;
  // A new file, then the same file opened again.
  for (const char* open : {"new", "existing"}) {
    SCOPED_TRACE(open);
    CMessageStore store;
    ASSERT_TRUE(store.Open(folder.path(), "key", kUser));
    EXPECT_EQ(store.QueryInt("PRAGMA wal_autocheckpoint"), 5000);
    EXPECT_EQ(store.QueryInt("PRAGMA mmap_size"), 20971520);
    EXPECT_EQ(store.QueryInt("PRAGMA temp_store"), 2);
    EXPECT_EQ(store.QueryInt("PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(store.QueryInt("PRAGMA secure_delete"), 1);
    EXPECT_EQ(store.QueryInt("PRAGMA busy_timeout"), CMessageStore::kBusyTimeoutMs);
    // The store lock serialises the connection; SQLite adds no mutex of its own.
    EXPECT_EQ(sqlite3_db_mutex(store.HandleForTesting()), nullptr);
  }
}

// Whitespace runs as one space, so that a layout written over several lines compares with the
// one-line statements SQLite keeps for the store's own tables.
std::vector<std::string> Normalised(std::vector<std::string> rows) {
  for (std::string& row : rows) {
    std::string out;
    for (char c : row) {
      const bool space = c == ' ' || c == '\n' || c == '\t';
      if (space && (out.empty() || out.back() == ' ')) continue;
      out.push_back(space ? ' ' : c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    row = out;
  }
  return rows;
}

// What makes up a file's layout, each read as rows of text.
struct LayoutAspect {
  const char* name;
  const char* sql;
};

constexpr LayoutAspect kLayoutAspects[] = {
    // Tables, indexes and triggers with their statements, the key sequence table among them.
    {"schema",
     "SELECT type||' '||name||' on '||tbl_name||': '||IFNULL(sql,'-') FROM sqlite_master "
     "ORDER BY type, name"},
    {"columns",
     "SELECT m.name||'.'||p.cid||' '||p.name||' '||p.type||' notnull='||p.\"notnull\"||' dflt='||"
     "IFNULL(p.dflt_value,'-')||' pk='||p.pk FROM sqlite_master m, pragma_table_info(m.name) p "
     "WHERE m.type='table' ORDER BY m.name, p.cid"},
    {"index list",
     "SELECT m.name||' '||l.name||' unique='||l.\"unique\"||' '||l.origin||' partial='||l.partial "
     "FROM sqlite_master m, pragma_index_list(m.name) l WHERE m.type='table' ORDER BY m.name, "
     "l.name"},
    {"index columns",
     "SELECT m.name||'.'||x.seqno||' '||IFNULL(x.name,'-') FROM sqlite_master m, "
     "pragma_index_info(m.name) x WHERE m.type='index' ORDER BY m.name, x.seqno"},
    {"user_version", "PRAGMA user_version"},
    {"page size", "PRAGMA page_size"},
    {"journal mode", "PRAGMA journal_mode"},
    {"version row", "SELECT database_version||','||sdk_version FROM KST_VERSION"},
};

// A new member's file is made at the current layout at once; it must be the file that one made
// at version 1 and migrated is, whether the store made that version-1 file or it came from
// elsewhere.
TEST(StoreSchema, NewFileHasTheLayoutOfAMigratedVersion1File) {
  TempFolder fresh;
  TempFolder store_made;
  TempFolder written;
  {
    // A page but no table: the store makes the version-1 tables and migrates them.
    RawDb db(store_made.file("storage"));
    ASSERT_EQ(db.Exec("PRAGMA user_version=0"), "");
    ASSERT_EQ(db.Int("PRAGMA page_count"), 1);
  }
  {
    RawDb db(written.file("storage"));
    ASSERT_EQ(db.Exec(std::string(kVersion1Layout) + "PRAGMA user_version=1"), "");
  }
  for (const TempFolder* folder : {&fresh, &store_made, &written}) {
    CMessageStore store;
    ASSERT_TRUE(store.Open(folder->path(), "key", kUser));
  }
  RawDb new_file(fresh.file("storage"));
  RawDb migrated_store_made(store_made.file("storage"));
  RawDb migrated_written(written.file("storage"));
  for (const LayoutAspect& aspect : kLayoutAspects) {
    SCOPED_TRACE(aspect.name);
    const std::vector<std::string> expected = Normalised(new_file.Column(aspect.sql));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Normalised(migrated_store_made.Column(aspect.sql)), expected);
    EXPECT_EQ(Normalised(migrated_written.Column(aspect.sql)), expected);
  }
  // The store's own tables carry byte for byte the statements that migration leaves.
  const std::string statements = "SELECT name||': '||sql FROM sqlite_master WHERE sql NOT NULL";
  EXPECT_EQ(new_file.Column(statements), migrated_store_made.Column(statements));
}

CSaveMessageArgs FreshMessage(const std::string& uid) {
  CSaveMessageArgs message;
  message.target_id = "alice";
  message.category = 1;
  message.object_name = "KS:TxtMsg";
  message.content = "{}";
  message.direction = 1;
  message.message_uid = uid;
  return message;
}

class StoreMigration : public ::testing::TestWithParam<int> {};

TEST_P(StoreMigration, FixtureReachesCurrentVersionWithRowsIntact) {
  const int version = GetParam();
  TempFolder folder;
  BuildFixture(folder.file("storage"), version);
  if (HasFatalFailure()) return;

  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", kUser));
  store.Close();

  RawDb db(folder.file("storage"));
  EXPECT_EQ(db.Int("PRAGMA user_version"), 8);
  for (const auto& [table, columns] : ExpectedColumns()) {
    EXPECT_EQ(ColumnsOf(db, table), columns) << table;
  }
  EXPECT_EQ(
      db.Column("SELECT extra_column5||':'||content||':'||send_time FROM KST_MESSAGE "
                "ORDER BY id"),
      (std::vector<std::string>{"u1:{\"content\":\"one\"}:100", "u3:{\"content\":\"three\"}:300",
                                "u2:{\"content\":\"two\"}:200"}));
  EXPECT_EQ(db.Column("SELECT target_id||'/'||conversation_title FROM KST_CONVERSATION "
                      "ORDER BY target_id"),
            (std::vector<std::string>{"alice/Alice", "bob/Bob", "carol/Carol", "g1/Group"}));
  EXPECT_EQ(db.Text("SELECT sync_time FROM KST_SYNC WHERE user_id='me'"), "5000");
  EXPECT_EQ(db.Text("SELECT database_version||','||create_time FROM KST_VERSION"),
            "1.2000,1500000000000");

  const std::string conversations =
      "SELECT target_id||':'||latest_msgid||','||unread_count||','||mention_count||','||"
      "block_status FROM KST_CONVERSATION ORDER BY target_id";
  if (version < 3) {
    // Recomputed from the stored messages, groups and users.
    EXPECT_EQ(db.Column(conversations),
              (std::vector<std::string>{"alice:2,2,1,0", "bob:-1,0,0,100", "carol:-1,0,0,0",
                                        "g1:-1,0,0,100"}));
  } else {
    EXPECT_EQ(db.Text(conversations), "alice:99,42,7,5");
  }
  EXPECT_EQ(db.Column("SELECT name FROM sqlite_master WHERE name IN "
                      "('kst_ids','KST_MEMBER','KST_SESSION')"),
            std::vector<std::string>{});
  // No version made the client id index: the open adds it over the rows the file holds.
  EXPECT_EQ(db.Text("SELECT sql FROM sqlite_master WHERE name='kst_cuid'"),
            "CREATE INDEX kst_cuid ON KST_MESSAGE (target_id,category_id,msg_cuid,sender_id)");
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

// A file of the current version made before the client id index: the open adds it, and the
// look-ups by client id find the rows the file already held, as they did without it.
TEST(StoreSchema, FileWithoutTheClientIdIndexGetsItAndKeepsFindingItsRows) {
  TempFolder folder;
  BuildFixture(folder.file("storage"), 8);
  ASSERT_FALSE(HasFatalFailure());
  {
    RawDb db(folder.file("storage"));
    // A received text and an own text still sending, both with client id 7.
    ASSERT_EQ(db.Exec("UPDATE KST_MESSAGE SET msg_cuid=7 WHERE extra_column5='u2';"
                      "INSERT INTO KST_MESSAGE(target_id,category_id,message_direction,send_time,"
                      "clazz_name,content,send_status,sender_id,msg_cuid) VALUES('alice',1,0,400,"
                      "'KS:TxtMsg','{}',10,'me',7)"),
              "");
    ASSERT_EQ(db.Int("SELECT COUNT(*) FROM sqlite_master WHERE name='kst_cuid'"), 0);
  }
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", kUser));
  int64_t row = 0;
  std::string uid;
  EXPECT_TRUE(store.FindMessageByCuid(7, "alice", "alice", 1, &row, &uid));
  EXPECT_EQ(row, 3);
  EXPECT_EQ(uid, "u2");
  EXPECT_TRUE(store.FindMessageByCuid(7, kUser, "alice", 1, &row, &uid));
  EXPECT_EQ(row, 4);
  EXPECT_EQ(uid, "");
  EXPECT_FALSE(store.FindMessageByCuid(8, "alice", "alice", 1, &row, &uid));
  // The sender's copy of a text the file holds is still refused, a new one stored.
  CSaveMessageArgs again = FreshMessage("u2-again");
  again.sender_id = "alice";
  again.client_message_id = 7;
  EXPECT_EQ(store.SaveMessage(again), -1);
  again.client_message_id = 8;
  EXPECT_GT(store.SaveMessage(again), 4);
  store.Close();

  RawDb db(folder.file("storage"));
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM sqlite_master WHERE name='kst_cuid'"), 1);
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(db.Column("SELECT id||':'||IFNULL(extra_column5,'')||':'||msg_cuid FROM KST_MESSAGE "
                      "ORDER BY id"),
            (std::vector<std::string>{"1:u1:0", "2:u3:0", "3:u2:7", "4::7", "5:u2-again:8"}));
}

INSTANTIATE_TEST_SUITE_P(Versions, StoreMigration, ::testing::Values(0, 2, 5, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "UserVersion" + std::to_string(info.param);
                         });

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Names in the folder other than the store file and its -wal and -shm.
std::vector<std::string> OtherFiles(const TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "storage" && name != "storage-wal" && name != "storage-shm") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file the store cannot bring to its layout, and which lacks columns the store uses.
struct UnmigratableCase {
  const char* name;
  int version;            // of the fixture
  const char* damage;     // run on the fixture afterwards
  int kept_user_version;  // what the kept file still says
};

class StoreUnmigratable : public ::testing::TestWithParam<UnmigratableCase> {};

TEST_P(StoreUnmigratable, FileIsKeptAsideWhole) {
  const UnmigratableCase& c = GetParam();
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  TempFolder folder;
  BuildFixture(folder.file("storage"), c.version);
  ASSERT_FALSE(HasFatalFailure());
  {
    RawDb db(folder.file("storage"));
    ASSERT_EQ(db.Exec(c.damage), "");
  }
  LogCapture log;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", kUser));
  const std::string aside = folder.file("storage.unmigratable-" + std::to_string(clock.now_ms()));
  EXPECT_TRUE(log.Contains("P-reason-C;;;keep_db;;;unmigratable store kept as " + aside));
  EXPECT_EQ(OtherFiles(folder),
            std::vector<std::string>{"storage.unmigratable-" + std::to_string(clock.now_ms())});

  // The member goes on with a fresh store.
  EXPECT_GT(store.SaveMessage(FreshMessage("fresh-1")), 0);
  EXPECT_TRUE(store.HasMessageUid("fresh-1"));
  EXPECT_FALSE(store.HasMessageUid("u1"));
  EXPECT_EQ(store.QueryInt("PRAGMA user_version"), 8);
  store.Close();

  // Nothing of the old file is lost.
  RawDb kept(aside);
  EXPECT_EQ(kept.Int("PRAGMA user_version"), c.kept_user_version);
  EXPECT_EQ(kept.Column("SELECT extra_column5 FROM KST_MESSAGE ORDER BY send_time"),
            (std::vector<std::string>{"u1", "u2", "u3"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreUnmigratable,
    ::testing::Values(
        // Step 3 cannot alter a conversation table that is gone.
        UnmigratableCase{"FailedStep", 2, "DROP TABLE KST_CONVERSATION", 2},
        // A later version that dropped a column this one writes.
        UnmigratableCase{"NewerVersionWithoutAColumn", 8,
                         "ALTER TABLE KST_MESSAGE DROP COLUMN source; PRAGMA user_version=9", 9}),
    [](const ::testing::TestParamInfo<UnmigratableCase>& info) { return info.param.name; });

// A file the store cannot bring to its layout but that holds every column it uses.
struct UsableCase {
  const char* name;
  const char* change;  // run on a fixture at version 8
  int user_version;    // the file keeps it
};

class StoreUsedAsItIs : public ::testing::TestWithParam<UsableCase> {};

TEST_P(StoreUsedAsItIs, FileOpensWithItsRows) {
  const UsableCase& c = GetParam();
  TempFolder folder;
  BuildFixture(folder.file("storage"), 8);
  ASSERT_FALSE(HasFatalFailure());
  {
    RawDb db(folder.file("storage"));
    ASSERT_EQ(db.Exec(c.change), "");
  }
  LogCapture log;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", kUser));
  EXPECT_TRUE(log.Contains("P-more-C;;;open_db;;;" + std::to_string(c.user_version) +
                           ";;;used at its own version"));
  EXPECT_EQ(OtherFiles(folder), std::vector<std::string>{});
  EXPECT_TRUE(store.HasMessageUid("u1"));
  EXPECT_GT(store.SaveMessage(FreshMessage("fresh-1")), 0);
  // The tables every open makes are there, the version is the file's own.
  EXPECT_TRUE(store.TableExists("KST_STATUS"));
  EXPECT_EQ(store.QueryInt("PRAGMA user_version"), c.user_version);
  store.Close();
  RawDb db(folder.file("storage"));
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM KST_MESSAGE"), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreUsedAsItIs,
    ::testing::Values(
        // A later version, with a column of its own besides.
        UsableCase{"NewerVersion",
                   "ALTER TABLE KST_MESSAGE ADD COLUMN edit_time INTEGER; PRAGMA user_version=9",
                   9},
        // Step 6 cannot drop a view named like the table it removes; its columns exist already.
        UsableCase{"FailedStepWithEveryColumn",
                   "CREATE VIEW KST_SESSION AS SELECT 1; PRAGMA user_version=5", 5}),
    [](const ::testing::TestParamInfo<UsableCase>& info) { return info.param.name; });

TEST(StoreSchema, MigrationStoppedByABusyFileLeavesItForTheNextOpen) {
  TempFolder folder;
  BuildFixture(folder.file("storage"), 2);
  ASSERT_FALSE(HasFatalFailure());
  CMessageStore store;
  {
    RawDb other(folder.file("storage"));
    ASSERT_EQ(other.Exec("PRAGMA journal_mode=WAL; BEGIN IMMEDIATE"), "");
    // Waits out the store's busy time-out once, then gives up without touching the file.
    EXPECT_FALSE(store.Open(folder.path(), "key", kUser));
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(other.Exec("COMMIT"), "");
  }
  EXPECT_EQ(OtherFiles(folder), std::vector<std::string>{});
  ASSERT_TRUE(store.Open(folder.path(), "key", kUser));
  EXPECT_EQ(store.QueryInt("PRAGMA user_version"), 8);
  EXPECT_TRUE(store.HasMessageUid("u1"));
}

// Damage to the first bytes of a file with saved messages.
struct DamageCase {
  const char* name;
  size_t offset;
  const char* bytes;
};

class StoreDamagedHeader : public ::testing::TestWithParam<DamageCase> {};

TEST_P(StoreDamagedHeader, FileIsKeptAsideByteForByte) {
  const DamageCase& c = GetParam();
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  TempFolder folder;
  constexpr int kMessages = 300;
  {
    CMessageStore store;
    ASSERT_TRUE(store.Open(folder.path(), "key", kUser));
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_GT(store.SaveMessage(FreshMessage("old-" + std::to_string(i))), 0);
    }
  }
  std::string original = Bytes(folder.file("storage"));
  ASSERT_GT(original.size(), 4096u);
  std::string damaged = original;
  damaged.replace(c.offset, std::strlen(c.bytes), c.bytes);
  WriteBytes(folder.file("storage"), damaged);
  // What a process that died mid-write leaves beside it.
  const std::string wal = "wal bytes of a process that never came back";
  const std::string shm(32768, '\x5a');
  WriteBytes(folder.file("storage-wal"), wal);
  WriteBytes(folder.file("storage-shm"), shm);

  LogCapture log;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", kUser));
  const std::string name = "storage.damaged-" + std::to_string(clock.now_ms());
  EXPECT_TRUE(log.Contains("P-reason-C;;;keep_db;;;damaged store kept as " + folder.file(name)));
  EXPECT_EQ(OtherFiles(folder), (std::vector<std::string>{name, name + "-shm", name + "-wal"}));
  // Compared whole, without printing megabytes on a failure.
  EXPECT_TRUE(Bytes(folder.file(name)) == damaged);
  EXPECT_TRUE(Bytes(folder.file(name + "-wal")) == wal);
  EXPECT_TRUE(Bytes(folder.file(name + "-shm")) == shm);

  // A fresh store serves the member.
  EXPECT_FALSE(store.HasMessageUid("old-0"));
  EXPECT_GT(store.SaveMessage(FreshMessage("fresh-1")), 0);
  store.Close();

  // With its header mended the kept file gives every message back.
  WriteBytes(folder.file("mended"), original);
  RawDb mended(folder.file("mended"));
  EXPECT_EQ(mended.Int("SELECT COUNT(*) FROM KST_MESSAGE"), kMessages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreDamagedHeader,
    ::testing::Values(DamageCase{"Magic", 0, "garbage-garbage!"},
                      // The magic is right, the page size and the format versions are not.
                      DamageCase{"PageSize", 16, "\x7f\x03"},
                      DamageCase{"FormatVersions", 18, "\x09\x09"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST(StoreSchema, FileSQLiteFindsCorruptIsKeptAsideNotDeleted) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  TempFolder folder;
  {
    CMessageStore store;
    ASSERT_TRUE(store.Open(folder.path(), "key", kUser));
    ASSERT_GT(store.SaveMessage(FreshMessage("old-1")), 0);
  }
  // The header is sound; the schema table on the rest of the first page is not.
  std::string damaged = Bytes(folder.file("storage"));
  ASSERT_GT(damaged.size(), 4096u);
  for (size_t i = 100; i < 4096; ++i) damaged[i] = static_cast<char>(0xA5 ^ i);
  WriteBytes(folder.file("storage"), damaged);

  LogCapture log;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", kUser));
  const std::string name = "storage.damaged-" + std::to_string(clock.now_ms());
  EXPECT_TRUE(log.Contains("P-reason-C;;;keep_db;;;damaged store kept as " + folder.file(name)));
  EXPECT_TRUE(Bytes(folder.file(name)) == damaged);
  EXPECT_GT(store.SaveMessage(FreshMessage("fresh-1")), 0);
}

TEST(StoreSchema, FileOfRandomBytesIsKeptAsideAndAFreshStoreServes) {
  TempFolder folder;
  std::mt19937 random(7);
  for (const char* name : {"storage", "storage-wal", "storage-shm"}) {
    std::ofstream out(folder.file(name), std::ios::binary);
    for (int i = 0; i < 64 * 1024; ++i) out.put(static_cast<char>(random()));
  }
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", kUser));
  EXPECT_EQ(OtherFiles(folder).size(), 3u);
  EXPECT_GT(store.SaveMessage(FreshMessage("fresh-1")), 0);
  store.Close();

  RawDb db(folder.file("storage"));
  EXPECT_EQ(db.Int("PRAGMA user_version"), 8);
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM KST_MESSAGE"), 1);
}

}  // namespace
}  // namespace KeshCloud
