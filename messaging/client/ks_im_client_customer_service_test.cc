// Customer service between a member's client on a real engine and the routing server playing the
// service account, on the manual clock: a session from handshake to evaluation and end, the
// answers to a mode change by service type, leave-message, a server clock far from the device's,
// and bad arguments.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/members_test_util.h"
#include "messaging/infra/fw_log.h"
#include "messaging/model/cs_messages.h"
#include "messaging/model/notification_messages.h"
#include "messaging/model/text_message.h"
#include "platform/base/json.h"

namespace {

using client_test::LogLines;

using base::Json;
using client_test::Inbox;
using testkit::RoutingServer;

// Runs customer-service sessions of a signed-in client against the fixture's routing server and
// checks three records: the session's blocks in a Calls, the receive delegate's messages in an
// Inbox, and the signals the server kept for the visit. Each test registers its services, signs in
// alice, calls Start and then takes turns between an action and a wait. Blocks run on the main
// loop, so their effects are awaited with PumpUntil, while deliveries are awaited through the
// inbox. Checks that something did not happen mostly follow a Marker, which proves that earlier
// signals have been handled.
constexpr uint32_t kCustomerService = 5;

// What the session's blocks were called with, in order (they run on the main loop).
struct Calls {
  // The vector holds shared pointers, so a reference to a config stays good when another config is
  // added.
  std::vector<std::shared_ptr<KSCustomerServiceConfig>> configs;
  // Code and text of each failure: bad arguments give 33003, a handshake refused by the service
  // gives 0 with the service's text or a default one.
  std::vector<std::pair<int, std::string>> errors;
  // Each report adds an entry, even when the mode repeats, so tests use the size to wait for the
  // next report.
  std::vector<uint32_t> modes;
  std::vector<std::string> pulls;
  std::vector<std::vector<KSCustomerServiceGroupItem>> groups;
  std::vector<std::string> quits;
};

// Adds to the members fixture one way to start a recorded session, filters over the inbox, and two
// fences: Marker for signals travelling to the client and Settle for answers still owed to it. The
// blocks given to Start point into the caller's Calls, so the Calls has to be declared where it
// outlives every later turn of the main loop.
class CustomerServiceTest : public client_test::MembersTest {
 protected:
  // Starts a session whose blocks record into `calls`.
  void Start(KSIMClient& client, const std::string& id, Calls& calls,
             std::shared_ptr<KSCustomerServiceInfo> info) {
    // The lambdas hold `calls` by reference and are used long after Start returns, for example
    // when the mode changes again or the session ends.
    client.startCustomerService(
        id, std::move(info), [&](auto config) { calls.configs.push_back(config); },
        [&](int code, const std::string& text) { calls.errors.emplace_back(code, text); },
        [&](uint32_t mode) { calls.modes.push_back(mode); },
        [&](const std::string& dialog) { calls.pulls.push_back(dialog); },
        [&](const auto& groups) { calls.groups.push_back(groups); },
        [&](const std::string& text) { calls.quits.push_back(text); });
  }
  // Builds a new object on each call. The first test searches the log for pieces of the phone,
  // e-mail and address set here, so a change to these values needs the same change in its list, or
  // that check passes without testing anything.
  static std::shared_ptr<KSCustomerServiceInfo> Profile() {
    auto info = std::make_shared<KSCustomerServiceInfo>();
    info->userId = "alice";
    info->nickName = "Alice";
    info->mobileNo = "+33 6 98 76 54 32";
    info->email = "alice.private@example.org";
    info->address = "12 Rue des Lilas, Lyon";
    info->page = "help";
    return info;
  }
  // The messages of the service conversation that reached the receive delegate.
  static std::vector<std::shared_ptr<KSMessage>> Delivered(Inbox& inbox, const std::string& id) {
    // An inbox gathers what arrives for the user in all conversations, so both the type and the
    // target id are compared; the order of arrival is kept.
    std::vector<std::shared_ptr<KSMessage>> found;
    for (const auto& got : inbox.got()) {
      if (got.message->conversationType == kCustomerService && got.message->targetId == id) {
        found.push_back(got.message);
      }
    }
    return found;
  }
  // Waits for deliveries until `done` holds for those of the conversation (or the wait ends).
  static bool WaitDelivered(
      Inbox& inbox, const std::string& id,
      const std::function<bool(const std::vector<std::shared_ptr<KSMessage>>&)>& done) {
    // The count is taken before the predicate looks at the messages. If two are there and a third
    // lands during the check, WaitCount(3) is already satisfied and the loop looks again, so no
    // arrival is slept through.
    for (size_t seen = inbox.got().size();; seen = inbox.got().size()) {
      if (done(Delivered(inbox, id))) return true;
      if (!inbox.WaitCount(seen + 1)) return false;
    }
  }
  // Compares the wire name of the message type, not its content, so it also finds types a test has
  // no cast for.
  static bool Has(const std::vector<std::shared_ptr<KSMessage>>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& m) { return m->objectName == name; });
  }
  // A plain text from the service, and the wait until the delegate has it: every signal the
  // service sent before it has been through the receive chain by then.
  void Marker(const std::string& id, const std::string& visitor, const std::string& text) {
    Inbox& inbox = InboxOf(visitor);
    // Taken before sending, so the search below starts behind the older messages and an earlier
    // text with the same words cannot pass for this marker.
    const size_t before = inbox.got().size();
    server_.SendCustomerServiceSignal(id, visitor, KSTextMessage::kObjectName,
                                      Json({{"content", text}}).dump());
    // Other messages may arrive ahead of the marker, so each round waits for at least one more
    // than were last seen and then searches everything after `before`.
    for (size_t seen = before;;) {
      ASSERT_TRUE(inbox.WaitCount(seen + 1)) << text;
      const auto got = inbox.got();
      const bool arrived = std::any_of(got.begin() + before, got.end(), [&](const auto& g) {
        auto content = std::dynamic_pointer_cast<KSTextMessage>(g.message->content);
        return content && content->content == text;
      });
      if (arrived) break;
      // Takes the full size rather than adding one, since several messages can arrive in a round:
      // with 2 seen and 5 now present, the next wait is for the sixth.
      seen = got.size();
    }
    // The delegate having the marker does not mean the session's blocks have run. Draining the
    // main loop here lets callers check counts in Calls straight after Marker.
    base::RunLoop::main().run_pending();
  }
  // Signals sent without blocks have their answers still on the way when a test ends; one with
  // blocks, answered after them, lets them all finish first.
  void Settle(KSIMClient& client, const std::string& id) {
    // Both outcomes set the flag, because what matters is that an answer came back, not whether
    // the service accepted the form.
    bool done = false;
    client.leaveMessageCustomerService(id, Json({{"note", "end of test"}}), [&] { done = true; },
                                       [&] { done = true; });
    EXPECT_TRUE(PumpUntil([&] { return done; }));
  }
  // The pointer to member picks the list of the visit to read, so evaluations, suspensions and
  // left messages share one helper. Entries are parsed so that tests compare JSON values instead
  // of exact text.
  std::optional<Json> Signal(const std::string& id, const std::string& visitor,
                             std::vector<std::string> RoutingServer::CustomerServiceVisit::*list,
                             size_t index) {
    auto visit = server_.CustomerServiceVisitOf(id, visitor);
    // A missing visit and a list that is too short give the same empty result; index 0 needs at
    // least one entry.
    if (!visit || ((*visit).*list).size() <= index) return std::nullopt;
    return base::parse_json(((*visit).*list)[index]);
  }
};

// One long session whose steps depend on each other: the mode reports add up to robot, human,
// robot, human, and the signals the server waits for are counted from the start. A step added in
// the middle shifts the later sizes and signal counts.
TEST_F(CustomerServiceTest, SessionFromHandshakeToEvaluationAndEndKeepsPersonalDataOutOfTheLog) {
  RoutingServer::CustomerService service;
  service.id = "kefu-help";
  service.service_type = 3;
  service.robot_name = "Vel";
  service.robot_icon = "https://cdn.example/vel.png";
  service.robot_welcome = "Hi, I am Vel. How can I help?";
  service.report_resolve_status = 1;
  // Leads to the suspension signal that is checked after the service ends the session.
  service.suspend_when_quit = true;
  server_.AddCustomerService(service);
  KSIMClient& alice = SignIn("alice");
  Inbox& inbox = InboxOf("alice");
  // Created before Start, so that the lines logged during the handshake are searched as well.
  LogLines log;
  Calls calls;

  Start(alice, "kefu-help", calls, Profile());
  // Config and mode come through separate blocks, and the checks below read both, so waiting for
  // only one could read the other too early.
  ASSERT_TRUE(PumpUntil([&] { return !calls.configs.empty() && !calls.modes.empty(); }));
  EXPECT_EQ(alice.kefuId(), "kefu-help");
  EXPECT_GT(alice.handShakeMessageSendTime(), 0);
  const KSCustomerServiceConfig& config = *calls.configs[0];
  EXPECT_EQ(config.companyName, "Velmora Support");
  EXPECT_EQ(config.reportResolveStatus, 1);
  ASSERT_EQ(config.humanEvaluateItems.size(), 3u);
  EXPECT_EQ(config.humanEvaluateItems[0].describe, "Very helpful");
  ASSERT_EQ(config.leaveMessageNativeInfo.size(), 2u);
  EXPECT_TRUE(config.leaveMessageNativeInfo[0]->required);
  EXPECT_FALSE(config.companyUrl.has_value());
  EXPECT_EQ(calls.modes, std::vector<uint32_t>{KSCSModeRobotFirst});
  EXPECT_EQ(alice.currentCSModeType(), KSCSModeRobotFirst);

  // The service got exactly the profile.
  auto visit = server_.CustomerServiceVisitOf("kefu-help", "alice");
  ASSERT_TRUE(visit);
  EXPECT_EQ(base::parse_json(visit->profile), base::parse_json(Profile()->encode()));
  // Kept for the rest of the test: the evaluation and the suspension both have to carry this
  // session id.
  const std::string sid = visit->session_id;
  auto session = alice.customerServiceSession("kefu-help");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->cid, sid);
  EXPECT_EQ(session->uid, "visitor-alice");
  EXPECT_EQ(session->pid, "kefu-help");
  EXPECT_EQ(session->type, 3);
  // The service's numeric status 1 shows up as a number in the config but as true in the session.
  EXPECT_TRUE(session->reportResolveStatus);
  EXPECT_FALSE(session->isQuited);

  // The robot's greeting is stored as a read text from the robot and shown.
  ASSERT_TRUE(inbox.WaitCount(1));
  auto welcome = inbox.got()[0].message;
  auto text = std::dynamic_pointer_cast<KSTextMessage>(welcome->content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, service.robot_welcome);
  ASSERT_NE(text->senderUserInfo, nullptr);
  EXPECT_EQ(text->senderUserInfo->storedName(), "Vel");
  EXPECT_EQ(text->senderUserInfo->userId, "kefu-help");
  EXPECT_EQ(text->senderUserInfo->portraitUri, service.robot_icon);
  // A positive id means the greeting has a row in the store, which getMessage then finds; the
  // closing notice further down has id 0 instead.
  EXPECT_GT(welcome->messageId, 0);
  EXPECT_EQ(welcome->receivedStatus, 1u);
  EXPECT_NE(alice.getMessage(welcome->messageId), nullptr);
  // The handshake's answer is used up by the client, and only the greeting made from it is shown
  // to the delegate.
  EXPECT_FALSE(Has(Delivered(inbox, "kefu-help"), KSCSHandShakeResponseMessage::kObjectName));

  // No groups: asking for an agent sends the mode change, which an agent takes.
  alice.switchToHumanMode("kefu-help");
  ASSERT_TRUE(PumpUntil([&] { return calls.modes.size() == 2; }));
  EXPECT_EQ(calls.modes.back(), KSCSModeHuman);
  // One call to switch sends exactly one request. The groups test reads the same list to see which
  // group was asked for.
  EXPECT_EQ(server_.CustomerServiceVisitOf("kefu-help", "alice")->change_requests,
            std::vector<std::string>{""});

  // Updates move the mode; the robot serving a robot-first session is mode 3.
  server_.UpdateCustomerService("kefu-help", "alice", 1);
  ASSERT_TRUE(PumpUntil([&] { return calls.modes.size() == 3; }));
  EXPECT_EQ(calls.modes.back(), KSCSModeRobotFirst);
  server_.UpdateCustomerService("kefu-help", "alice", 2);
  ASSERT_TRUE(PumpUntil([&] { return calls.modes.size() == 4; }));
  EXPECT_EQ(calls.modes.back(), KSCSModeHuman);

  // The service asks for an evaluation: the block hears it and the delegate gets it too.
  server_.AskCustomerServiceEvaluation("kefu-help", "alice", "dialog-17");
  ASSERT_TRUE(PumpUntil([&] { return !calls.pulls.empty(); }));
  EXPECT_EQ(calls.pulls, std::vector<std::string>{"dialog-17"});
  // The block and the delegate are reached separately, so the pull having run the block does not
  // yet prove the delivery; the marker does.
  Marker("kefu-help", "alice", "after the request");
  EXPECT_TRUE(Has(Delivered(inbox, "kefu-help"), KSCSPullEvaluateMessage::kObjectName));

  // The full evaluation in mode 2; its extras cannot pass for another visitor or session.
  alice.evaluateCustomerService("kefu-help", std::nullopt, 5, std::string("quick and kind"), 1u,
                                std::string("patient-agent"),
                                Json({{"uid", "mallory"}, {"sid", "other"}, {"type", "0"},
                                      {"channel", "app"}}));
  // The evaluation has no completion block, so the test waits on the server. The handshake, the
  // mode change and this evaluation make three signals.
  ASSERT_TRUE(server_.WaitForCustomerServiceSignals(3));
  auto evaluation = Signal("kefu-help", "alice",
                           &RoutingServer::CustomerServiceVisit::evaluations, 0);
  ASSERT_TRUE(evaluation);
  // The caller's uid, sid and type are replaced by the session's own values, so "mallory", "other"
  // and "0" are gone, while "channel" collides with nothing and passes through. The type is the
  // string "1", whereas source and isresolve stay numbers.
  EXPECT_EQ(*evaluation, Json({{"uid", "visitor-alice"},
                               {"sid", sid},
                               {"pid", "kefu-help"},
                               {"source", 5},
                               {"suggest", "quick and kind"},
                               {"isresolve", 1},
                               {"type", "1"},
                               {"tag", "patient-agent"},
                               {"channel", "app"}}));

  // An end for another session changes nothing; the session's own ends it with a notice.
  server_.SendCustomerServiceSignal("kefu-help", "alice", KSCSTerminateMessage::kObjectName,
                                    Json({{"code", 0}, {"msg", "not yours"}, {"sid", "x"}}).dump());
  // Sent after the foreign end, so once the quit block has run with this text alone, the foreign
  // one is known to have been handled without effect.
  server_.EndCustomerService("kefu-help", "alice", 0, "Thanks for chatting with us");
  ASSERT_TRUE(PumpUntil([&] { return !calls.quits.empty(); }));
  EXPECT_EQ(calls.quits, std::vector<std::string>{"Thanks for chatting with us"});
  EXPECT_FALSE(alice.kefuId().has_value());
  // Read again after the end, so the checks see the session's present state and not the one
  // fetched after the handshake.
  session = alice.customerServiceSession("kefu-help");
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isQuited);
  // With the block dropped, a late mode update has nothing left to call in this session.
  EXPECT_FALSE(session->modeTypeBlock);
  // The suspension is the fourth signal, following the three counted at the evaluation.
  ASSERT_TRUE(server_.WaitForCustomerServiceSignals(4));
  auto suspension =
      Signal("kefu-help", "alice", &RoutingServer::CustomerServiceVisit::suspensions, 0);
  ASSERT_TRUE(suspension);
  EXPECT_EQ(*suspension, Json({{"uid", "visitor-alice"}, {"sid", sid}, {"pid", "kefu-help"}}));
  Marker("kefu-help", "alice", "after the end");
  std::shared_ptr<KSMessage> notice;
  for (const auto& m : Delivered(inbox, "kefu-help")) {
    if (m->objectName == KSInformationNotificationMessage::kObjectName) notice = m;
  }
  ASSERT_NE(notice, nullptr);
  // The static cast is sound because the loop picked this message by the object name of that very
  // type.
  EXPECT_EQ(std::static_pointer_cast<KSInformationNotificationMessage>(notice->content)->message,
            "Thanks for chatting with us");
  // Id 0 shows that the notice goes to the delegate without being stored, unlike the greeting.
  EXPECT_EQ(notice->messageId, 0);
  EXPECT_EQ(notice->messageDirection, KSMessage::kDirectionReceive);
  // Ending the session reports no further mode; the four are the handshake, the agent and the two
  // updates.
  EXPECT_EQ(calls.modes.size(), 4u);

  // None of the visitor's data, the evaluation or the service's answers reached the log, but
  // the signals themselves are named there.
  for (const char* secret : {"+33 6 98", "alice.private", "Rue des Lilas", "quick and kind",
                             "patient-agent", "Velmora Support", "How can I help",
                             "Very helpful", "not yours"}) {
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // lines that contain the text.
    EXPECT_EQ(log.Containing(secret), std::vector<std::string>{}) << secret;
  }
  // Proves that the log was being captured at all; with no lines recorded, the loop above would
  // pass for nothing.
  EXPECT_FALSE(log.Containing("KS:CsHsR").empty());
  EXPECT_FALSE(log.Containing("KS:CsEva").empty());
  Settle(alice, "kefu-help");
}

// Each row registers a service, starts a session, lets one mode change be answered and compares
// the modes with the row. The same result 2 leads from mode 2 to 3 for type 4, where the robot
// takes over, but from 2 to 0 for type 2. For type 3, result 4 leads from 3 to 2, and result 3
// leaves the mode at 3 and brings a notice.
TEST_F(CustomerServiceTest, ModeChangeAnswersFollowTheServiceType) {
  struct Case {
    const char* id;
    int32_t service_type;
    bool not_auto_change;
    int32_t change_result;
    std::string change_error;
    std::vector<uint32_t> modes;  // after the handshake, then after the answer
    bool robot_takes_over;
    // Null when the row expects no notice; only the blocked row has one.
    const char* notice;
  } cases[] = {
      {"kefu-agents-first", 4, true, 2, "", {2, 3}, true, nullptr},
      {"kefu-agents-only", 2, true, 2, "", {2, 0}, false, nullptr},
      {"kefu-robot-first", 3, false, 4, "", {3, 2}, false, nullptr},
      {"kefu-blocks", 3, false, 3, "", {3}, false, "You have been blocked"},
      {"kefu-refuses", 2, true, 2, "no agent today", {2, 0}, false, nullptr},
  };
  // One client serves all rows and its inbox keeps growing, which is why every lookup filters by
  // the row's service id.
  KSIMClient& alice = SignIn("alice");
  Inbox& inbox = InboxOf("alice");
  // The blocks of every session outlive the loop.
  std::vector<std::unique_ptr<Calls>> all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    RoutingServer::CustomerService service;
    service.id = c.id;
    service.service_type = c.service_type;
    service.not_auto_change = c.not_auto_change;
    service.change_result = c.change_result;
    service.change_error = c.change_error;
    service.robot_welcome = "The robot is here";
    server_.AddCustomerService(service);
    // Each Calls is allocated on its own, so it keeps its address when the vector grows; the
    // blocks of earlier sessions still point at theirs.
    Calls& calls = *all.emplace_back(std::make_unique<Calls>());
    Start(alice, c.id, calls, Profile());
    ASSERT_TRUE(PumpUntil([&] { return !calls.modes.empty(); }));
    // Agents-first and agents-only services with notAutoCha ask for an agent at once.
    if (!c.not_auto_change) alice.switchToHumanMode(c.id);
    // The answer is on its way to the client once the service holds the request.
    ASSERT_TRUE(testkit::PollUntil([&] {
      auto visit = server_.CustomerServiceVisitOf(c.id, "alice");
      return visit && visit->change_requests.size() == 1;
    }));
    Marker(c.id, "alice", std::string("marker ") + c.id);
    // Waits for at least the expected number and then compares the whole list, so a surplus report
    // shows up as a difference instead of a timeout.
    ASSERT_TRUE(PumpUntil([&] { return calls.modes.size() >= c.modes.size(); }));
    EXPECT_EQ(calls.modes, c.modes);
    EXPECT_EQ(alice.currentCSModeType(), c.modes.back());
    // Still one request after the answer, so a refusal or a takeover does not make the client ask
    // again.
    EXPECT_EQ(server_.CustomerServiceVisitOf(c.id, "alice")->change_requests.size(), 1u);
    const auto welcomed = [](const std::vector<std::shared_ptr<KSMessage>>& list) {
      return std::any_of(list.begin(), list.end(), [](const auto& m) {
        auto t = std::dynamic_pointer_cast<KSTextMessage>(m->content);
        return t && t->content == "The robot is here";
      });
    };
    // A robot speaks either from the handshake, for type 3, or after taking over from agents that
    // were not available.
    if (c.robot_takes_over || c.service_type == 3) {
      EXPECT_TRUE(WaitDelivered(inbox, c.id, welcomed));
    }
    if (c.notice) {
      EXPECT_TRUE(WaitDelivered(inbox, c.id, [](const auto& list) {
        return Has(list, KSInformationNotificationMessage::kObjectName);
      }));
    }
    // Collected after the waits above, so the messages the row expects are already in it.
    const auto delivered = Delivered(inbox, c.id);
    // Checked in both directions: rows without a robot must not show the greeting, although every
    // service here has one configured.
    EXPECT_EQ(welcomed(delivered), c.robot_takes_over || c.service_type == 3);
    if (c.robot_takes_over) {
      // The takeover turns the session from type 4 into type 3, so from then on it counts as
      // robot-first.
      EXPECT_EQ(alice.customerServiceSession(c.id)->type, 3);
    }
    if (c.notice) {
      ASSERT_TRUE(Has(delivered, KSInformationNotificationMessage::kObjectName));
      for (const auto& m : delivered) {
        if (auto n = std::dynamic_pointer_cast<KSInformationNotificationMessage>(m->content)) {
          EXPECT_EQ(n->message, c.notice);
          EXPECT_EQ(m->messageId, 0);
        }
      }
    }
    // Ends this session before the next row starts its own on the same client.
    alice.stopCustomerService(c.id);
  }
  Settle(alice, "kefu-refuses");
}

// With the same type and flag but no groups, the agents-only rows above ask for an agent at once.
// Here the groups are offered first and the request waits for the choice.
TEST_F(CustomerServiceTest, GroupsAreOfferedBeforeAnAgentIsAskedFor) {
  RoutingServer::CustomerService service;
  service.id = "kefu-groups";
  service.service_type = 2;
  service.not_auto_change = true;
  // The last group is offline, to show that such groups are still offered and carry their state.
  service.groups = {{"g1", "Billing", true}, {"g2", "Safety", true}, {"g3", "Profiles", false}};
  server_.AddCustomerService(service);
  KSIMClient& alice = SignIn("alice");
  Calls calls;
  Start(alice, "kefu-groups", calls, Profile());
  ASSERT_TRUE(PumpUntil([&] { return !calls.groups.empty() && !calls.modes.empty(); }));
  ASSERT_EQ(calls.groups[0].size(), 3u);
  EXPECT_EQ(calls.groups[0][1].groupId, "g2");
  EXPECT_FALSE(calls.groups[0][2].online);
  EXPECT_EQ(calls.modes, std::vector<uint32_t>{KSCSModeHuman});
  Marker("kefu-groups", "alice", "groups offered");
  // Meaningful only after the marker, when the client has worked through what the service sent
  // before it.
  EXPECT_TRUE(server_.CustomerServiceVisitOf("kefu-groups", "alice")->change_requests.empty());

  alice.selectCustomerServiceGroup("kefu-groups", std::string("g2"));
  ASSERT_TRUE(PumpUntil([&] { return calls.modes.size() == 2; }));
  // The single entry is the chosen group's id, so the selection itself sends the request.
  EXPECT_EQ(server_.CustomerServiceVisitOf("kefu-groups", "alice")->change_requests,
            std::vector<std::string>{"g2"});
}

TEST_F(CustomerServiceTest, LeaveMessageIsAskedForStoredAndSent) {
  RoutingServer::CustomerService service;
  service.id = "kefu-after-hours";
  service.service_type = 2;
  service.leave_message_url = "https://help.velmora.app/leave";
  server_.AddCustomerService(service);
  KSIMClient& alice = SignIn("alice");
  Inbox& inbox = InboxOf("alice");
  Calls calls;
  Start(alice, "kefu-after-hours", calls, Profile());
  ASSERT_TRUE(PumpUntil([&] { return !calls.configs.empty(); }));
  // The service was given a leave-message address, and the config carries type 1 along with it.
  EXPECT_EQ(calls.configs[0]->leaveMessageType, 1u);
  EXPECT_EQ(calls.configs[0]->leaveMessageWebUrl, service.leave_message_url);

  server_.AskCustomerServiceLeaveMessage("kefu-after-hours", "alice",
                                         "We are closed, please leave a message");
  ASSERT_TRUE(inbox.WaitCount(1));
  auto asked = inbox.got().back().message;
  ASSERT_EQ(asked->objectName, KSCSPullLeaveMessage::kObjectName);
  EXPECT_GT(asked->messageId, 0);
  auto conversation = alice.getConversation(kCustomerService, "kefu-after-hours");
  ASSERT_NE(conversation, nullptr);
  // The request is stored and creates the conversation, yet does not count as unread.
  EXPECT_EQ(alice.getUnreadCount(kCustomerService, "kefu-after-hours"), 0);

  int successes = 0, failures = 0;
  const Json form = {{"email", "alice.private@example.org"}, {"message", "Please call back"}};
  alice.leaveMessageCustomerService("kefu-after-hours", form, [&] { ++successes; },
                                    [&] { ++failures; });
  // Waiting on the sum ends the wait on a failure too, so the next check reports it directly
  // instead of after a timeout.
  ASSERT_TRUE(PumpUntil([&] { return successes + failures == 1; }));
  EXPECT_EQ(successes, 1);
  auto left = Signal("kefu-after-hours", "alice",
                     &RoutingServer::CustomerServiceVisit::left_messages, 0);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, form);

  // A form that is not an object, or no service id, fails and sends nothing.
  alice.leaveMessageCustomerService("kefu-after-hours", Json::array({1, 2}), [&] { ++successes; },
                                    [&] { ++failures; });
  // No pumping comes before this check, so a form of the wrong kind has to fail before the call
  // returns. The missing id below is given time on the main loop.
  EXPECT_EQ(failures, 1);
  alice.leaveMessageCustomerService("", form, [&] { ++successes; }, [&] { ++failures; });
  ASSERT_TRUE(PumpUntil([&] { return failures == 2; }));
  EXPECT_EQ(successes, 1);
  // Still only the first form, so neither of the two failed calls reached the service.
  EXPECT_EQ(server_.CustomerServiceVisitOf("kefu-after-hours", "alice")->left_messages.size(),
            1u);
}

// The server's clock runs an hour behind the device's. The handshake's time is the server's own
// acknowledgement time, so the service's answers pass the stale filter; a signal older than the
// handshake is still consumed without effect.
TEST_F(CustomerServiceTest, ServerClockBehindTheDeviceStillPassesFreshAnswersAndDropsStaleOnes) {
  constexpr int64_t kHourMs = 3600 * 1000;
  // Set before sign-in, so the connection and the handshake already run on the shifted clock.
  server_.SetClockSkew(-kHourMs);
  RoutingServer::CustomerService service;
  service.id = "kefu-skew";
  service.service_type = 3;
  server_.AddCustomerService(service);
  KSIMClient& alice = SignIn("alice");
  Inbox& inbox = InboxOf("alice");
  Calls calls;
  Start(alice, "kefu-skew", calls, Profile());
  ASSERT_TRUE(PumpUntil([&] { return !calls.configs.empty() && !calls.modes.empty(); }));
  const int64_t handshake = alice.handShakeMessageSendTime();
  // The half hour is slack: with the device at 10:00 the server says 9:00, and the limit of 9:30
  // separates the two clocks without depending on how long the test took.
  EXPECT_LT(handshake, base::clock().now_ms() - kHourMs / 2) << "the server's time, not ours";
  EXPECT_EQ(calls.modes, std::vector<uint32_t>{KSCSModeRobotFirst});

  // Stale: older than the handshake, each consumed with no effect.
  for (const char* name : {KSCSUpdateMessage::kObjectName, KSCSPullEvaluateMessage::kObjectName,
                           KSCSTerminateMessage::kObjectName}) {
    // One body holds the fields for all three signals: the status for the update, the id for the
    // evaluation request, the code and text for the end. The time is one millisecond before the
    // handshake, the closest a stale signal can be.
    server_.SendCustomerServiceSignal(
        "kefu-skew", "alice", name,
        Json({{"serviceStatus", 2}, {"msgId", "old"}, {"code", 0}, {"msg", "old end"}}).dump(),
        handshake - 1);
  }
  Marker("kefu-skew", "alice", "after the stale ones");
  EXPECT_EQ(calls.modes.size(), 1u);
  EXPECT_TRUE(calls.pulls.empty());
  EXPECT_TRUE(calls.quits.empty());
  // This service has no greeting set, so no robot text adds to the count.
  EXPECT_EQ(Delivered(inbox, "kefu-skew").size(), 1u);  // the marker alone
  EXPECT_EQ(alice.kefuId(), "kefu-skew");

  // Fresh: the server's present time, an hour behind the device, is processed.
  server_.UpdateCustomerService("kefu-skew", "alice", 2);
  ASSERT_TRUE(PumpUntil([&] { return calls.modes.size() == 2; }));
  EXPECT_EQ(calls.modes.back(), KSCSModeHuman);
}

// Separates failures found by the client, which leave no service active, from refusals by the
// service, after which the service id stays set until the session is stopped.
TEST_F(CustomerServiceTest, BadArgumentsAndRefusedHandshakesReachTheErrorBlock) {
  RoutingServer::CustomerService closed;
  closed.id = "kefu-closed";
  closed.refuse_handshake = true;
  closed.refusal_text = "We are closed today";
  server_.AddCustomerService(closed);
  RoutingServer::CustomerService quiet;
  quiet.id = "kefu-quiet";
  quiet.refuse_handshake = true;
  server_.AddCustomerService(quiet);
  KSIMClient& alice = SignIn("alice");
  std::vector<std::unique_ptr<Calls>> all;

  struct Case {
    const char* name;
    std::string id;
    bool profile;
    std::pair<int, std::string> error;
    bool stopped;
  } cases[] = {
      {"no service id", "", true, {33003, "Could not connect to customer service!"}, true},
      {"no profile", "kefu-closed", false, {33003, "Could not connect to customer service!"},
       true},
      {"refused with a text", "kefu-closed", true, {0, "We are closed today"}, false},
      {"refused without one", "kefu-quiet", true, {0, "Could not connect to customer service!"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calls& calls = *all.emplace_back(std::make_unique<Calls>());
    Start(alice, c.id, calls, c.profile ? Profile() : nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !calls.errors.empty(); }));
    // The extra parentheses keep the commas of the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ(calls.errors, (std::vector<std::pair<int, std::string>>{c.error}));
    EXPECT_TRUE(calls.configs.empty());
    EXPECT_TRUE(calls.modes.empty());
    EXPECT_EQ(alice.kefuId().has_value(), !c.stopped);
    // Clears the id that a refused handshake leaves behind, so the next row starts without it.
    alice.stopCustomerService(c.id);
  }
  // Two rows use this service, but the one without a profile fails before sending, so only the
  // other's handshake arrives.
  EXPECT_EQ(server_.CustomerServiceVisitOf("kefu-closed", "alice")->handshakes, 1u);
}

}  // namespace
