// The followed public-service pull: what it sends from the stored list, how each answer changes
// the stored services with their conversations and messages, and when the list counts as loaded.
#include "messaging/engine/commands/account_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/pull_test_util.h"
#include "platform/base/digest.h"

namespace KeshCloud {
namespace {

using testing::AnswerPull;
using testing::LogCapture;
using testing::RawDb;
using testing::RecordingEngineClient;
using testing::RefuseInserts;
using testing::UnusableAnswer;
using testkit::FakeChannel;

// Answer time in seconds, whereas the service times in these tests are in milliseconds:
// 1767225600500 is this moment plus 500 ms.
constexpr uint32_t kServerSeconds = 1767225600;

// Portrait and extra stay unset and so read as empty strings; a test that needs them sets them on
// the result.
MpInfo Service(const std::string& id, const std::string& type, int64_t time) {
  MpInfo info;
  info.set_mpid(id);
  info.set_name("Name of " + id);
  info.set_type(type);
  info.set_time(time);
  return info;
}

// Runs real commands against a real store file, with a fake channel that keeps the sent frames
// until a test answers them.
class AccountCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message descriptors are registered before a command is launched, since requests are
    // created through this environment.
    ASSERT_TRUE(env_.Register(CPbEnv::CompiledDescriptorSet()));
    ASSERT_TRUE(client_.OpenStore());
  }

  // Launches a pull and returns the index of its frame.
  size_t Launch() {
    // The command has to come from new, because it deletes itself in Complete, or in Send when no
    // request can be made. The pointer must not be used once it has been answered.
    auto* command = new CAccountCommand();
    command->Attach(&client_);
    command->Send();
    // Presumes that Send put a frame on the channel, as the index is that of the last frame.
    return channel_.frames().size() - 1;
  }

  // A followed service with one conversation and one message stored.
  void Follow(const std::string& id, int32_t category, int64_t time) {
    CMessageStore& store = client_.Store();
    ASSERT_TRUE(store.SavePublicService(id, category, time, "", "Name of " + id, ""));
    CSaveMessageArgs args;
    args.target_id = id;
    args.category = category;
    args.object_name = "KS:TxtMsg";
    args.sender_id = id;
    args.content = "{\"content\":\"news\"}";
    args.direction = 1;
    args.sent_time = time;
    // A fatal assertion in a helper leaves only the helper, so the calling test would still go on
    // after a failed save.
    ASSERT_GT(store.SaveMessage(args), 0);
  }

  // "id:category" of every stored service, in order.
  std::vector<std::string> StoredServices() {
    // Reads the store file directly, so the check does not depend on the store's own query
    // methods.
    RawDb db(client_.StoreFile());
    return db.Column(
        "SELECT user_id||':'||category_id FROM KST_USER WHERE category_id IN(7,8) "
        "ORDER BY user_id");
  }
  long long Rows(const std::string& table, const std::string& where) {
    RawDb db(client_.StoreFile());
    return db.Int("SELECT COUNT(*) FROM " + table + " WHERE " + where);
  }

  // The client holds pointers to the two members before it. Members are destroyed in reverse
  // order, so the client goes first and its pointers stay valid until then.
  CPbEnv env_;
  FakeChannel channel_;
  RecordingEngineClient client_{&env_, &channel_};
};

TEST_F(AccountCommandTest, RequestCarriesTheNewestTimeAndTheDigestOfTheStoredList) {
  size_t empty = Launch();
  ASSERT_EQ(channel_.frames().size(), 1u);
  EXPECT_EQ(channel_.frames()[empty].kind, FakeChannel::Kind::kQuery);
  EXPECT_EQ(channel_.frames()[empty].topic, "pullMp");
  EXPECT_EQ(channel_.frames()[empty].target_id, "");
  EXPECT_EQ(channel_.frames()[empty].qos, 1);
  auto request = channel_.Decoded<QNupTokenO>(empty);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->deadline(), 0);
  EXPECT_EQ(request->token(), "");

  // Saved out of id order, with the newest time on the middle save. The request must therefore
  // carry the largest time, ending in 900, and a digest over the ids sorted as a, b, c.
  Follow("svc-b", 8, 1767225600500);
  Follow("svc-a", 7, 1767225600900);
  Follow("svc-c", 8, 1767225600100);
  size_t stored = Launch();
  request = channel_.Decoded<QNupTokenO>(stored);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->deadline(), 1767225600900);
  EXPECT_EQ(request->token(), base::md5_hex("svc-asvc-bsvc-c"));
  // Both commands are still waiting for an answer. A non-zero status takes them through Complete,
  // which logs the code and deletes them.
  ASSERT_TRUE(channel_.AnswerQuery(empty, 1, std::string(), kServerSeconds));
  ASSERT_TRUE(channel_.AnswerQuery(stored, 1, std::string(), kServerSeconds));
}

TEST_F(AccountCommandTest, AnswerUpdatesOrReplacesTheStoredList) {
  struct Case {
    const char* name;
    // Status 1 makes the answer replace the stored list; with 0 the answered services are added to
    // it or updated.
    int32_t answer_status;
    std::vector<MpInfo> infos;
    // A service is stored per id and category. In the first case svc-old comes back as type mp,
    // which maps to 8, so a new row appears beside the old svc-old:7 and the message under 7
    // stays.
    std::vector<std::string> services;
    long long service_messages;  // of categories 7 and 8 left
  } cases[] = {
      {"unchanged list adds and updates",
       0,
       {Service("svc-new", "mc", 5), Service("svc-old", "mp", 6)},
       {"svc-new:7", "svc-old:7", "svc-old:8"},
       1},
      {"changed list replaces and purges the unfollowed",
       1,
       {Service("svc-new", "mc", 5)},
       {"svc-new:7"},
       0},
      {"changed empty list removes every service", 1, {}, {}, 0},
      {"only the exact type mc is category 7",
       0,
       {Service("svc-x", "mcx", 1), Service("svc-y", "MC", 1), Service("svc-z", "", 1)},
       {"svc-old:7", "svc-x:8", "svc-y:8", "svc-z:8"},
       1},
  };
  // Each case has its own channel and store, both hiding the fixture's, and starts with svc-old in
  // category 7 plus one message from it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel channel;
    RecordingEngineClient client(&env_, &channel);
    ASSERT_TRUE(client.OpenStore());
    ASSERT_TRUE(client.Store().SavePublicService("svc-old", 7, 1, "", "Old", ""));
    CSaveMessageArgs args;
    args.target_id = "svc-old";
    args.category = 7;
    args.object_name = "KS:TxtMsg";
    args.sender_id = "svc-old";
    args.content = "{}";
    args.direction = 1;
    ASSERT_GT(client.Store().SaveMessage(args), 0);
    // The same arguments are reused for an ordinary conversation in category 1, which has to
    // survive even the case that removes the services.
    args.target_id = args.sender_id = "bob";
    args.category = 1;
    ASSERT_GT(client.Store().SaveMessage(args), 0);

    auto* command = new CAccountCommand();
    command->Attach(&client);
    command->Send();
    PullMpO answer;
    answer.set_status(c.answer_status);
    for (const MpInfo& info : c.infos) *answer.add_info() = info;
    // The first 0 is the frame index and the second the answer status. Decode and Complete have
    // both run when this returns, so the rows can be read at once.
    ASSERT_TRUE(channel.AnswerQuery(0, 0, answer, kServerSeconds));

    RawDb db(client.StoreFile());
    EXPECT_EQ(db.Column("SELECT user_id||':'||category_id FROM KST_USER WHERE category_id "
                        "IN(7,8) ORDER BY user_id,category_id"),
              c.services);
    EXPECT_EQ(db.Int("SELECT COUNT(*) FROM KST_MESSAGE WHERE category_id IN(7,8)"),
              c.service_messages);
    // The message count serves here too, because the service has one message in one conversation:
    // both remain or both are purged.
    EXPECT_EQ(db.Int("SELECT COUNT(*) FROM KST_CONVERSATION WHERE category_id IN(7,8)"),
              c.service_messages);
    // Other conversations are never touched.
    EXPECT_EQ(db.Int("SELECT COUNT(*) FROM KST_MESSAGE WHERE category_id=1"), 1);
    // This holds for the empty changed list too: status 1 skips the early return in Decode, and
    // the deletion is committed like any other update.
    EXPECT_TRUE(client.IsPublicServiceLoaded());
  }
}

TEST_F(AccountCommandTest, AnsweredFieldsAreStoredAsTheServiceRow) {
  Launch();
  PullMpO answer;
  answer.set_status(1);
  MpInfo info = Service("svc-news", "mc", 1767225600123);
  info.set_portraiturl("https://img.velmora.test/news.png");
  info.set_extra("{\"lang\":\"en\"}");
  *answer.add_info() = info;
  *answer.add_info() = Service("svc-bare", "mp", 7);
  ASSERT_TRUE(channel_.AnswerQuery(0, 0, answer, kServerSeconds));
  RawDb db(client_.StoreFile());
  // In SQL, joining text with NULL gives NULL, so the expected row for svc-bare also shows that
  // its missing portrait and extra are stored as empty text.
  EXPECT_EQ(db.Column("SELECT user_name||'|'||portrait_url||'|'||user_settings||'|'||update_time "
                      "FROM KST_USER ORDER BY user_id"),
            (std::vector<std::string>{"Name of svc-bare|||7",
                                      "Name of svc-news|https://img.velmora.test/news.png|"
                                      "{\"lang\":\"en\"}|1767225600123"}));
}

TEST_F(AccountCommandTest, RefusedUnreadableOrUnstorableAnswersChangeNothingAndLoadNothing) {
  const UnusableAnswer cases[] = {
      {"refused", 5, false, false, "P-code-C;;;qry_account;;;5"},
      {"time-out", 30003, false, false, "P-code-C;;;qry_account;;;30003"},
      {"unreadable", 0, true, false, "P-code-C;;;qry_account;;;30017"},
      {"a row the store refuses", 0, false, true, "P-code-C;;;qry_account;;;33002"},
  };
  for (const UnusableAnswer& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel channel;
    RecordingEngineClient client(&env_, &channel);
    ASSERT_TRUE(client.OpenStore());
    ASSERT_TRUE(client.Store().SavePublicService("svc-old", 8, 1, "", "Old", ""));
    if (c.refuse_writes) {
      // Only svc-bad is refused, and it is answered second. By then the old list has been deleted
      // and svc-good saved, so the rollback has real work to undo.
      ASSERT_EQ(RefuseInserts(client.StoreFile(), "KST_USER", "NEW.user_id='svc-bad'"), "");
    }
    // Created after the set-up, so the lines searched below come from this command.
    LogCapture log;
    auto* command = new CAccountCommand();
    command->Attach(&client);
    command->Send();
    PullMpO answer;
    // Asks for a replacement, the riskiest case for the stored list: svc-old may disappear only if
    // the whole answer is written.
    answer.set_status(1);
    *answer.add_info() = Service("svc-good", "mc", 2);
    *answer.add_info() = Service("svc-bad", "mc", 3);
    ASSERT_EQ(channel.frames().size(), 1u);  // one query, answered once
    ASSERT_TRUE(AnswerPull(channel, 0, c.status, c.malformed, answer, kServerSeconds));
    RawDb db(client.StoreFile());
    EXPECT_EQ(db.Column("SELECT user_id FROM KST_USER WHERE category_id IN(7,8)"),
              std::vector<std::string>{"svc-old"});
    // In the refused-row case the answer status is 0, and it is the unset stored_ flag that keeps
    // Complete from marking the list loaded.
    EXPECT_FALSE(client.IsPublicServiceLoaded());
    EXPECT_TRUE(log.Contains(c.log));
  }
}

TEST_F(AccountCommandTest, AcceptedWithWarningStoresTheAnswerButLoadsNothing) {
  LogCapture log;
  Launch();
  PullMpO answer;
  answer.set_status(0);
  *answer.add_info() = Service("svc-news", "mc", 2);
  // The code is not 0, yet the payload is still decoded and committed. Complete looks at the
  // status before the stored_ flag, so it logs the code and leaves the list unmarked.
  ASSERT_TRUE(channel_.AnswerQuery(0, kCodeAnswerAccepted, answer, kServerSeconds));
  EXPECT_EQ(StoredServices(), std::vector<std::string>{"svc-news:7"});
  EXPECT_FALSE(client_.IsPublicServiceLoaded());
  EXPECT_TRUE(log.Contains("P-code-C;;;qry_account;;;21502"));
}

TEST_F(AccountCommandTest, WithoutEnvironmentOrConnectionNothingIsStoredOrLoaded) {
  {
    LogCapture log;
    FakeChannel channel;
    // Without an environment NewRequest returns null, so Send deletes the command and returns
    // before a frame is made.
    RecordingEngineClient client(nullptr, &channel);
    auto* command = new CAccountCommand();
    command->Attach(&client);
    command->Send();
    EXPECT_TRUE(channel.frames().empty());
    EXPECT_TRUE(log.Contains("P-code-C;;;qry_account;;;33001"));
    EXPECT_FALSE(client.IsPublicServiceLoaded());
  }
  {
    LogCapture log;
    // Here the environment is present and only the channel is missing; the different code in the
    // log tells the two failures apart.
    RecordingEngineClient client(&env_, nullptr);
    auto* command = new CAccountCommand();
    command->Attach(&client);
    command->Send();
    EXPECT_TRUE(log.Contains("P-code-C;;;qry_account;;;30001"));
    EXPECT_FALSE(client.IsPublicServiceLoaded());
  }
}

}  // namespace
}  // namespace KeshCloud
