// Receiving, sending, conversations, drafts and history of the client on the real engine, with a
// second real engine in the same process as the other member, both signed in to the routing
// server on 127.0.0.1. The client signs in as one member after another where a test needs it.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/commands/message_command.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"
#include "messaging/model/recall_command_message.h"
#include "messaging/model/recall_notification_message.h"
#include "messaging/model/text_message.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace {

namespace kmtp = testkit::kmtp;
using client_test::Await;

std::string Text(int i) { return "{\"content\":\"m" + std::to_string(i) + "\"}"; }

// The receive delegate: every call with its left count, in order.
class Inbox : public KSIMClientReceiveMessageDelegate {
 public:
  struct Got {
    std::shared_ptr<KSMessage> message;
    int left = 0;
    bool offline = false;
    bool hasPackage = false;
    std::shared_ptr<void> object;
  };
  void onReceived(const std::shared_ptr<KSMessage>& message, int left,
                  const std::shared_ptr<void>& object) override {
    std::lock_guard<std::mutex> hold(mu_);
    got_.push_back({message, left, false, false, object});
    cv_.notify_all();
  }
  void onReceivedWithFlags(const std::shared_ptr<KSMessage>&, int, const std::shared_ptr<void>&,
                           bool offline, bool hasPackage) override {
    std::lock_guard<std::mutex> hold(mu_);
    got_.back().offline = offline;
    got_.back().hasPackage = hasPackage;
    ++flagged_;
  }
  void onMessageRecalled(int64_t messageId) override {
    std::lock_guard<std::mutex> hold(mu_);
    recalled_.push_back(messageId);
    cv_.notify_all();
  }
  bool WaitCount(size_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, client_test::kRealWait, [&] { return got_.size() >= n; });
  }
  bool WaitRecalled(size_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, client_test::kRealWait, [&] { return recalled_.size() >= n; });
  }
  std::vector<Got> got() {
    std::lock_guard<std::mutex> hold(mu_);
    return got_;
  }
  std::vector<int64_t> recalled() {
    std::lock_guard<std::mutex> hold(mu_);
    return recalled_;
  }
  size_t flagged() {
    std::lock_guard<std::mutex> hold(mu_);
    return flagged_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Got> got_;
  std::vector<int64_t> recalled_;
  size_t flagged_ = 0;
};

struct SendOutcome {
  bool ok = false;
  int code = 0;
  int64_t id = 0;
};

class MessagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::RunLoop::main().bind_to_current_thread();
    testkit::PrepareTestEngines(clock_);
    KSIMClientOptions options;
    options.navigation = navigation_;
    options.defaults = &defaults_;
    options.extensions = &extensions_;
    options.monitorReachability = false;
    client_ = std::make_unique<KSIMClient>(options);
    clock_.advance(std::chrono::seconds(10));
    client_->initWithAppKey("app-key");
    client_->setReceiveMessageDelegate(inbox_, object_);
    peer_ = KeshCloud::CClient::Create();
    peer_->Init("app-key", "Velmora", "device-peer", peer_root_.path().c_str());
  }

  void TearDown() override {
    EXPECT_TRUE(testkit::EndTestEngines(&peer_));
    client_->receiveQueue().sync([] {});
    client_.reset();
    base::RunLoop::main().discard_all();
  }

  // Signs the client in as `user` (signing out whoever was in before).
  void SignIn(const std::string& token, const std::string& user) {
    if (signed_in_) {
      client_->logout();
      base::RunLoop::main().run_pending();
    }
    clock_.advance(std::chrono::seconds(10));
    KSNaviData data;
    data.cmpServer = "127.0.0.1:" + std::to_string(server_.port());
    data.userId = user;
    navigation_->setNaviData(data);
    std::promise<std::string> connected;
    auto future = connected.get_future();
    client_->connectWithToken(
        token, [&](const std::string& id) { connected.set_value(id); },
        [&](int code) { connected.set_value("error " + std::to_string(code)); },
        [&] { connected.set_value("token incorrect"); });
    ASSERT_TRUE(Await(future));
    ASSERT_EQ(future.get(), user);
    signed_in_ = true;
    ASSERT_TRUE(testkit::PollUntil([] { return KeshCloud::CClient::GetInstance().IsSyncFinished(); }));
  }

  void SignInPeer(const std::string& token, const std::string& user) {
    peer_->Disconnect(0);
    clock_.advance(std::chrono::seconds(10));
    peer_->SetMessageListener(&peer_messages_);
    const KeshCloud::collectionEntry entry = testkit::LocalServer(server_.port());
    testkit::ConnectRecorder& listener = connects_.emplace_back();
    peer_->Connect(token, &entry, 1, user, &listener, "2.9.1", KeshCloud::CConnectOptions{});
    ASSERT_TRUE(listener.WaitAck());
    ASSERT_EQ(listener.acks[0].code, KeshCloud::kCodeOk);
    ASSERT_TRUE(testkit::PollUntil([&] { return peer_->IsSyncFinished(); }));
  }

  // The peer sends one message and waits for the server's answer; the uid.
  std::string PeerSends(const std::string& to, const std::string& object_name,
                        const std::string& content, int32_t flags = 3) {
    auto& sent = sends_.emplace_back(std::make_unique<testkit::SendRecorder>());
    auto* command = new KeshCloud::CMessageCommand(to, 1, 3, object_name, content, nullptr,
                                                   nullptr, 0, flags, nullptr, 0, 0, sent.get());
    command->Attach(peer_.get());
    command->Send();
    EXPECT_TRUE(sent->WaitResult());
    EXPECT_EQ(sent->results[0].code, KeshCloud::kCodeOk);
    return sent->results[0].uid;
  }

  // Sends through the client and waits for the blocks (which run on the main loop).
  SendOutcome ClientSends(const std::string& to, std::shared_ptr<KSMessageContent> content,
                          std::shared_ptr<KSMessage>* record = nullptr) {
    std::promise<SendOutcome> done;
    auto future = done.get_future();
    auto message = client_->sendMessage(
        1, to, std::move(content), std::nullopt,
        [&](int64_t id) { done.set_value({true, 0, id}); },
        [&](int code, int64_t id) { done.set_value({false, code, id}); });
    if (record) *record = message;
    EXPECT_TRUE(Await(future));
    return future.get();
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir home_;
  base::TempDir peer_root_;
  base::ScopedContainerRoot root_{home_.path()};
  base::UserDefaults defaults_{home_.path() / "defaults.json"};
  std::shared_ptr<KSMemoryNavigation> navigation_ = std::make_shared<KSMemoryNavigation>();
  KeshIMLibExtensionManager extensions_{"", nullptr};
  testkit::RoutingServer server_{kmtp::Key(testkit::kTestKey0),
                                 {{"tok-a", "alice"}, {"tok-b", "bob"}, {"tok-c", "carol"}},
                                 100};
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::shared_ptr<void> object_ = std::make_shared<int>(7);
  // Outlive both engines (ended in TearDown).
  std::deque<testkit::ConnectRecorder> connects_;
  std::vector<std::unique_ptr<testkit::SendRecorder>> sends_;
  testkit::MessageRecorder peer_messages_;
  std::unique_ptr<KeshCloud::CClient> peer_;
  std::unique_ptr<KSIMClient> client_;
  bool signed_in_ = false;
};

TEST_F(MessagingTest, TextFromThePeerReachesTheDelegateOnceAndCountsAsUnread) {
  SignIn("tok-b", "bob");
  SignInPeer("tok-a", "alice");
  const std::string uid = PeerSends("bob", "KS:TxtMsg", R"({"content":"hello bob"})");

  ASSERT_TRUE(inbox_->WaitCount(1));
  client_->receiveQueue().sync([] {});
  const auto got = inbox_->got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].left, 0);
  EXPECT_EQ(got[0].object, object_);
  EXPECT_EQ(inbox_->flagged(), 1u);
  const auto& message = got[0].message;
  EXPECT_EQ(message->senderUserId, "alice");
  EXPECT_EQ(message->targetId, "alice");
  EXPECT_EQ(message->messageDirection, KSMessage::kDirectionReceive);
  EXPECT_EQ(message->messageUId, uid);
  EXPECT_GT(message->messageId, 0);
  auto text = std::dynamic_pointer_cast<KSTextMessage>(message->content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "hello bob");

  auto list = client_->getConversationList(base::Json::array({1}));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]->targetId, "alice");
  EXPECT_EQ((*list)[0]->unreadMessageCount, 1);
  EXPECT_EQ((*list)[0]->lastestMessageUId, uid);
  EXPECT_EQ((*list)[0]->lastestMessageDirection, KSMessage::kDirectionReceive);
  ASSERT_NE(std::dynamic_pointer_cast<KSTextMessage>((*list)[0]->lastestMessage), nullptr);
  EXPECT_EQ(client_->getTotalUnreadCount(), 1);
  EXPECT_EQ(client_->getUnreadCount(1, std::string("alice")), 1);
  EXPECT_EQ(client_->getUnreadCount(base::Json::array({1, 3})), 1);

  EXPECT_TRUE(client_->clearMessagesUnreadStatus(1, "alice"));
  EXPECT_EQ(client_->getTotalUnreadCount(), 0);
  EXPECT_EQ(client_->getUnreadCount(1, std::string("alice")), 0);
  // Chat rooms keep no unread state; an empty id is still a yes for them.
  EXPECT_TRUE(client_->clearMessagesUnreadStatus(4, ""));
  EXPECT_FALSE(client_->clearMessagesUnreadStatus(1, ""));
}

TEST_F(MessagingTest, TextToThePeerIsStoredAsSentWithTheServersUidAndNoTextInTheLog) {
  std::mutex lines_mu;
  std::vector<std::string> lines;
  KSFwLog::setConsoleLogLevel(KSLogLevelV);
  KSFwLog::setLogListener([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(lines_mu);
    lines.push_back(line);
  });
  SignIn("tok-a", "alice");
  SignInPeer("tok-b", "bob");
  std::shared_ptr<KSMessage> record;
  const SendOutcome outcome =
      ClientSends("bob", KSTextMessage::messageWithContent("secret words for bob"), &record);
  KSFwLog::setLogListener(nullptr);
  ASSERT_TRUE(outcome.ok) << outcome.code;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(outcome.id, record->messageId);
  EXPECT_GT(record->messageId, 0);
  EXPECT_EQ(record->sentStatus, 30u);
  EXPECT_EQ(record->senderUserId, "alice");
  ASSERT_FALSE(record->messageUId.empty());

  ASSERT_TRUE(peer_messages_.WaitReceived(1));
  const auto uids = peer_messages_.ReceivedUids();
  ASSERT_EQ(uids.size(), 1u);
  EXPECT_EQ(uids[0], record->messageUId);

  auto stored = client_->getMessage(record->messageId);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->sentStatus, 30u);
  EXPECT_EQ(stored->messageUId, record->messageUId);
  EXPECT_EQ(stored->sentTime, record->sentTime);
  auto conversation = client_->getConversation(1, "bob");
  ASSERT_NE(conversation, nullptr);
  EXPECT_EQ(conversation->lastestMessageId, record->messageId);
  EXPECT_EQ(conversation->lastestMessageDirection, KSMessage::kDirectionSend);

  std::lock_guard<std::mutex> hold(lines_mu);
  bool named = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("secret words"), std::string::npos) << line;
    if (line.find("SendMessage before") != std::string::npos &&
        line.find("KS:TxtMsg") != std::string::npos) {
      named = true;
    }
  }
  EXPECT_TRUE(named) << "the send line names the object";
}

TEST_F(MessagingTest, AThousandOfflineMessagesArriveInOrderWithTheirLeftCounts) {
  constexpr int kMessages = 1000;
  SignInPeer("tok-a", "alice");
  for (int i = 0; i < kMessages; ++i) {
    auto& sent = sends_.emplace_back(std::make_unique<testkit::SendRecorder>());
    auto* command = new KeshCloud::CMessageCommand("bob", 1, 3, "KS:TxtMsg", Text(i), nullptr,
                                                   nullptr, 0, 3, nullptr, 0, 0, sent.get());
    command->Attach(peer_.get());
    command->Send();
  }
  for (auto& s : sends_) ASSERT_TRUE(s->WaitResult());
  SignIn("tok-b", "bob");
  ASSERT_TRUE(inbox_->WaitCount(kMessages));
  client_->receiveQueue().sync([] {});
  const auto got = inbox_->got();
  ASSERT_EQ(got.size(), static_cast<size_t>(kMessages));
  // Batches of the server's size: each counts down to 0; later batches are announced.
  for (int i = 0; i < kMessages; ++i) {
    SCOPED_TRACE(i);
    auto text = std::dynamic_pointer_cast<KSTextMessage>(got[i].message->content);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->content, "m" + std::to_string(i));
    EXPECT_EQ(got[i].left, 99 - i % 100);
    EXPECT_TRUE(got[i].offline);
  }
  EXPECT_TRUE(got.front().hasPackage);
  EXPECT_FALSE(got.back().hasPackage);
  EXPECT_EQ(client_->getUnreadCount(1, std::string("alice")), kMessages);
}

TEST_F(MessagingTest, DraftsCreateMoveAndClearConversations) {
  SignIn("tok-b", "bob");
  // An empty draft for an unknown conversation stores nothing.
  EXPECT_TRUE(client_->saveTextMessageDraft(1, "dora", std::nullopt));
  EXPECT_EQ(client_->getConversation(1, "dora"), nullptr);
  EXPECT_FALSE(client_->getTextMessageDraft(1, "dora"));

  auto old = client_->insertIncomingMessage(1, "erin", "erin", 1,
                                            KSTextMessage::messageWithContent("old"),
                                            1600000000000, std::nullopt);
  ASSERT_NE(old, nullptr);
  clock_.advance(std::chrono::seconds(1));
  auto fresh = client_->insertIncomingMessage(1, "fred", "fred", 1,
                                              KSTextMessage::messageWithContent("new"),
                                              clock_.now_ms(), std::nullopt);
  ASSERT_NE(fresh, nullptr);
  auto order = [&] {
    std::vector<std::string> ids;
    auto list = client_->getConversationList(base::Json::array({1}));
    for (const auto& c : *list) {
      ids.push_back(c->targetId);
    }
    return ids;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"fred", "erin"}));
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(client_->saveTextMessageDraft(1, "erin", "see you at eight"));
  EXPECT_EQ(client_->getTextMessageDraft(1, "erin"), "see you at eight");
  EXPECT_EQ(order(), (std::vector<std::string>{"erin", "fred"}));
  EXPECT_EQ(client_->getConversation(1, "erin")->draft, "see you at eight");

  // A draft alone creates its conversation.
  ASSERT_TRUE(client_->saveTextMessageDraft(1, "gina", "hi"));
  auto gina = client_->getConversation(1, "gina");
  ASSERT_NE(gina, nullptr);
  EXPECT_EQ(gina->lastestMessageId, -1);
  EXPECT_EQ(gina->lastestMessageDirection, KSMessage::kDirectionSend);

  ASSERT_TRUE(client_->clearTextMessageDraft(1, "erin"));
  EXPECT_FALSE(client_->getTextMessageDraft(1, "erin"));
  // Bad keys are refused without the store.
  EXPECT_FALSE(client_->saveTextMessageDraft(13, "erin", "x"));
  EXPECT_FALSE(client_->saveTextMessageDraft(1, "", "x"));
  EXPECT_FALSE(client_->getTextMessageDraft(0, "erin"));
}

TEST_F(MessagingTest, TypeListsAreCheckedAndAListOfOnlyInvalidTypesSelectsNothing) {
  SignIn("tok-b", "bob");
  ASSERT_NE(client_->insertIncomingMessage(1, "erin", "erin", 0,
                                           KSTextMessage::messageWithContent("one"), 0),
            nullptr);
  ASSERT_TRUE(client_->setConversationToTop(1, "hugo", true));
  EXPECT_TRUE(client_->setConversationToTop(1, "ivan", false));
  EXPECT_EQ(client_->getConversation(1, "ivan"), nullptr);

  EXPECT_FALSE(client_->getConversationList(std::nullopt));
  EXPECT_FALSE(client_->getConversationList(base::Json::array()));
  EXPECT_FALSE(client_->getConversationList(base::Json::array({1, "two"})));
  EXPECT_FALSE(client_->getConversationList(base::Json::array({1}), 0, 0));
  EXPECT_EQ(client_->getConversationList(base::Json::array({1}))->size(), 2u);
  EXPECT_EQ(client_->getConversationList(base::Json::array({1}), 1, 0)->size(), 1u);
  auto top = client_->getTopConversationList(base::Json::array({1}));
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)[0]->targetId, "hugo");
  EXPECT_EQ(client_->getUnreadCount(base::Json::array({1})), 1);

  const base::Json invalid = base::Json::array({0, 100, 200});
  EXPECT_TRUE(client_->getConversationList(invalid)->empty());
  EXPECT_TRUE(client_->getConversationList(invalid, 10, 0)->empty());
  EXPECT_TRUE(client_->getTopConversationList(invalid)->empty());
  EXPECT_EQ(client_->getUnreadCount(invalid), 0);
  EXPECT_EQ(client_->getUnreadMentionedCount(invalid), 0);
  EXPECT_FALSE(client_->clearConversations(invalid));
  EXPECT_EQ(client_->getConversationList(base::Json::array({1}))->size(), 2u);

  EXPECT_TRUE(client_->removeConversation(1, "erin"));
  EXPECT_EQ(client_->getConversation(1, "erin"), nullptr);
  EXPECT_EQ(client_->getTotalUnreadCount(), 0);  // its received message became read
  EXPECT_EQ(client_->getLatestMessages(1, "erin", 5)->size(), 1u);  // and stays stored
  EXPECT_TRUE(client_->clearConversations(base::Json::array({1})));
  EXPECT_TRUE(client_->getConversationList(base::Json::array({1}))->empty());
}

TEST_F(MessagingTest, PagingFiveHundredMessagesSharingMillisecondsLosesAndRepeatsNone) {
  SignIn("tok-b", "bob");
  constexpr int kMessages = 500;
  const int64_t base_time = 1700000000000;
  std::set<int64_t> stored;
  for (int i = 0; i < kMessages; ++i) {
    auto message = client_->insertIncomingMessage(
        1, "alice", "alice", 1, KSTextMessage::messageWithContent("p" + std::to_string(i)),
        base_time + i / 7, "UID-P" + std::to_string(i));
    ASSERT_NE(message, nullptr);
    ASSERT_GT(message->messageId, 0);
    stored.insert(message->messageId);
  }
  std::vector<int64_t> seen;
  int64_t cursor = -1;
  for (int page = 0; page < 40; ++page) {
    auto messages = client_->getHistoryMessages(1, "alice", cursor, 30);
    ASSERT_TRUE(messages);
    if (messages->empty()) break;
    for (const auto& m : *messages) seen.push_back(m->messageId);
    cursor = messages->back()->messageId;
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()), stored);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i], seen[i - 1]);

  // Newer pages from the oldest: the same set in the other order.
  std::vector<int64_t> forward;
  cursor = 0;
  for (int page = 0; page < 40; ++page) {
    auto messages = client_->getHistoryMessages(1, "alice", std::optional<std::string>(), cursor, false, 30);
    ASSERT_TRUE(messages);
    if (messages->empty()) break;
    for (const auto& m : *messages) forward.push_back(m->messageId);
    cursor = messages->back()->messageId;
  }
  EXPECT_EQ(forward, std::vector<int64_t>(seen.rbegin(), seen.rend()));

  // A cursor deleted since the last page does not start over at the newest page.
  auto first = client_->getHistoryMessages(1, "alice", -1, 30);
  const int64_t gone = first->back()->messageId;
  ASSERT_TRUE(client_->deleteMessages(base::Json::array({gone})));
  auto after_gone = client_->getHistoryMessages(1, "alice", gone, 30);
  ASSERT_TRUE(after_gone);
  EXPECT_TRUE(after_gone->empty());

  // Argument checks.
  EXPECT_FALSE(client_->getHistoryMessages(1, "alice", -2, 30));
  EXPECT_FALSE(client_->getHistoryMessages(1, "alice", -1, 0));
  EXPECT_FALSE(client_->getHistoryMessages(1, "", -1, 10));
  EXPECT_TRUE(client_->getHistoryMessages(1, "alice", std::optional<std::string>(), -1, false, 10)->empty());
  EXPECT_FALSE(client_->deleteMessages(base::Json::array({1, "x"})));
  EXPECT_FALSE(client_->getHistoryMessages(1, "alice", base_time, 0, 0));
  auto around = client_->getHistoryMessages(1, "alice", base_time + 30, 2, 2);
  ASSERT_TRUE(around);
  EXPECT_EQ(around->size(), 5u);
}

TEST_F(MessagingTest, MessageStateChangesAndClearingPostItsNotice) {
  SignIn("tok-b", "bob");
  auto message = client_->insertIncomingMessage(1, "alice", "alice", 0,
                                                KSTextMessage::messageWithContent("state"), 0);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(client_->getUnreadCount(1, std::string("alice")), 1);
  EXPECT_TRUE(client_->setMessageReceivedStatus(message->messageId, 1));
  EXPECT_EQ(client_->getUnreadCount(1, std::string("alice")), 0);
  EXPECT_TRUE(client_->setMessageExtra(message->messageId, "pinned"));
  EXPECT_FALSE(client_->setMessageExtra(message->messageId, ""));
  EXPECT_EQ(client_->getMessage(message->messageId)->extra, "pinned");
  EXPECT_FALSE(client_->setMessageSentStatus(message->messageId, 0));
  EXPECT_FALSE(client_->setMessageSentStatus(message->messageId, 71));
  EXPECT_TRUE(client_->setMessageSentStatus(message->messageId, 50));
  EXPECT_EQ(client_->getMessage(message->messageId)->sentStatus, 50u);

  std::vector<base::Json> notices;
  base::NotificationCenter::shared().add_observer(
      this, "KNotificationclearTheConversationMessages",
      [&](const base::Notification& n) { notices.push_back(n.user_info); });
  EXPECT_FALSE(client_->clearMessages(1, ""));
  EXPECT_TRUE(client_->clearMessages(1, "alice"));
  base::NotificationCenter::shared().remove_all(this);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["targetId"], "alice");
  EXPECT_EQ(notices[0]["conversationType"], 1);
  EXPECT_TRUE(client_->getLatestMessages(1, "alice", 10)->empty());
}

TEST_F(MessagingTest, ARecallFromAThirdMemberChangesNothingAndTheSendersRecallApplies) {
  SignIn("tok-b", "bob");
  SignInPeer("tok-a", "alice");
  const std::string uid = PeerSends("bob", "KS:TxtMsg", R"({"content":"keep me"})");
  ASSERT_TRUE(inbox_->WaitCount(1));
  const int64_t id = inbox_->got()[0].message->messageId;

  KSRecallCommandMessage recall;
  recall.messageUId = uid;
  recall.conversationType = 1;
  recall.targetId = "bob";
  recall.sentTime = inbox_->got()[0].message->sentTime;
  const std::string command = recall.encode().value_or("");
  ASSERT_FALSE(command.empty());

  SignInPeer("tok-c", "carol");
  PeerSends("bob", "KS:RcCmd", command, 0);
  // A plain text after it, so the recall has surely been through the chain.
  PeerSends("bob", "KS:TxtMsg", R"({"content":"marker"})");
  ASSERT_TRUE(inbox_->WaitCount(2));
  client_->receiveQueue().sync([] {});
  EXPECT_TRUE(inbox_->recalled().empty());
  auto kept = client_->getMessage(id);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(std::dynamic_pointer_cast<KSTextMessage>(kept->content), nullptr);
  for (const auto& got : inbox_->got()) EXPECT_NE(got.message->objectName, "KS:RcCmd");

  SignInPeer("tok-a", "alice");
  PeerSends("bob", "KS:RcCmd", command, 0);
  ASSERT_TRUE(inbox_->WaitRecalled(1));
  EXPECT_EQ(inbox_->recalled()[0], id);
  auto recalled = client_->getMessage(id);
  ASSERT_NE(recalled, nullptr);
  auto notice = std::dynamic_pointer_cast<KSRecallNotificationMessage>(recalled->content);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->operatorId, "alice");
  EXPECT_EQ(notice->originalObjectName, "KS:TxtMsg");
  EXPECT_EQ(inbox_->got().size(), 2u);  // no recall command reached the delegate
}

TEST_F(MessagingTest, TooLargeContentIsAnswered30016AndArgumentsAreChecked) {
  SignIn("tok-a", "alice");
  std::shared_ptr<KSMessage> record;
  const SendOutcome big =
      ClientSends("bob", KSTextMessage::messageWithContent(std::string(140000, 'x')), &record);
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.code, KeshCloud::kCodeContentTooLarge);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(big.id, record->messageId);
  EXPECT_EQ(record->sentStatus, 20u);

  struct Case {
    const char* name;
    uint64_t type;
    std::string target;
    bool content;
  };
  const Case cases[] = {{"system conversation", 6, "bob", true},
                        {"no target", 1, "", true},
                        {"no content", 1, "bob", false},
                        {"type 13", 13, "bob", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = 0;
    int64_t id = -1;
    auto message = client_->sendMessage(
        c.type, c.target, c.content ? KSTextMessage::messageWithContent("x") : nullptr,
        std::nullopt, [](int64_t) { ADD_FAILURE(); },
        [&](int e, int64_t m) {
          code = e;
          id = m;
        });
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(code, 33003);
    EXPECT_EQ(id, 0);
  }
  int code = 0;
  EXPECT_EQ(client_->sendDirectionalMessage(3, "group", {}, KSTextMessage::messageWithContent("x"),
                                            std::nullopt, std::nullopt, nullptr,
                                            [&](int e, int64_t) { code = e; }),
            nullptr);
  EXPECT_EQ(code, 33003);
  EXPECT_EQ(client_->insertOutgoingMessage(1, "bob", 71, KSTextMessage::messageWithContent("x")),
            nullptr);
  EXPECT_EQ(client_->insertIncomingMessage(1, "bob", "", 0, KSTextMessage::messageWithContent("x")),
            nullptr);
  // A uid already stored is refused by the store.
  ASSERT_GT(client_->insertIncomingMessage(1, "bob", "bob", 0,
                                           KSTextMessage::messageWithContent("a"), 0, "UID-DUP")
                ->messageId,
            0);
  EXPECT_EQ(client_->insertIncomingMessage(1, "bob", "bob", 0,
                                           KSTextMessage::messageWithContent("b"), 0, "UID-DUP")
                ->messageId,
            -1);
}

// The engine stores an accepted answer (21502) as sent: the caller hears success, not failure.
TEST_F(MessagingTest, AnAcceptedAnswerIsASuccessForBothSendListeners) {
  auto message = std::make_shared<KSMessage>();
  message->messageId = 42;
  message->sentStatus = 10;
  std::vector<std::string> heard;
  auto* listener = new KSSendMessageListener(
      *client_, message, [&](int64_t id) { heard.push_back("sent " + std::to_string(id)); },
      [&](int code, int64_t) { heard.push_back("failed " + std::to_string(code)); }, nullptr);
  listener->OnComplete(KeshCloud::kCodeAnswerAccepted, "UID-21502", 1700000000123);
  auto* ex = new KSSendMessageExListener(
      *client_, message,
      [&](std::shared_ptr<KSMessage>) { heard.push_back("ex sent"); },
      [&](int code, std::shared_ptr<KSMessage>) { heard.push_back("ex failed " + std::to_string(code)); });
  ex->OnComplete(KeshCloud::kCodeAnswerAccepted, "UID-21502", 1700000000123);
  base::RunLoop::main().run_pending();
  EXPECT_EQ(heard, (std::vector<std::string>{"sent 42", "ex sent"}));
  EXPECT_EQ(message->sentStatus, 30u);
  EXPECT_EQ(message->messageUId, "UID-21502");
}

}  // namespace
