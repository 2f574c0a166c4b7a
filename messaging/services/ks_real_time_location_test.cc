// Location sharing on a scripted host: the five contents' JSON, the checked lookup of a share,
// and the settings a share hands to the device. The exchanges between two real clients are in
// messaging/client's location tests.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/services/ks_real_time_location_contents.h"
#include "messaging/services/ks_real_time_location_service.h"
#include "platform/base/clock.h"
#include "platform/base/run_loop.h"

namespace {

// Answers discussions with the members set for them; records sends, registrations and posts.
class ScriptedHost : public KSRealTimeLocationHost {
 public:
  std::map<std::string, std::vector<std::string>> discussions;
  std::vector<std::string> registered;

  // The object names sent, in order (sends come from the shares' queues).
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> hold(mu_);
    return sent_;
  }

  std::string locationCurrentUserId() const override { return "bob"; }
  // Notes the object name and answers null with neither block run, so the tests see what a share
  // sends but not how it treats an answer.
  std::shared_ptr<KSMessage> locationSendMessage(uint32_t, const std::string&,
                                                 std::shared_ptr<KSMessageContent> content,
                                                 const std::optional<std::string>&, SendSuccess,
                                                 SendError) override {
    std::lock_guard<std::mutex> hold(mu_);
    sent_.push_back(content->getObjectName());
    return nullptr;
  }
  std::shared_ptr<KSMessage> locationInsertOutgoingMessage(uint32_t, const std::string&, uint32_t,
                                                           std::shared_ptr<KSMessageContent>,
                                                           int64_t) override {
    return nullptr;
  }
  bool locationDeleteLocalMessage(int64_t) override { return true; }
  void locationPostReceivedMessage(std::shared_ptr<KSMessage>) override {}
  void locationGetDiscussion(const std::string& id,
                             std::function<void(std::vector<std::string>)> success,
                             std::function<void(int)> error) override {
    // Answers inside the call itself, which the fixture's Lookup depends on. An unknown id gives
    // 33001, a host code that the checked lookup is expected to turn into
    // kErrorDiscussionUnavailable.
    auto found = discussions.find(id);
    if (found == discussions.end()) return error(33001);
    success(found->second);
  }
  void locationRegisterMessageType(const KSMessageContentType& type) override {
    registered.push_back(type.getObjectName());
  }

 private:
  std::mutex mu_;
  std::vector<std::string> sent_;
};

struct Encoded {
  std::shared_ptr<KSMessageContent> content;
  std::string json;
  uint32_t flag;
};

// Compares the text exactly, so key order and spacing count too. Without an extra, a join encodes
// to an empty object while a quit still writes an empty "extra".
TEST(RealTimeLocationContents, EncodeAsCompactObjectsWithTheirFlags) {
  device::Location here;
  here.coordinate = {52.5, 13.25};
  auto status = KSRealTimeLocationStatusMessage::messageWithLocation(here, 2);
  status->extra = "x";
  auto start = KSRealTimeLocationStartMessage::messageWithExtra("e");
  start->senderUserInfo = std::make_shared<KSUserInfo>();
  start->senderUserInfo->userId = "alice";
  const std::vector<Encoded> cases = {
      {start, R"({"extra":"e","user":{"id":"alice"}})", 3},
      {KSRealTimeLocationJoinMessage::messageWithExtra(std::nullopt), "{}", 0x10},
      {KSRealTimeLocationQuitMessage::messageWithExtra(std::nullopt), R"({"extra":""})", 0},
      {KSRealTimeLocationEndMessage::messageWithExtra("done"), R"({"extra":"done"})", 3},
      {status, R"({"extra":"x","latitude":52.5,"longitude":13.25,"type":2})", 0x10},
  };
  for (const Encoded& c : cases) {
    SCOPED_TRACE(c.content->getObjectName());
    EXPECT_EQ(c.content->encode(), c.json);
    EXPECT_EQ(c.content->persistentFlag(), c.flag);
  }
}

// One object goes through all the status decodes, so each step starts from what the step before
// left in it.
TEST(RealTimeLocationContents, StatusDecodesWithDefaultsAndKeepsItselfOnBadData) {
  KSRealTimeLocationStatusMessage status;
  status.decodeWithData(std::string(R"({"latitude":10.5})"));
  EXPECT_DOUBLE_EQ(status.location.coordinate.latitude, 10.5);
  EXPECT_DOUBLE_EQ(status.location.coordinate.longitude, 0);
  EXPECT_EQ(status.type, 1u);

  // The two literals join into one JSON object. It leaves longitude 2 and type 7 behind, the
  // values the bad inputs below must not disturb.
  status.decodeWithData(std::string(R"({"latitude":1,"longitude":2,"type":7,"extra":5,)"
                                    R"("user":{"id":"carol","name":"Carol"}})"));
  EXPECT_EQ(status.type, 7u);
  EXPECT_FALSE(status.extra.has_value());  // not a text
  ASSERT_TRUE(status.senderUserInfo);
  EXPECT_EQ(status.senderUserInfo->userId, "carol");

  // An array and a bare string are valid JSON but not objects; the middle one does not parse at
  // all.
  for (const char* bad : {"[1,2]", "not json", "\"text\""}) {
    status.decodeWithData(std::string(bad));
    EXPECT_DOUBLE_EQ(status.location.coordinate.longitude, 2) << bad;
  }
  status.decodeWithData(std::nullopt);
  EXPECT_EQ(status.type, 7u);

  KSRealTimeLocationQuitMessage quit;
  quit.decodeWithData(std::string(R"({"extra":"bye","user":"not an object"})"));
  EXPECT_EQ(quit.extra, "bye");
  EXPECT_FALSE(quit.senderUserInfo);
}

TEST(RealTimeLocationContents, DigestsComeFromTheEnglishTable) {
  EXPECT_EQ(KSRealTimeLocationStartMessage().conversationDigest(), "Location sharing started");
  EXPECT_EQ(KSRealTimeLocationQuitMessage().conversationDigest(), "Left location sharing");
  EXPECT_EQ(KSRealTimeLocationEndMessage().conversationDigest(), "Location sharing has ended");
  EXPECT_FALSE(KSRealTimeLocationJoinMessage().conversationDigest().has_value());
}

// Gives each test a fresh service on a scripted host and a manual clock, with the test's thread
// acting as the main run loop.
class RealTimeLocationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { base::RunLoop::main().bind_to_current_thread(); }
  // Drops tasks still queued on the main loop, so that none runs in a later test after the service
  // it belongs to is gone.
  void TearDown() override { base::RunLoop::main().discard_all(); }

  // The lookup's outcome: the share or the error code.
  struct Outcome {
    std::shared_ptr<KSRealTimeLocation> share;
    std::optional<int> code;
    int calls = 0;
  };
  // The blocks write to a local by reference, so they must run before the lookup returns;
  // ScriptedHost answers at once, which makes that hold.
  Outcome Lookup(uint32_t type, const std::string& target) {
    Outcome out;
    service_.getRealTimeLocation(
        type, target,
        [&](std::shared_ptr<KSRealTimeLocation> s) {
          out.share = std::move(s);
          ++out.calls;
        },
        [&](int code) {
          out.code = code;
          ++out.calls;
        });
    return out;
  }

  // Members are destroyed in reverse order: the service goes first, while the host it refers to
  // and the clock still exist.
  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  ScriptedHost host_;
  KSRealTimeLocationService service_{host_};
};

TEST_F(RealTimeLocationServiceTest, CheckedLookupAnswersOnceWithTheShareOrItsCode) {
  EXPECT_EQ(Lookup(1, "alice").code, KSRealTimeLocationService::kErrorNotEnabled);

  service_.configure(true, {1, 2}, 5, 5.0, 50.0);
  EXPECT_EQ(host_.registered, (std::vector<std::string>{"KS:RLStart", "KS:RLQuit", "KS:RL",
                                                        "KS:RLJoin", "KS:RLEnd"}));
  // With a maximum of 5, a discussion of five members passes and one of six is refused, so the
  // limit itself is allowed.
  host_.discussions["five"] = {"a", "b", "c", "d", "e"};
  host_.discussions["six"] = {"a", "b", "c", "d", "e", "f"};
  struct Case {
    uint32_t type;
    std::string target;
    std::optional<int> code;
  };
  // Type 3 is not among the configured {1, 2}, so "group" fails on its type; "missing" has an
  // allowed type but no entry in discussions.
  const std::vector<Case> cases = {
      {3, "group", KSRealTimeLocationService::kErrorConversationType},
      {2, "six", KSRealTimeLocationService::kErrorTooManyMembers},
      {2, "missing", KSRealTimeLocationService::kErrorDiscussionUnavailable},
      {2, "five", std::nullopt},
      {1, "alice", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Outcome out = Lookup(c.type, c.target);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.share != nullptr, !c.code.has_value());
  }

  // Type and target are kept apart in the key: run together, 1 with "42" and 14 with "2" would
  // both read "142" and share one entry. Holding first keeps the share alive for the second
  // lookup.
  Outcome first = Lookup(1, "42");
  EXPECT_EQ(Lookup(1, "42").share, first.share);
  // The two-argument form makes no checks, so it answers for type 14 though only 1 and 2 are
  // configured.
  EXPECT_NE(service_.getRealTimeLocation(14, "2"), first.share);

  // A maximum below 1 leaves no room for anyone: the caller hears so.
  service_.configure(true, {1, 2}, 0, 5.0, 50.0);
  EXPECT_EQ(Lookup(1, "alice").code, KSRealTimeLocationService::kErrorBadMaximum);
}

TEST_F(RealTimeLocationServiceTest, ConfiguredSettingsReachEverySharesDevice) {
  service_.configure(true, {1, 2}, 5, 5.0, 50.0);
  auto share = service_.getRealTimeLocation(1, "alice");
  EXPECT_DOUBLE_EQ(share->distanceFilter(), 50.0);
  EXPECT_DOUBLE_EQ(share->refreshTimeInterval(), 5.0);
  // A filter of 3 reads back as 10: the share raises it to a lower bound.
  share->setDistanceFilter(3);
  EXPECT_DOUBLE_EQ(share->distanceFilter(), 10.0);

  // A second configure reaches a share that already exists and replaces the filter set on it by
  // hand: 10 becomes 120, and the interval goes from 5 to 8.
  service_.configure(true, {1, 2}, 5, 8.0, 120.0);
  EXPECT_DOUBLE_EQ(share->distanceFilter(), 120.0);
  EXPECT_DOUBLE_EQ(share->refreshTimeInterval(), 8.0);

  share->startRealTimeLocation();
  // The start may finish after the call has returned, so the loop runs until both the status and
  // the device settings are there, for at most 30 seconds.
  ASSERT_TRUE(base::RunLoop::main().run_until(
      [&] {
        return share->getStatus() == KSRealTimeLocationStatusOutgoing &&
               share->locationManagerSettings().has_value();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(share->locationManagerSettings(), std::make_pair(120.0, device::kAccuracyBest));
  EXPECT_EQ(host_.sent(), (std::vector<std::string>{"KS:RLStart"}));

  // Shutting down ends the share: its quit goes out and the device stops.
  share->shutDownRealTimeLocation();
  ASSERT_TRUE(base::RunLoop::main().run_until(
      [&] {
        return share->getStatus() == KSRealTimeLocationStatusIdle &&
               !share->locationManagerSettings().has_value();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(host_.sent(), (std::vector<std::string>{"KS:RLStart", "KS:RLQuit"}));
  EXPECT_TRUE(share->getParticipants().empty());
}

TEST_F(RealTimeLocationServiceTest, AShareNobodyTakesPartInIsNotKept) {
  service_.configure(true, {1, 2}, 5, 5.0, 50.0);
  auto status = std::make_shared<KSMessage>();
  status->conversationType = 1;
  status->targetId = "carol";
  status->senderUserId = "carol";
  status->content = KSRealTimeLocationStatusMessage::messageWithLocation(device::Location{});
  // The status is claimed although no start or join came before it. The share it went to has
  // nobody in it, so the count falls back to 0, possibly after this call has returned, hence the
  // wait.
  EXPECT_TRUE(service_.onReceived(status));
  ASSERT_TRUE(base::RunLoop::main().run_until([&] { return service_.realTimeLocationCount() == 0; },
                                              std::chrono::seconds(30)));
  EXPECT_EQ(service_.existingRealTimeLocation(1, "carol"), nullptr);

  // One that a caller holds stays findable; once let go it is gone too.
  auto held = service_.getRealTimeLocation(1, "dave");
  EXPECT_EQ(service_.existingRealTimeLocation(1, "dave"), held);
  // This was the last strong reference: the service's entry has only a weak pointer to a share
  // that is not running.
  held.reset();
  EXPECT_EQ(service_.existingRealTimeLocation(1, "dave"), nullptr);
  EXPECT_EQ(service_.realTimeLocationCount(), 0u);

  // The copy keeps the conversation and sender and changes only the content. With no share left
  // for carol, an end has nowhere to go and is not claimed.
  auto end = std::make_shared<KSMessage>(*status);
  end->content = KSRealTimeLocationEndMessage::messageWithExtra(std::nullopt);
  EXPECT_FALSE(service_.onReceived(end));
}

}  // namespace
