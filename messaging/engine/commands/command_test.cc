// The life of a command: sending, the time rule and the clock offset, which statuses decode,
// one listener call per command, and the immediate and timed-out answers of the channel.
#include "messaging/engine/commands/command.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "platform/base/clock.h"
#include "testkit/fake_channel/fake_channel.h"
#include "testkit/fake_channel/protocol_log_capture.h"

namespace KeshCloud {
namespace {

using testkit::FakeChannel;
using testkit::FakeCommandClient;

struct TokenCalls : TokenListener {
  void OnComplete(int32_t code, const std::string& text) override {
    calls.emplace_back(code, text);
  }
  std::vector<std::pair<int32_t, std::string>> calls;
};

// A token request shaped like the engine's: the request text travels in AddUnpushPeriodI's
// startTime and the token comes back in the same field. Only status 0 is success.
class TokenCommand : public CCommand {
 public:
  // Both counters are borrowed from the test and must outlive the command, which deletes itself.
  TokenCommand(std::string request, TokenListener* listener, int* destroyed, int* decoded)
      : request_(std::move(request)),
        listener_(listener),
        destroyed_(destroyed),
        decoded_(decoded) {}
  // The test's pointer dangles once the command deletes itself, so this count is how it sees the
  // end.
  ~TokenCommand() override { ++*destroyed_; }

  void Send() override {
    int32_t code = 0;
    std::unique_ptr<AddUnpushPeriodI> writer = NewRequest<AddUnpushPeriodI>("test_token", &code);
    if (!writer) {
      // With no request built, nothing will be answered and Complete will not run, so Send reports
      // the writer's code and ends the object itself.
      if (ClaimReport() && listener_) listener_->OnComplete(code, "");
      delete this;
      return;
    }
    writer->set_starttime(request_);
    // This may run Complete, and with it the deletion, before it returns, so it stays the last
    // statement; the writer is a local and outlives the object.
    SendRequest(Frame::kQuery, "ssoToken", "", 1, *writer);
  }
  void Decode() override {
    ++*decoded_;
    AddUnpushPeriodI answer;
    // An unreadable answer leaves token_ empty and Complete still passes on the status, so a
    // listener may see code 0 with an empty text.
    if (DecodePayload("test_token", &answer)) token_ = answer.starttime();
  }
  void Complete() override {
    if (status() != kCodeOk) ProtocolLog("P-code-C;;;test_token;;;%d", status());
    if (ClaimReport() && listener_) listener_->OnComplete(status(), token_);
    delete this;
  }

 private:
  std::string request_;
  std::string token_;
  TokenListener* listener_;
  int* destroyed_;
  int* decoded_;
};

struct PublishCalls : PublishAckListener {
  void OnComplete(int32_t code, const std::string& uid, int64_t time) override {
    calls.push_back({code, uid, time});
  }
  struct Call {
    int32_t code;
    std::string uid;
    int64_t time;
  };
  std::vector<Call> calls;
};

// A publish whose acknowledgement counts as success for 0 and 21502, like the message send.
class PublishCommand : public CCommand {
 public:
  PublishCommand(int32_t qos, PublishAckListener* listener, int* destroyed)
      : qos_(qos), listener_(listener), destroyed_(destroyed) {}
  ~PublishCommand() override { ++*destroyed_; }

  void Send() override {
    int32_t code = 0;
    std::unique_ptr<UpStreamMessage> writer = NewRequest<UpStreamMessage>("test_pub", &code);
    if (!writer) {
      if (ClaimReport() && listener_) listener_->OnComplete(code, "", 0);
      delete this;
      return;
    }
    writer->set_sessionid(3);
    writer->set_classname("KS:TxtMsg");
    writer->set_content("{\"content\":\"hi\"}");
    SendRequest(Frame::kPublish, qos_ == 0 ? "ppMsgS" : "ppMsgP", "peer", qos_, *writer);
  }
  // The acknowledgement brings its uid through text() and its time through server_time(), so there
  // is no body to read.
  void Decode() override {}
  void Complete() override {
    const bool ok = IsAnswerStatus(status());
    // The time is passed on only with an answer status; otherwise the listener gets 0 rather than
    // whatever server_time() holds.
    if (ClaimReport() && listener_) listener_->OnComplete(status(), text(), ok ? server_time() : 0);
    delete this;
  }

 private:
  int32_t qos_;
  PublishAckListener* listener_;
  int* destroyed_;
};

struct HistoryCalls : HistoryMessageListener {
  // The records are only counted and their pointer is not kept, because HistoryCommand passes a
  // local vector that is gone once Decode returns.
  void OnSuccess(const CMessageInfo*, int count, int64_t sync_time, bool has_more) override {
    successes.push_back({count, sync_time, has_more});
  }
  void OnError(int32_t code) override { errors.push_back(code); }
  struct Success {
    int count;
    int64_t sync_time;
    bool has_more;
  };
  std::vector<Success> successes;
  std::vector<int32_t> errors;
};

// A command that reports its decoded list from Decode, as the history commands do.
class HistoryCommand : public CCommand {
 public:
  HistoryCommand(HistoryMessageListener* listener, int* destroyed)
      : listener_(listener), destroyed_(destroyed) {}
  ~HistoryCommand() override { ++*destroyed_; }

  void Send() override {
    int32_t code = 0;
    std::unique_ptr<HistoryMsgI> writer = NewRequest<HistoryMsgI>("test_his", &code);
    if (!writer) {
      if (ClaimReport()) listener_->OnError(code);
      delete this;
      return;
    }
    writer->set_targetid("peer");
    writer->set_count(20);
    SendRequest(Frame::kQuery, "qryPMsg", "", 1, *writer);
  }
  void Decode() override {
    HistoryMessagesO answer;
    if (!DecodePayload("test_his", &answer)) return;  // Complete reports the failure
    std::vector<CMessageInfo> records(answer.list_size());
    // Claiming the report here makes the claim in Complete fail, which keeps a decoded answer from
    // being reported twice.
    if (ClaimReport()) {
      // The flag is inverted: hasmsg 1 gives has_more false, and any other value, such as the 0
      // used below, gives true.
      listener_->OnSuccess(records.data(), static_cast<int>(records.size()), answer.synctime(),
                           answer.hasmsg() != 1);
    }
  }
  void Complete() override {
    if (ClaimReport()) {
      // An unclaimed report means no list was delivered. If the status allowed decoding, the body
      // was at fault, so status 0 becomes 30017; a failure such as 30003 passes unchanged.
      listener_->OnError(IsAnswerStatus(status()) ? kCodeMessageCodecFailed : status());
    }
    delete this;
  }

 private:
  HistoryMessageListener* listener_;
  int* destroyed_;
};

// client_ takes the addresses of env_ and channel_, so it is declared after them and destroyed
// before them. GoogleTest builds a new fixture for each test, so the counters start at zero.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.Register(CPbEnv::CompiledDescriptorSet())); }

  // Once sent, the command owns itself: the test must neither delete it nor use the pointer after
  // its answer.
  TokenCommand* NewToken(const std::string& request) {
    auto* command = new TokenCommand(request, &tokens_, &destroyed_, &decoded_);
    command->Attach(&client_);
    return command;
  }

  CPbEnv env_;
  FakeChannel channel_;
  FakeCommandClient client_{&env_, &channel_, "me"};
  TokenCalls tokens_;
  int destroyed_ = 0;
  int decoded_ = 0;
};

// The length of the text picks the unit, not its value: ten characters are seconds and are
// multiplied by 1000, eleven are kept. Thus 9 becomes 9000, while 12345678901 stays. Text without
// a number gives 0.
TEST(CommandTime, ShortTextsAreSecondsLongerOnesMilliseconds) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  const Case cases[] = {
      {"1767225600", 1767225600000},     // QUERYACK, 10 digits of seconds
      {"1767225600123", 1767225600123},  // PUBACK, seconds and three-digit milliseconds
      {"12345678901", 12345678901},      // exactly 11 characters: already milliseconds
      {"9", 9000},
      {"0", 0},
      {"", 0},
      {"soon", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CCommand::ParseServerTime(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(CommandTest, QueryCarriesItsRequestAndTheAnswerSetsTheClockOffset) {
  NewToken("sso-request")->Send();
  ASSERT_EQ(channel_.frames().size(), 1u);
  const FakeChannel::Frame& frame = channel_.frames()[0];
  EXPECT_EQ(frame.kind, FakeChannel::Kind::kQuery);
  EXPECT_EQ(frame.topic, "ssoToken");
  EXPECT_EQ(frame.target_id, "");
  EXPECT_EQ(frame.qos, 1);
  ASSERT_TRUE(channel_.Decoded<AddUnpushPeriodI>(0).has_value());
  EXPECT_EQ(channel_.Decoded<AddUnpushPeriodI>(0)->starttime(), "sso-request");
  EXPECT_EQ(destroyed_, 0);

  AddUnpushPeriodI answer;
  answer.set_starttime("token-123");
  // The arguments are the frame index, the status, the body and the time in seconds, which reaches
  // the client as 1767225600000 ms.
  ASSERT_TRUE(channel_.AnswerQuery(0, 0, answer, 1767225600));
  EXPECT_EQ(tokens_.calls, (std::vector<std::pair<int32_t, std::string>>{{0, "token-123"}}));
  EXPECT_EQ(client_.delta_times(), std::vector<int64_t>{1767225600000});
  EXPECT_EQ(destroyed_, 1);
  EXPECT_FALSE(channel_.AnswerQuery(0, 0, answer, 1767225600));  // nothing waits any more
}

TEST_F(CommandTest, StatusDecidesWhetherTheAnswerIsDecoded) {
  struct Case {
    int32_t status;
    bool decodes;
  };
  const Case cases[] = {{0, true}, {21502, true}, {30003, false}, {1, false}, {33007, false}};
  for (const Case& c : cases) {
    testkit::ProtocolLogCapture log;
    // Frames pile up over the cases, so the count before sending is the index of the next frame: 0
    // for the first case, 4 for the last.
    const size_t index = channel_.frames().size();
    const int decoded_before = decoded_;
    tokens_.calls.clear();
    NewToken("r")->Send();
    AddUnpushPeriodI answer;
    answer.set_starttime("tok");
    // Each status comes with the same time, 100 seconds, so the two entries of 100000 ms checked
    // at the end must stem from 0 and 21502.
    ASSERT_TRUE(channel_.AnswerQuery(index, c.status, answer, 100));
    EXPECT_EQ(decoded_ - decoded_before, c.decodes ? 1 : 0) << c.status;
    ASSERT_EQ(tokens_.calls.size(), 1u) << c.status;
    EXPECT_EQ(tokens_.calls[0].first, c.status);
    EXPECT_EQ(tokens_.calls[0].second, c.decodes ? "tok" : "") << c.status;
    // Only status 0 is a success; 21502 is reported as a failure code by ordinary commands.
    EXPECT_EQ(log.Contains("P-code-C;;;test_token;;;" + std::to_string(c.status)), c.status != 0);
  }
  EXPECT_EQ(destroyed_, 5);
  // Only the decoded answers moved the clock offset.
  EXPECT_EQ(client_.delta_times(), (std::vector<int64_t>{100000, 100000}));
}

TEST_F(CommandTest, AnswerWithoutTimeLeavesTheClockOffsetAlone) {
  NewToken("r")->Send();
  NewToken("r")->Send();
  // Status 0 with no body is still reported as 0, with an empty token; a time of 0 means none was
  // given and must not become an offset.
  ASSERT_TRUE(channel_.AnswerQuery(0, 0, std::string(), 0));
  EXPECT_TRUE(client_.delta_times().empty());
  EXPECT_EQ(tokens_.calls.back(), (std::pair<int32_t, std::string>{0, ""}));
  EXPECT_FALSE(channel_.AnswerPublish(1, 0, "", 0, 0));  // a query is not a publish
  // Succeeds only because the refused publish answer left query 1 waiting.
  ASSERT_TRUE(channel_.AnswerQuery(1, 0, std::string(), 0));
  EXPECT_EQ(destroyed_, 2);
}

TEST_F(CommandTest, PublishAcknowledgementCarriesUidAndMillisecondTime) {
  PublishCalls acks;
  auto* command = new PublishCommand(1, &acks, &destroyed_);
  command->Attach(&client_);
  command->Send();
  ASSERT_EQ(channel_.frames().size(), 1u);
  EXPECT_EQ(channel_.frames()[0].kind, FakeChannel::Kind::kPublish);
  EXPECT_EQ(channel_.frames()[0].target_id, "peer");
  EXPECT_EQ(channel_.Decoded<UpStreamMessage>(0)->classname(), "KS:TxtMsg");

  // The milliseconds arrive apart from the seconds and count as three digits: 1767225600 and 45
  // give 1767225600045, whereas plain joining would give 176722560045.
  ASSERT_TRUE(channel_.AnswerPublish(0, 21502, "UID-1", 1767225600, 45));
  ASSERT_EQ(acks.calls.size(), 1u);
  EXPECT_EQ(acks.calls[0].code, 21502);
  EXPECT_EQ(acks.calls[0].uid, "UID-1");
  EXPECT_EQ(acks.calls[0].time, 1767225600045);
  EXPECT_EQ(client_.delta_times(), std::vector<int64_t>{1767225600045});
  EXPECT_EQ(destroyed_, 1);
}

TEST_F(CommandTest, QosZeroPublishCompletesBeforeSendReturns) {
  for (auto [state, code] : {std::pair{FakeChannel::State::kConnected, 0},
                             std::pair{FakeChannel::State::kWriteFails, 30014}}) {
    channel_.set_state(state);
    PublishCalls acks;
    const int destroyed_before = destroyed_;
    auto* command = new PublishCommand(0, &acks, &destroyed_);
    command->Attach(&client_);
    command->Send();
    // Checked straight after Send with no answer given, which shows that the report and the
    // deletion both happened inside the call.
    EXPECT_EQ(destroyed_, destroyed_before + 1);
    ASSERT_EQ(acks.calls.size(), 1u);
    EXPECT_EQ(acks.calls[0].code, code);
    // Zero in both rounds for different reasons: a good write brings no server time, and after a
    // failed one Complete passes 0 itself.
    EXPECT_EQ(acks.calls[0].time, 0);
  }
  EXPECT_EQ(channel_.waiting(), 0u);
  EXPECT_EQ(channel_.frames().back().topic, "ppMsgS");
}

TEST_F(CommandTest, WithoutAConnectionEveryCommandFailsInsideSend) {
  channel_.set_state(FakeChannel::State::kNotConnected);
  // The other way to lack a connection: this client has no channel at all, while client_ has one
  // that is not connected.
  FakeCommandClient unconnected(&env_, nullptr, "me");
  for (ICommandClient* client :
       {static_cast<ICommandClient*>(&client_), static_cast<ICommandClient*>(&unconnected)}) {
    tokens_.calls.clear();
    const int destroyed_before = destroyed_;
    auto* command = new TokenCommand("r", &tokens_, &destroyed_, &decoded_);
    command->Attach(client);
    command->Send();
    EXPECT_EQ(destroyed_, destroyed_before + 1);
    EXPECT_EQ(tokens_.calls, (std::vector<std::pair<int32_t, std::string>>{{30001, ""}}));
  }
  EXPECT_EQ(decoded_, 0);
}

TEST_F(CommandTest, MissingEnvironmentOrTypeFailsBeforeAnythingIsSent) {
  testkit::ProtocolLogCapture log;
  FakeCommandClient no_env(nullptr, &channel_, "me");
  auto* command = new TokenCommand("r", &tokens_, &destroyed_, &decoded_);
  command->Attach(&no_env);
  command->Send();

  google::protobuf::FileDescriptorSet set;
  set.ParseFromString(CPbEnv::CompiledDescriptorSet());
  // Moves the first field of message type 11 to number 9, so the registered layout no longer
  // matches the compiled AddUnpushPeriodI and the command must fail with 30017.
  set.mutable_file(0)->mutable_message_type(11)->mutable_field(0)->set_number(9);
  // The type was picked by position; this stops the test if index 11 ever becomes another message.
  ASSERT_EQ(set.file(0).message_type(11).name(), "AddUnpushPeriodI");
  CPbEnv other;
  ASSERT_TRUE(other.Register(set.SerializeAsString()));
  FakeCommandClient wrong_layout(&other, &channel_, "me");
  command = new TokenCommand("r", &tokens_, &destroyed_, &decoded_);
  command->Attach(&wrong_layout);
  command->Send();

  EXPECT_TRUE(channel_.frames().empty());
  EXPECT_EQ(tokens_.calls,
            (std::vector<std::pair<int32_t, std::string>>{{33001, ""}, {30017, ""}}));
  // The early exit in TokenCommand::Send skips Complete and logs nothing itself, so these lines
  // have to come from beneath it, with the tag given to NewRequest.
  EXPECT_TRUE(log.Contains("P-code-C;;;test_token;;;33001"));
  EXPECT_TRUE(log.Contains("P-code-C;;;test_token;;;30017"));
  EXPECT_EQ(destroyed_, 2);
}

TEST_F(CommandTest, UnansweredQueryTimesOutOnTheProjectClock) {
  base::ManualClock clock;
  // The clock is replaced before the send, so that the wait also starts on the manual clock.
  base::ScopedClock scoped(clock);
  NewToken("r")->Send();
  // The limit is 30000 ms and is met at equality: 29999 expires nothing, one more millisecond
  // expires the query.
  clock.advance(std::chrono::milliseconds(29999));
  EXPECT_EQ(channel_.ExpireWaiting(), 0);
  EXPECT_TRUE(tokens_.calls.empty());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(channel_.ExpireWaiting(), 1);
  EXPECT_EQ(tokens_.calls, (std::vector<std::pair<int32_t, std::string>>{{30003, ""}}));
  EXPECT_EQ(decoded_, 0);
  EXPECT_EQ(destroyed_, 1);
  // A late acknowledgement finds nothing waiting; the command is not answered twice.
  EXPECT_FALSE(channel_.AnswerQuery(0, 0, std::string(), 1));
  EXPECT_EQ(channel_.ExpireWaiting(), 0);
  EXPECT_EQ(tokens_.calls.size(), 1u);
}

TEST_F(CommandTest, OnlyTheSyncQueryWaitsPastTheTimeOutWhileTheNetworkIsLost) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  NewToken("r")->Send();
  TokenCommand* sync = NewToken("sync");
  // TokenCommand::Send always uses ssoToken, so the sync query goes to the channel directly under
  // pullMsg, with the command as its callback; it still reports and deletes itself when it
  // expires.
  channel_.send_query("pullMsg", "", 1, nullptr, 0, sync);
  channel_.set_network_lost(true);
  clock.advance(std::chrono::seconds(31));
  EXPECT_EQ(channel_.ExpireWaiting(), 1);
  EXPECT_EQ(channel_.waiting(), 1u);
  EXPECT_EQ(tokens_.calls.size(), 1u);
  channel_.set_network_lost(false);
  // The clock has not moved: the sync query was already overdue and expires as soon as the network
  // is back.
  EXPECT_EQ(channel_.ExpireWaiting(), 1);
  EXPECT_EQ(tokens_.calls.size(), 2u);
  EXPECT_EQ(destroyed_, 2);
}

TEST_F(CommandTest, CommandReportingFromDecodeCallsItsListenerExactlyOnce) {
  // The entries stay unfilled, so the bodies are written with SerializePartialAsString, which does
  // not check for required fields.
  HistoryMessagesO two;
  two.add_list();
  two.add_list();
  two.set_synctime(1767225600999);
  two.set_hasmsg(0);
  struct Case {
    const char* what;
    int32_t status;
    std::string body;
    int successes;
    std::vector<int32_t> errors;
  };
  const std::vector<Case> cases = {
      {"status 0", 0, two.SerializePartialAsString(), 1, {}},
      {"status 21502", 21502, two.SerializePartialAsString(), 1, {}},
      {"unreadable body", 0, std::string("\x0a\x7f", 2), 0, {30017}},
      {"failure status", 30003, two.SerializePartialAsString(), 0, {30003}},
  };
  for (const Case& c : cases) {
    HistoryCalls history;
    auto* command = new HistoryCommand(&history, &destroyed_);
    command->Attach(&client_);
    command->Send();
    ASSERT_TRUE(channel_.AnswerQuery(channel_.frames().size() - 1, c.status, c.body, 5)) << c.what;
    EXPECT_EQ(static_cast<int>(history.successes.size()), c.successes) << c.what;
    EXPECT_EQ(history.errors, c.errors) << c.what;
    if (c.successes == 1) {
      EXPECT_EQ(history.successes[0].count, 2);
      EXPECT_EQ(history.successes[0].sync_time, 1767225600999);
      EXPECT_TRUE(history.successes[0].has_more);
    }
  }
  EXPECT_EQ(destroyed_, 4);
}

TEST_F(CommandTest, PayloadIsCopiedWithATerminatorAndAnEmptyBodyLeavesItNull) {
  // Neither attached nor sent, so nothing will answer this command and the test has to delete it
  // itself.
  auto* command = new TokenCommand("r", &tokens_, &destroyed_, &decoded_);
  const uint8_t body[] = {'a', 'b', 'c'};
  command->OnData(body, sizeof body);
  ASSERT_NE(command->payload(), nullptr);
  EXPECT_EQ(command->payload_length(), 3u);
  // Built without a length, so this reads up to the terminator that must follow the three copied
  // bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(command->payload())), "abc");
  // A null pointer or a zero length is ignored and the earlier payload stays, hence the length of
  // 3 below.
  command->OnData(nullptr, 5);
  command->OnData(body, 0);
  EXPECT_EQ(command->payload_length(), 3u);
  command->OnText("uid-9", 0);
  EXPECT_EQ(command->text(), "uid-9");
  delete command;

  command = new TokenCommand("r", &tokens_, &destroyed_, &decoded_);
  EXPECT_EQ(command->payload(), nullptr);
  command->Attach(nullptr);
  EXPECT_EQ(command->user_id(), "");
  command->Attach(&client_);
  EXPECT_EQ(command->user_id(), "me");
  delete command;
}

}  // namespace
}  // namespace KeshCloud
