// Contents a hostile member can make another member's client store: they are kept as they came,
// and reading them back (the conversation list, the history) neither crashes nor recurses through
// nesting no content needs. Real engines against the routing server on 127.0.0.1.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/ks_im_client.h"
#include "messaging/client/members_test_util.h"
#include "messaging/model/conversation.h"
#include "messaging/model/internal/json_values.h"
#include "platform/base/json.h"

namespace {

class HostileContentTest : public client_test::MembersTest {};

std::string Nested(size_t depth) {
  return R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(HostileContentTest, ContentOfAnUnknownTypeReadsBackThroughTheConversationList) {
  // Synced at sign-in, as on a fresh install; each sender makes a conversation of its own.
  const struct {
    std::string from;
    std::string content;
    base::Json dict;  // the row's JSON as the conversation shows it
  } cases[] = {
      {"mallory", Nested(300000), base::Json()},
      {"eve", Nested(ks_model::kMaxContentJsonDepth), base::Json()},
      {"trent", Nested(ks_model::kMaxContentJsonDepth - 1),
       base::parse_json(Nested(ks_model::kMaxContentJsonDepth - 1))},
      {"peggy", R"({"a":[[1]],"b":"x"})", base::Json({{"a", {{1}}}, {"b", "x"}})},
  };
  for (const auto& c : cases) server_.Preload("bob", c.from, "X:NoSuchType", {c.content});
  KSIMClient& bob = SignIn("bob");

  auto list = bob.getConversationList(base::Json::array({1}));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), std::size(cases));
  for (const auto& c : cases) {
    auto conversation = bob.getConversation(1, c.from);
    ASSERT_NE(conversation, nullptr) << c.from;
    EXPECT_EQ(conversation->objectName, "X:NoSuchType") << c.from;
    EXPECT_EQ(conversation->jsonDict, c.dict) << c.from;
    // The message itself reads back from the history.
    auto history = bob.getLatestMessages(1, c.from, 5);
    ASSERT_TRUE(history) << c.from;
    ASSERT_EQ(history->size(), 1u) << c.from;
    EXPECT_EQ((*history)[0]->objectName, "X:NoSuchType");
  }

  // Live, while signed in: the same content pushed to the connection.
  ASSERT_TRUE(server_.PushMessage("bob", "oscar", 1, "X:NoSuchType", Nested(300000)));
  ASSERT_TRUE(InboxOf("bob").WaitCount(1));
  bob.receiveQueue().sync([] {});
  // The delegate hears of the message before the store has filed its conversation.
  std::optional<std::vector<std::shared_ptr<KSConversation>>> again;
  const auto deadline = std::chrono::steady_clock::now() + client_test::kRealWait;
  do {
    again = bob.getConversationList(base::Json::array({1}));
    ASSERT_TRUE(again);
    if (again->size() > std::size(cases)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(again->size(), std::size(cases) + 1);
  ASSERT_NE(bob.getConversation(1, "oscar"), nullptr);
  EXPECT_TRUE(bob.getConversation(1, "oscar")->jsonDict.is_null());
}

}  // namespace

namespace {

// A modified peer's text that names a member in its user information: kept only when the peer
// names itself, whether the message comes with the sign-in's sync, live, or from the history.
TEST_F(HostileContentTest, UserInformationSpeaksOnlyForTheMessagesOwnSender) {
  const auto text = [](const std::string& who) {
    return R"({"content":"hi","user":{"id":")" + who +
           R"(","name":"Alice","portrait":"http://127.0.0.1:1/alice.jpg"}})";
  };
  const struct {
    std::string from;
    std::string named;
    bool kept;
  } cases[] = {
      {"mallory", "alice", false},  // another member
      {"trent", "", false},         // nobody, by an empty id
      {"peggy", "peggy", true},     // herself
  };
  for (const auto& c : cases) server_.Preload("bob", c.from, "KS:TxtMsg", {text(c.named)});
  KSIMClient& bob = SignIn("bob");
  const auto check = [&](const std::shared_ptr<KSMessage>& m, const std::string& from, bool kept) {
    ASSERT_NE(m, nullptr) << from;
    ASSERT_NE(m->content, nullptr) << from;
    EXPECT_EQ(m->senderUserId, from);
    if (!kept) {
      EXPECT_EQ(m->content->senderUserInfo, nullptr) << from;
      return;
    }
    ASSERT_NE(m->content->senderUserInfo, nullptr) << from;
    EXPECT_EQ(m->content->senderUserInfo->userId, from);
    EXPECT_EQ(m->content->senderUserInfo->storedName(), "Alice");
  };
  ASSERT_TRUE(InboxOf("bob").WaitCount(std::size(cases)));
  bob.receiveQueue().sync([] {});
  for (const auto& got : InboxOf("bob").got()) {
    const auto& m = got.message;
    bool kept = false;
    for (const auto& c : cases) kept = kept || (c.from == m->senderUserId && c.kept);
    check(m, m->senderUserId, kept);
  }
  for (const auto& c : cases) {
    auto history = bob.getLatestMessages(1, c.from, 5);
    ASSERT_TRUE(history) << c.from;
    ASSERT_EQ(history->size(), 1u) << c.from;
    check((*history)[0], c.from, c.kept);
  }

  // Live: a peer naming another member, then one naming itself.
  ASSERT_TRUE(server_.PushMessage("bob", "oscar", 1, "KS:TxtMsg", text("alice")));
  ASSERT_TRUE(server_.PushMessage("bob", "victor", 1, "KS:TxtMsg", text("victor")));
  ASSERT_TRUE(InboxOf("bob").WaitCount(std::size(cases) + 2));
  bob.receiveQueue().sync([] {});
  const auto got = InboxOf("bob").got();
  check(got[got.size() - 2].message, "oscar", false);
  check(got.back().message, "victor", true);
}

}  // namespace
