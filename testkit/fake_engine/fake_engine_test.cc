/*
 * Checks the fake engine's stored messages, its conversation list and its connect answers, each
 * test on an engine of its own. The first two tests store rows and compare what the queries
 * return, including the order. The connect test depends on its sequence: calls before and after
 * init, then a scripted answer that is held, released and followed by an unscripted one.
 */
#include "testkit/fake_engine/fake_engine.h"

#include <gtest/gtest.h>

namespace testkit {
namespace {

using KeshCloud::CConversationInfo;
using KeshCloud::CMessageInfo;

CMessageInfo Row(const std::string& target, int64_t sent) {
  CMessageInfo r;
  r.target_id = target;
  r.category = 1;
  r.sent_time = sent;
  return r;
}

TEST(FakeEngineTest, HistoryPagesFromABaseRowAndLeavesItOut) {
  FakeEngine engine;
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(engine.storeMessage(Row("bob", 100 + i)));
  engine.storeMessage(Row("carol", 1));
  // Sent times differ within bob's rows, so comparing them alone proves both which rows came back
  // and their order.
  const auto times = [](const std::vector<CMessageInfo>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.sent_time);
    return out;
  };
  struct Case {
    int64_t base;
    int count;
    bool older;
    std::vector<int64_t> sent;
  };
  // A base of -1 starts at the newest row. ids[2] was sent at 102, so going older yields 101 and
  // 100 even though 5 were asked for, and going newer with a count of 1 yields 103. Carol's row
  // must not show up.
  const std::vector<Case> cases = {
      {-1, 2, true, {104, 103}},
      {ids[2], 5, true, {101, 100}},
      {ids[2], 1, false, {103}},
      {ids[4], 3, false, {}},
      {-1, 0, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(times(engine.history("bob", 1, c.base, c.count, c.older)), c.sent)
        << c.base << " " << c.count;
  }
}

TEST(FakeEngineTest, ConversationsPutTopOnesFirstThenTheNewestActivity) {
  FakeEngine engine;
  const auto conv = [](std::string id, int32_t category, int32_t top, int64_t last,
                       int64_t latest) {
    CConversationInfo c;
    c.target_id = std::move(id);
    c.category = category;
    c.top = top;
    c.last_time = last;
    // Without a latest message the id is -1, so "old" is ranked by its last_time of 10.
    c.latest.message_id = latest > 0 ? 1 : -1;
    c.latest.sent_time = latest;
    return c;
  };
  engine.storeConversation(conv("old", 1, 0, 10, 0));
  engine.storeConversation(conv("draft", 1, 0, 500, 20));  // a newer draft counts
  engine.storeConversation(conv("pinned", 1, 1, 1, 2));
  engine.storeConversation(conv("group", 3, 0, 0, 300));
  std::vector<std::string> order;
  for (const auto& c : engine.conversations({})) order.push_back(c.target_id);
  EXPECT_EQ(order, (std::vector<std::string>{"pinned", "draft", "group", "old"}));
  order.clear();
  for (const auto& c : engine.conversations({3})) order.push_back(c.target_id);
  EXPECT_EQ(order, (std::vector<std::string>{"group"}));
  // Index 1 is "draft": its last_time of 500 replaces the stored message time of 20, which alone
  // would put it behind "group" at 300.
  EXPECT_EQ(engine.conversations({})[1].latest.sent_time, 500);
}

// The vectors have no lock, so the test reads them after an immediate refusal or after waitIdle.
class AckRecorder : public KeshCloud::ConnectAckListener {
 public:
  void OnConnectAck(int32_t code, const std::string& user, int32_t, int32_t,
                    const std::string&) override {
    codes.push_back(code);
    users.push_back(user);
  }
  void OnDatabaseOpened(int32_t) override {}
  std::vector<int32_t> codes;
  std::vector<std::string> users;
};

TEST(FakeEngineTest, ConnectRefusesAtOnceOrAnswersScriptedOnItsThread) {
  FakeEngine engine;
  AckRecorder ack;
  KeshCloud::collectionEntry server;
  server.host = "127.0.0.1";
  server.port = 1;
  engine.connect("tok", {server}, "alice", &ack, "1", {});
  EXPECT_EQ(ack.codes, (std::vector<int32_t>{33001}));  // before init, at once
  ASSERT_TRUE(engine.init("key", "app", "", "/tmp/x/"));
  engine.connect("", {server}, "alice", &ack, "1", {});
  EXPECT_EQ(ack.codes.back(), 33003);
  // One scripted answer serves one connect: the third call gets 31004, the fourth falls back to 0.
  engine.script("connect", {31004, "", 0});
  engine.holdAnswers(true);
  engine.connect("tok", {server}, "alice", &ack, "1", {});
  engine.waitIdle();
  EXPECT_EQ(ack.codes.size(), 2u);  // held back
  engine.release();
  engine.connect("tok", {server}, "alice", &ack, "1", {});
  engine.waitIdle();
  EXPECT_EQ(ack.codes, (std::vector<int32_t>{33001, 33003, 31004, 0}));
  EXPECT_EQ(ack.users.back(), "alice");
  // Refused calls count too: two refusals plus two answered calls.
  EXPECT_EQ(engine.count("connect"), 4u);
}

}  // namespace
}  // namespace testkit
