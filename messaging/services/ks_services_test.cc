// The services on a scripted host: the signal contents' JSON, the resend cache's file per member,
// the burn notices a failing send leaves in the resend cache, and the back-off of a failing
// remote delete. The exchanges between real clients are in messaging/client's signal tests.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/model/message_mapper.h"
#include "messaging/model/read_receipt_message.h"
#include "messaging/model/text_message.h"
#include "messaging/services/ks_burn_message_service.h"
#include "messaging/services/ks_resend_message_service.h"
#include "messaging/services/ks_signal_contents.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"

namespace {

// Records every send and remote delete; each answers at once with the code set for it.
class ScriptedHost : public KSServiceHost {
 public:
  // One recorded send. Directional sends land here too, without their user list, because
  // serviceSendDirectionalMessage forwards to serviceSendMessage.
  struct Sent {
    uint32_t type;
    std::string target;
    std::shared_ptr<KSMessageContent> content;
  };
  std::string user = "bob";
  int send_code = 0;        // 0: sent
  int delete_code = 30003;  // 0: deleted on the server; the default is a time-out
  std::vector<Sent> sent;
  // Times on the manual clock, so the differences between neighbours are exactly the back-off
  // pauses of the service.
  std::vector<base::MonoTime> delete_attempts;
  std::vector<int64_t> deleted_locally;
  // What serviceMessageByUId finds. Received fills it, and a local delete leaves the entry in
  // place, so a test reads deleted_locally to see what was erased.
  std::map<std::string, std::shared_ptr<KSMessage>> stored;

  std::string serviceCurrentUserId() const override { return user; }
  std::string serviceAppKey() const override { return "app/key"; }
  void serviceSendMessage(uint32_t type, const std::string& target,
                          std::shared_ptr<KSMessageContent> content, SendSuccess success,
                          SendError error) override {
    // Recorded before the answer, so failed sends count as well. The block then runs inside this
    // call, which means the service hears the result before its own call to the host has returned.
    sent.push_back({type, target, content});
    if (send_code == 0) {
      if (success) success(0);
    } else if (error) {
      error(send_code, 0);
    }
  }
  void serviceSendDirectionalMessage(uint32_t type, const std::string& target,
                                     const std::vector<std::string>&,
                                     std::shared_ptr<KSMessageContent> content,
                                     SendSuccess success, SendError error) override {
    serviceSendMessage(type, target, std::move(content), std::move(success), std::move(error));
  }
  std::shared_ptr<KSMessage> serviceMessageByUId(const std::string& uid) override {
    auto it = stored.find(uid);
    return it == stored.end() ? nullptr : it->second;
  }
  bool serviceClearUnreadStatus(uint32_t, const std::string&, int64_t) override { return true; }
  bool serviceUpdateReceipt(const std::string&, uint32_t, int64_t) override { return true; }
  bool serviceUpdateReceiptInfo(const std::string&, const std::string&) override { return true; }
  bool serviceSetDeleteTime(int64_t, int64_t) override { return true; }
  bool serviceDeleteLocalMessage(int64_t id) override {
    // The id is kept at its full 64 bits, so a caller that had cut it down would show up in the
    // comparison.
    deleted_locally.push_back(id);
    return true;
  }
  bool serviceDeleteRemoteMessages(uint32_t, const std::string&,
                                   const std::vector<std::shared_ptr<KSMessage>>&,
                                   std::function<void()> success,
                                   std::function<void(int)> error) override {
    delete_attempts.push_back(base::clock().monotonic());
    if (delete_code == 0) {
      success();
    } else {
      error(delete_code);
    }
    // True says that the request was taken, even when the error block has just run; false would
    // mean a host without remote delete, for which neither block runs.
    return true;
  }
  void serviceReceiptRequest(uint32_t, const std::string&, const std::string&) override {}
  void serviceReceiptResponse(uint32_t, const std::string&, const std::string&,
                              const std::map<std::string, int64_t>&) override {}
};

// Gives each test a manual clock, a container root in a temporary directory and a scripted host.
// Nothing waits for real time: the services' timers move when a test advances the main run loop.
class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() {
    base::RunLoop::main().bind_to_current_thread();
    // Registers the signal types with the process-wide mapper. The constructor runs for each test,
    // so the same types are registered again and again.
    for (const KSMessageContentType* type : KSServiceMessageContentTypes()) {
      KSMessageMapper::sharedMapper().registerMessageType(*type, type->getObjectName());
    }
    KSMessageMapper::sharedMapper().registerMessageType(KSReadReceiptMessage::contentType(),
                                                        KSReadReceiptMessage::kObjectName);
  }
  // The body runs before the members are destroyed, so tasks still queued are dropped while host_
  // and clock_ exist.
  ~ServicesTest() override { base::RunLoop::main().discard_all(); }

  // Builds a private message from alice and puts it in the host's store under its uid. The store
  // and the caller share one object, so later changes to the returned message are seen by lookups
  // too.
  std::shared_ptr<KSMessage> Received(const std::string& uid, uint64_t seconds) {
    auto message = std::make_shared<KSMessage>();
    message->conversationType = 1;
    message->targetId = "alice";
    message->senderUserId = "alice";
    message->messageDirection = KSMessage::kDirectionReceive;
    message->messageUId = uid;
    // The first message gets 5000000000, above 2^32 = 4294967296, so an id squeezed through 32
    // bits would change. The store's size makes ids differ as long as each call brings a new uid.
    message->messageId = static_cast<int64_t>(host_.stored.size()) + 5000000000LL;
    auto text = KSTextMessage::messageWithContent("x");
    // Zero seconds gives an ordinary text, any other value a burn text.
    text->setDestructDuration(seconds);
    message->content = text;
    host_.stored[uid] = message;
    return message;
  }

  // The order of these members matters: scoped_ refers to clock_ and root_ takes its path from
  // home_, and destruction in reverse order ends both scopes before what they rest on goes away.
  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  ScriptedHost host_;
};

TEST_F(ServicesTest, SignalContentsKeepTheirFieldsThroughJsonAndArchive) {
  // The text is the exact expected encoding; it serves as the input of the decode as well.
  struct Case {
    std::shared_ptr<KSMessageContent> content;
    std::string json;
  };
  auto request = std::make_shared<KSReadReceiptRequestMessage>();
  request->messageUId = "U1";
  auto response = std::make_shared<KSReadReceiptResponseMessage>();
  response->receiptMessageDic = std::map<std::string, std::vector<std::string>>{
      {"alice", {"U1", "U2"}}, {"carol", {"U3"}}};
  auto typing = std::make_shared<KSTypingStatusMessage>();
  typing->typingContentType = "KS:TxtMsg";
  // Two empty values differ on purpose here: a send time of 0 is left out and gives {}, while an
  // empty uid list is still written as [].
  const Case cases[] = {
      {request, R"({"messageUId":"U1"})"},
      {response, R"({"receiptMessageDic":{"alice":["U1","U2"],"carol":["U3"]}})"},
      {KSSyncReadStatusMessage::notificationWithLastMessageSendTime(1700000000123),
       R"({"lastMessageSendTime":1700000000123})"},
      {KSSyncReadStatusMessage::notificationWithLastMessageSendTime(0), "{}"},
      {typing, R"({"typingContentType":"KS:TxtMsg"})"},
      {KSBurnNoticeMessage::messageWithBurnUIds({}), R"({"burnMessageUIds":[]})"},
      {KSBurnNoticeMessage::messageWithBurnUIds({"U7", "U8"}), R"({"burnMessageUIds":["U7","U8"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.content->encode(), c.json);
    // The typing status is the one content with a persistent flag; the others must report 0.
    EXPECT_EQ(c.content->persistentFlag(),
              c.content->getObjectName() == "KS:TypSts" ? KSMessagePersistentStatus : 0u);
    // Starts from a blank object made by the content's own type, so whatever the second encoding
    // holds can have come only from the JSON.
    auto decoded = c.content->messageType().create();
    decoded->decodeWithData(c.json);
    EXPECT_EQ(decoded->encode(), c.json);
    auto restored = KSMessageContent::unarchive(c.content->archive());
    if (c.content->getObjectName() != "KS:TypSts") {  // the typing status keeps no archive
      ASSERT_NE(restored, nullptr);
      EXPECT_EQ(restored->encode(), c.json);
    }
  }
  // Data that is not a JSON object leaves the fields empty and keeps the raw text.
  KSReadReceiptRequestMessage broken;
  // This is valid JSON, but an array, so there is no field to read from it.
  broken.decodeWithData(std::string("[1,2]"));
  EXPECT_FALSE(broken.messageUId);
  EXPECT_EQ(broken.rawJSONData, "[1,2]");
}

TEST_F(ServicesTest, TheResendCacheIsTheSignedInMembersWrittenAtOnceAndSafelyNamed) {
  // Dots and slashes are percent-encoded, so the user id ../bob stays one directory name and
  // cannot climb out of the cache tree, and app/key does not split into two levels.
  auto path = KSResendMessageService::cachePathFor("app/key", "../bob");
  EXPECT_EQ(path.filename(), "ResendMsgCache");
  EXPECT_EQ(path.parent_path().filename(), "%2E%2E%2Fbob");
  EXPECT_EQ(path.parent_path().parent_path().filename(), "app%2Fkey");
  {
    // This service lives in a scope of its own, so the one opened below it has to read its entries
    // from the file.
    KSResendMessageService service(host_);
    service.addResendMessage(KSReadReceiptMessage::notificationWithLastMessageSendTime(5), "alice", 1);
    service.addResendMessage(KSReadReceiptMessage::notificationWithLastMessageSendTime(5), "alice", 1);
    service.addResendMessage(KSBurnNoticeMessage::messageWithBurnUIds({"U1"}), "carol", 11);
    // Another member signed in: a cache of their own, empty.
    host_.user = "dora";
    EXPECT_TRUE(service.getAllResendMessages().empty());
    // Nobody signed in: nothing is kept, and nobody's cache takes it.
    host_.user.clear();
    service.addResendMessage(KSReadReceiptMessage::notificationWithLastMessageSendTime(9), "x", 1);
    EXPECT_TRUE(service.getAllResendMessages().empty());
    // Back to bob, so that the next service opens the cache holding the three entries.
    host_.user = "bob";
  }
  // The file alone (another service, as after a restart) holds bob's three, duplicates kept.
  KSResendMessageService again(host_);
  ASSERT_EQ(again.getResendMessagesByTargetId("alice", 1)->size(), 2u);
  ASSERT_EQ(again.getAllResendMessages().size(), 3u);
  // The same target under another conversation type finds nothing: an entry is looked up by both.
  EXPECT_FALSE(again.getResendMessagesByTargetId("alice", 3));

  // A pass removes only what was answered as sent; a failure stays for the next pass.
  host_.send_code = 30001;
  again.sendAllResendMessages();
  // Three pauses are enough for three entries. The count of 3 below also shows that a failed entry
  // is not tried twice in one pass.
  for (int i = 0; i < 3; ++i) base::RunLoop::main().advance(clock_, KSResendMessageService::kPause);
  EXPECT_EQ(host_.sent.size(), 3u);
  EXPECT_EQ(again.getAllResendMessages().size(), 3u);
  host_.send_code = 0;
  again.sendAllResendMessages();
  // No time passes here, so just the first entry goes out: 3 failed sends before plus 1 makes 4,
  // and 2 entries remain.
  base::RunLoop::main().run_pending();
  EXPECT_EQ(host_.sent.size(), 4u);  // the next one waits its pause
  EXPECT_EQ(again.getAllResendMessages().size(), 2u);
  for (int i = 0; i < 3; ++i) base::RunLoop::main().advance(clock_, KSResendMessageService::kPause);
  // The 3 failed sends of the first pass and the 3 good ones of the second.
  EXPECT_EQ(host_.sent.size(), 6u);
  EXPECT_TRUE(again.getAllResendMessages().empty());
  // Opened afresh to see that the removals reached the file and not just the memory of the other
  // service.
  KSResendMessageService reopened(host_);
  EXPECT_TRUE(reopened.getAllResendMessages().empty());
  // An empty cache sends nothing.
  reopened.sendAllResendMessages();
  EXPECT_EQ(host_.sent.size(), 6u);
}

TEST_F(ServicesTest, AFailingBurnNoticeIsRetriedEachTickButCachedOncePerUid) {
  // Declared before burn, which is built on it, so it is destroyed after burn.
  KSResendMessageService resend(host_);
  KSBurnMessageService burn(host_, resend);
  host_.send_code = 30001;
  burn.addBurnMessage(Received("U1", 30));
  // The first tick sends U1 alone. U2 is added after it, so the ticks at 2, 3 and 4 seconds carry
  // both uids.
  base::RunLoop::main().advance(clock_, std::chrono::seconds(1));
  burn.addBurnMessage(Received("U2", 30));
  for (int i = 0; i < 3; ++i) base::RunLoop::main().advance(clock_, std::chrono::seconds(1));
  // Tried at each of the four ticks (U2 joined the batch from the second).
  ASSERT_EQ(host_.sent.size(), 4u);
  auto last = std::dynamic_pointer_cast<KSBurnNoticeMessage>(host_.sent.back().content);
  ASSERT_NE(last, nullptr);
  // A failed batch is kept whole and grows; the retry does not split it into one notice per uid.
  EXPECT_EQ(last->burnMessageUIds, (std::vector<std::string>{"U1", "U2"}));
  // ...but each uid reached the resend cache once.
  auto cached = resend.getResendMessagesByTargetId("alice", 1);
  ASSERT_TRUE(cached);
  // The uids are gathered across the cached notices, however they are divided among them, so a uid
  // cached by a second failure would appear here twice.
  std::vector<std::string> uids;
  for (const auto& content : *cached) {
    for (const auto& uid : std::static_pointer_cast<KSBurnNoticeMessage>(content)->burnMessageUIds) {
      uids.push_back(uid);
    }
  }
  EXPECT_EQ(uids, (std::vector<std::string>{"U1", "U2"}));
  // Once a notice goes through, the batch is empty and nothing more is sent.
  host_.send_code = 0;
  // The first second sends the waiting batch, the fifth send in all. The second one must find
  // nothing left to send.
  base::RunLoop::main().advance(clock_, std::chrono::seconds(1));
  base::RunLoop::main().advance(clock_, std::chrono::seconds(1));
  EXPECT_EQ(host_.sent.size(), 5u);
}

TEST_F(ServicesTest, AFailingRemoteDeleteBacksOffUpToTheCap) {
  KSResendMessageService resend(host_);
  KSBurnMessageService burn(host_, resend);
  auto message = Received("U9", 1);
  burn.deleteRemoteMessage(message, true);
  // The local copy goes at once, by its 64-bit id.
  EXPECT_EQ(host_.deleted_locally, (std::vector<int64_t>{message->messageId}));
  // Guards the check above: with an id below 2^32, a cut to 32 bits would go unnoticed.
  EXPECT_GT(message->messageId, int64_t{1} << 32);
  // In steps of one second, so each attempt is stamped with the second it was due. With the first
  // at 0, they fall at 1, 3, 7, 15, 31, 63, 127, 191 and 255 s.
  for (int i = 0; i < 300; ++i) base::RunLoop::main().advance(clock_, std::chrono::seconds(1));
  // Eight attempts give the seven gaps compared below; with fewer, gaps.begin() + 7 would run past
  // the end.
  ASSERT_GE(host_.delete_attempts.size(), 8u);
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < host_.delete_attempts.size(); ++i) {
    gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(host_.delete_attempts[i] -
                                                                    host_.delete_attempts[i - 1])
                       .count());
  }
  const std::vector<int64_t> expected = {1, 2, 4, 8, 16, 32, 64};
  EXPECT_EQ(std::vector<int64_t>(gaps.begin(), gaps.begin() + 7), expected);
  for (size_t i = 7; i < gaps.size(); ++i) EXPECT_EQ(gaps[i], 64);
  // A success ends the retries.
  host_.delete_code = 0;
  // After the attempt at 255 s the next is due at 319 s, which this step from 300 to 364 s covers,
  // and it succeeds.
  base::RunLoop::main().advance(clock_, std::chrono::seconds(64));
  const size_t attempts = host_.delete_attempts.size();
  // 200 s is more than three times the 64 s cap, so a retry still alive would have to show.
  base::RunLoop::main().advance(clock_, std::chrono::seconds(200));
  EXPECT_EQ(host_.delete_attempts.size(), attempts);
}

TEST_F(ServicesTest, ABurnNoticeFromThePeerErasesOnlyTheBurnMessagesSentToIt) {
  KSResendMessageService resend(host_);
  KSBurnMessageService burn(host_, resend);
  // Sent to alice: an ordinary text, a burn text, and a burn text to carol.
  const auto sent = [&](const std::string& uid, const std::string& to, uint64_t seconds) {
    auto message = Received(uid, seconds);
    message->messageDirection = KSMessage::kDirectionSend;
    message->targetId = to;
    return message;
  };
  auto ordinary = sent("T1", "alice", 0);
  auto burnt = sent("B1", "alice", 30);
  auto carols = sent("B2", "carol", 30);
  auto notice = std::make_shared<KSMessage>();
  notice->conversationType = 1;
  notice->targetId = "alice";
  notice->senderUserId = "alice";
  notice->messageDirection = KSMessage::kDirectionReceive;
  // Each uid tests one condition: T1 has no burn duration, B2 went to carol and not to the
  // notice's sender, and "missing" is not in the store. B1 alone passes.
  notice->content = KSBurnNoticeMessage::messageWithBurnUIds({"T1", "B1", "B2", "missing"});
  // True although three of the four uids are skipped: the result says that the notice was handled,
  // not that everything in it was erased.
  EXPECT_TRUE(burn.didHoldBurnNoticeMessage(notice));
  EXPECT_EQ(host_.deleted_locally, (std::vector<int64_t>{burnt->messageId}));
  // The run loop has not been run in this test, so the first remote delete is tried within the
  // call itself.
  EXPECT_EQ(host_.delete_attempts.size(), 1u);
}

TEST_F(ServicesTest, ARefusalForGoodEndsRemoteDeletesAndResendPassesAndATransientFailureDoesNot) {
  // The flags follow KSServiceRefusedForGood: 405, 1 and 22406 lie below 30000 and 33003 above the
  // passing range, while 30016 lies inside it but is named there as final.
  const struct {
    int code;
    bool final;
  } cases[] = {{405, true},    {1, true},      {22406, true},  {33003, true}, {30016, true},
               {30001, false}, {30003, false}, {31003, false}, {32054, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    KSResendMessageService resend(host_);
    // The cases share one user and container root, so the entry that a transient case leaves in
    // the file would be counted in the next case.
    resend.clearResendMessage();
    KSBurnMessageService burn(host_, resend);
    host_.delete_code = c.code;
    // The host outlives the cases and keeps adding up attempts, so the count is taken relative to
    // this.
    const size_t attempts = host_.delete_attempts.size();
    burn.deleteRemoteMessage(Received("U" + std::to_string(c.code), 1), true);
    // Ten seconds end before the fifth attempt, which would come at 15 s.
    for (int i = 0; i < 10; ++i) base::RunLoop::main().advance(clock_, std::chrono::seconds(1));
    EXPECT_EQ(host_.delete_attempts.size() - attempts, c.final ? 1u : 4u);  // at 0, 1, 3 and 7 s

    // The same code for a cached signal at the connect's pass: it leaves the cache only when
    // it was refused for good, and the next pass has nothing of it to send.
    resend.addResendMessage(KSReadReceiptMessage::notificationWithLastMessageSendTime(5), "alice",
                            1);
    host_.send_code = c.code;
    resend.sendAllResendMessages();
    base::RunLoop::main().run_pending();
    EXPECT_EQ(resend.getAllResendMessages().size(), c.final ? 0u : 1u);
    host_.send_code = 0;
    // Drops the pending retry of a transient case before burn and resend are destroyed at the end
    // of this iteration.
    base::RunLoop::main().discard_all();
  }
}

}  // namespace
