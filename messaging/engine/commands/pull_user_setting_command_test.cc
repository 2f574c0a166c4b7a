// The settings pull: what it asks for, how each answer changes the stored settings and their
// version, and that a refused, unreadable or unstorable answer changes nothing.
#include "messaging/engine/commands/pull_user_setting_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/pull_test_util.h"

namespace KeshCloud {
namespace {

using testing::AnswerPull;
using testing::LogCapture;
using testing::RawDb;
using testing::RecordingEngineClient;
using testing::RefuseInserts;
using testing::UnusableAnswer;
using testkit::FakeChannel;

constexpr uint32_t kServerSeconds = 1767225600;

// Builds one pulled row in the message fields that Decode reads: the sender holds the target, the
// class name the key, the content the value and the data time the row's version. An empty target
// stands for the member's own account.
DownStreamMessage Setting(const std::string& target, int32_t category, const std::string& key,
                          const std::string& value, int64_t version, int64_t status) {
  DownStreamMessage m;
  m.set_fromuserid(target);
  m.set_type(category);
  m.set_classname(key);
  m.set_content(value);
  m.set_datatime(version);
  m.set_status(status);
  return m;
}

// The version given here is the one for the whole answer, separate from the version of each row.
HistoryMessagesO Answer(int64_t version, const std::vector<DownStreamMessage>& rows) {
  HistoryMessagesO answer;
  answer.set_synctime(version);
  answer.set_hasmsg(1);
  for (const DownStreamMessage& row : rows) *answer.add_list() = row;
  return answer;
}

// Every test gets a fresh environment with the message descriptors registered; clients keep a
// pointer to it, so it must outlive them.
class PullUserSettingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.Register(CPbEnv::CompiledDescriptorSet())); }

  // A client whose store holds "Lan"=en and "OffMsgDur"=7 of the member's own account and, when
  // `version` is not 0, that settings version.
  void Prepare(RecordingEngineClient& client, int64_t version) {
    ASSERT_TRUE(client.OpenStore());
    // Seeded at version 10 with status 2, so a row the pull leaves alone reads back as
    // "/1/Lan=en@10#2".
    ASSERT_TRUE(client.Store().SaveUserSetting("", 1, "Lan", "en", 10, 2));
    ASSERT_TRUE(client.Store().SaveUserSetting("", 1, "OffMsgDur", "7", 10, 2));
    if (version != 0) {
      ASSERT_TRUE(client.Store().SetUserSettingVersion(version));
    }
  }

  // The command owns itself: Send deletes it when no request can be built, otherwise Complete does
  // after the answer. The pointer must not be used after Send, and a test that sent a query has to
  // answer it.
  static void Launch(RecordingEngineClient& client, int64_t version) {
    auto* command = new CPullUserSettingCommand(version);
    command->Attach(&client);
    command->Send();
  }

  // Reads the table from the database file instead of through the store's own methods. Each row
  // becomes target/category/key=value@version#status, so bob's French "Lan" at version 220 with
  // status 1 is "bob/1/Lan=fr@220#1". The ordering keeps the comparison with the expected lists
  // stable.
  static std::vector<std::string> Rows(RecordingEngineClient& client) {
    RawDb db(client.StoreFile());
    return db.Column(
        "SELECT target_id||'/'||category_id||'/'||key||'='||value||'@'||version||'#'||status "
        "FROM KST_SETTING ORDER BY target_id,category_id,key");
  }
  static int64_t Version(RecordingEngineClient& client) {
    int64_t version = 0;
    EXPECT_TRUE(client.Store().GetUserSettingVersion(&version));
    return version;
  }

  CPbEnv env_;
};

// The store is never opened here, since Send builds the request from the version it was given and
// does not read the store.
TEST_F(PullUserSettingTest, RequestAsksForTheSettingsAfterTheGivenVersion) {
  FakeChannel channel;
  RecordingEngineClient client(&env_, &channel);
  // Versions are server milliseconds, past 32 bits.
  Launch(client, 1767225600123);
  ASSERT_EQ(channel.frames().size(), 1u);
  EXPECT_EQ(channel.frames()[0].kind, FakeChannel::Kind::kQuery);
  EXPECT_EQ(channel.frames()[0].topic, "pullUS");
  EXPECT_EQ(channel.frames()[0].target_id, "");
  EXPECT_EQ(channel.frames()[0].qos, 1);
  auto request = channel.Decoded<SyncRequestMsg>(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->synctime(), 1767225600123);
  // Presence is checked apart from the value, because an unset field would also read as 0.
  EXPECT_TRUE(request->has_ispolling());
  EXPECT_EQ(request->ispolling(), 0);
  // A refusal is enough to end the command, so that Complete deletes it.
  ASSERT_TRUE(channel.AnswerQuery(0, 1, std::string(), kServerSeconds));
}

TEST_F(PullUserSettingTest, AnswerStoresEachChangedSettingAndRaisesTheVersion) {
  // Expected when the answer has no rows: Decode returns before it opens a transaction, so the
  // version also stays at 100 although the answer says 300.
  const std::vector<std::string> untouched = {"/1/Lan=en@10#2", "/1/OffMsgDur=7@10#2"};
  struct Case {
    const char* name;
    int64_t stored_version;
    int32_t status;
    HistoryMessagesO answer;
    std::vector<std::string> rows;
    int64_t version;
    // Versions handed to the client, taken from the answer and not from the store. With 500 stored
    // and an answer of 300, the rows are still written and the store keeps 500, yet the client is
    // told 300.
    std::vector<int64_t> notified;
  } cases[] = {
      {"replace, delete, ignore",
       100,
       0,
       Answer(300,
              {Setting("", 1, "Lan", "de", 300, 2), Setting("", 1, "OffMsgDur", "", 250, 3),
               Setting("", 1, "ShPushSwit", "1", 200, 0),
               Setting("", 1, "MobPushSwit", "0", 210, 4), Setting("bob", 1, "Lan", "fr", 220, 1)}),
       {"/1/Lan=de@300#2", "/1/ShPushSwit=1@200#0", "bob/1/Lan=fr@220#1"},
       300,
       {300}},
      {"nothing changed", 100, 0, Answer(300, {}), untouched, 100, {}},
      {"older version keeps the stored one",
       500,
       0,
       Answer(300, {Setting("", 1, "Lan", "de", 300, 2)}),
       {"/1/Lan=de@300#2", "/1/OffMsgDur=7@10#2"},
       500,
       {300}},
      {"first pull of a store without a version",
       0,
       0,
       Answer(40, {Setting("", 1, "Lan", "it", 40, 2)}),
       {"/1/Lan=it@40#2", "/1/OffMsgDur=7@10#2"},
       40,
       {40}},
      {"accepted with warning still stores",
       100,
       kCodeAnswerAccepted,
       Answer(300, {Setting("", 1, "Lan", "de", 300, 2)}),
       {"/1/Lan=de@300#2", "/1/OffMsgDur=7@10#2"},
       300,
       {300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel channel;
    // A new client for each case brings its own store, so rows and notified versions do not carry
    // over.
    RecordingEngineClient client(&env_, &channel);
    Prepare(client, c.stored_version);
    LogCapture log;
    Launch(client, c.stored_version);
    ASSERT_TRUE(channel.AnswerQuery(0, c.status, c.answer, kServerSeconds));
    EXPECT_EQ(Rows(client), c.rows);
    EXPECT_EQ(Version(client), c.version);
    EXPECT_EQ(client.notified_versions(), c.notified);
    // Complete logs any status other than 0, so the accepted-with-warning case writes this line
    // even though its rows are stored.
    EXPECT_EQ(log.Contains("P-code-C;;;pull_setting;;;"), c.status != 0);
  }
}

// The first two cases are logged by Complete under "pull_setting" with the status itself. The last
// two arrive with status 0 and fail inside Decode, which logs under "pull_user_setting".
TEST_F(PullUserSettingTest, RefusedUnreadableOrUnstorableAnswersChangeNothing) {
  const UnusableAnswer cases[] = {
      {"refused", 1, false, false, "P-code-C;;;pull_setting;;;1"},
      {"time-out", 30003, false, false, "P-code-C;;;pull_setting;;;30003"},
      {"unreadable", 0, true, false, "P-code-C;;;pull_user_setting;;;30017"},
      {"a row the store refuses", 0, false, true, "P-code-C;;;pull_user_setting;;;33002"},
  };
  for (const UnusableAnswer& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel channel;
    RecordingEngineClient client(&env_, &channel);
    Prepare(client, 100);
    const std::vector<std::string> before = Rows(client);
    if (c.refuse_writes) {
      // Only the "MobPushSwit" row is refused. "Lan" comes before it in the answer and is written
      // first, so unchanged rows at the end show that the rollback also undid that earlier write.
      ASSERT_EQ(RefuseInserts(client.StoreFile(), "KST_SETTING", "NEW.key='MobPushSwit'"), "");
    }
    LogCapture log;
    Launch(client, 100);
    const HistoryMessagesO answer = Answer(
        300, {Setting("", 1, "Lan", "de", 300, 2), Setting("", 1, "MobPushSwit", "0", 290, 2)});
    ASSERT_EQ(channel.frames().size(), 1u);  // one query, answered once
    ASSERT_TRUE(AnswerPull(channel, 0, c.status, c.malformed, answer, kServerSeconds));
    EXPECT_EQ(Rows(client), before);
    // The version is raised only after all rows were saved, so a failed row leaves it at 100 and
    // the next pull asks for the same changes again.
    EXPECT_EQ(Version(client), 100);
    EXPECT_TRUE(client.notified_versions().empty());
    EXPECT_TRUE(log.Contains(c.log));
  }
}

// With no environment the request cannot be built: Send deletes the command without sending a
// frame, so there is no query to answer. The logged tag is the one Send uses, not Decode's.
TEST_F(PullUserSettingTest, WithoutEnvironmentNothingIsSent) {
  LogCapture log;
  FakeChannel channel;
  RecordingEngineClient client(nullptr, &channel);
  Launch(client, 5);
  EXPECT_TRUE(channel.frames().empty());
  EXPECT_TRUE(log.Contains("P-code-C;;;sync_setting;;;33001"));
}

}  // namespace
}  // namespace KeshCloud
