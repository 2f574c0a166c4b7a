// The storage token, download URL and user information commands: what they ask for and what
// they report and store.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/media_token_command.h"
#include "messaging/engine/commands/user_info_command.h"
#include "messaging/engine/store/message_store.h"
#include "platform/base/container.h"
#include "testkit/fake_channel/fake_channel.h"

namespace KeshCloud {
namespace {

using testkit::FakeChannel;
using testkit::FakeCommandClient;

// Keeps every call in order, so a test can check both the content and that the listener was called
// exactly once.
struct TokenCalls : TokenListener {
  void OnComplete(int32_t code, const std::string& text) override {
    calls.emplace_back(code, text);
  }
  std::vector<std::pair<int32_t, std::string>> calls;
};

// Successes and errors are kept apart, so a test can show that one came without the other.
struct UserCalls : UserInfoListener {
  void OnSuccess(const std::string& id, const std::string& name,
                 const std::string& portrait) override {
    successes.push_back({id, name, portrait});
  }
  void OnError(int32_t code) override { errors.push_back(code); }
  std::vector<std::vector<std::string>> successes;
  std::vector<int32_t> errors;
};

// Gives each test a registered protobuf environment, which the commands need to build requests and
// the tests to decode them. The store is not opened here; a test that needs it does so itself.
class MediaCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.Register(CPbEnv::CompiledDescriptorSet())); }

  template <class C>
  void Launch(C* command) {
    command->Attach(&client_);
    command->Send();
  }

  // The client holds pointers to the two members above it. Declared last, it is destroyed first.
  CPbEnv env_;
  FakeChannel channel_;
  FakeCommandClient client_{&env_, &channel_, "alice"};
};

TEST_F(MediaCommandTest, UploadTokenAsksForTheFileTypeAndReportsTheToken) {
  struct Case {
    const char* name;
    int32_t status;
    bool with_body;
    std::pair<int32_t, std::string> reported;
  } cases[] = {
      {"token", 0, true, {0, "tok-123"}},
      {"no body", 0, false, {0, ""}},
      {"refused", 5, true, {5, ""}},
  };
  // Each case has a channel and client of its own, so its request is frame 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel channel;
    FakeCommandClient client(&env_, &channel, "alice");
    TokenCalls calls;
    auto* command = new CGetUploadTokenCommand(2, &calls);
    command->Attach(&client);
    command->Send();
    ASSERT_EQ(channel.frames().size(), 1u);
    EXPECT_EQ(channel.frames()[0].topic, "qnTkn");
    EXPECT_EQ(channel.frames()[0].target_id, "");
    auto request = channel.Decoded<DownUserExtendO>(0);
    ASSERT_TRUE(request);
    // The file type 2 given to the constructor comes back in the `nothing` field.
    EXPECT_EQ(request->nothing(), 2);
    QNupTokenO answer;
    answer.set_token("tok-123");
    answer.set_deadline(1);
    if (c.with_body) {
      // The refused case also carries a body with a token, yet the listener gets empty text: the
      // body counts only with a good status.
      ASSERT_TRUE(channel.AnswerQuery(0, c.status, answer, 1767225600));
    } else {
      ASSERT_TRUE(channel.AnswerQuery(0, c.status, std::string(), 1767225600));
    }
    // The command has deleted itself by now, so `command` must not be used after the answer.
    ASSERT_EQ(calls.calls.size(), 1u);
    EXPECT_EQ(calls.calls[0], c.reported);
  }
}

TEST_F(MediaCommandTest, DownloadUrlSendsTypeKeyAndNameAndReportsTheUrl) {
  TokenCalls calls;
  Launch(new CGetDownloadUrlCommand(1, "k", "n", &calls));
  ASSERT_EQ(channel_.frames().size(), 1u);
  EXPECT_EQ(channel_.frames()[0].topic, "qnUrl");
  auto request = channel_.Decoded<UpStreamMessage>(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->sessionid(), 1);
  EXPECT_EQ(request->classname(), "k");
  EXPECT_EQ(request->content(), "n");
  AddUnpushPeriodI answer;
  // The URL is sent in the field that the command reads it from.
  answer.set_starttime("https://files.velmora.test/k");
  ASSERT_TRUE(channel_.AnswerQuery(0, 0, answer, 1767225600));
  ASSERT_EQ(calls.calls.size(), 1u);
  EXPECT_EQ(calls.calls[0], std::make_pair(0, std::string("https://files.velmora.test/k")));
}

// The command asks for "bob" and the answer names "bob-2". Both the listener and the store must
// follow the answer.
TEST_F(MediaCommandTest, UserInfoIsStoredUnderTheAnsweredIdAndReported) {
  base::TempDir folder;
  CMessageStore& store = client_.Store();
  ASSERT_TRUE(store.Open(folder.path().string() + "/", "app-key", "alice"));
  UserCalls calls;
  Launch(new CUserInfoCommand("bob", 1, &calls));
  ASSERT_EQ(channel_.frames().size(), 1u);
  EXPECT_EQ(channel_.frames()[0].topic, "userInf");
  EXPECT_EQ(channel_.frames()[0].target_id, "bob");
  auto request = channel_.Decoded<ChannelInfosI>(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->page(), 1);
  UserInfo answer;
  // The portrait is left unset and has to come out as empty text in the report and in the row.
  answer.set_userid("bob-2");
  answer.set_username("Bob");
  ASSERT_TRUE(channel_.AnswerQuery(0, 0, answer, 1767225600));
  ASSERT_EQ(calls.successes.size(), 1u);
  EXPECT_EQ(calls.successes[0], (std::vector<std::string>{"bob-2", "Bob", ""}));
  CUserInfoRecord row;
  ASSERT_TRUE(store.GetUserInfo("bob-2", 1, &row));
  EXPECT_EQ(row.name, "Bob");
  EXPECT_EQ(row.portrait_url, "");

  UserCalls refused;
  Launch(new CUserInfoCommand("carol", 1, &refused));
  // The same readable answer comes with status 3: the listener gets only the error, and no success
  // with Bob's data. This is the second frame on the shared channel, hence index 1.
  ASSERT_TRUE(channel_.AnswerQuery(1, 3, answer, 1767225600));
  EXPECT_EQ(refused.errors, std::vector<int32_t>{3});
  EXPECT_TRUE(refused.successes.empty());
  // The store belongs to the fixture's client and outlives `folder`, so it is closed while the
  // folder still exists.
  store.Close();
}

}  // namespace
}  // namespace KeshCloud
