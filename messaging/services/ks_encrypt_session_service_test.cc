// The encrypted session service between two members on hosts that hand each signal to the test
// (which delivers it to the other side), with the store rows in memory: the contents' JSON, the
// hold of server-flagged requests on the manual clock, a duplicate response, and the sealed rows
// read back by a later service. The exchanges through a real server are in messaging/client.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/model/message_mapper.h"
#include "messaging/model/text_message.h"
#include "messaging/services/ks_encrypt_contents.h"
#include "messaging/services/ks_encrypt_session_service.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"

// What the service holds for a session, secrets included, which no caller of the service gets.
class KSEncryptSessionSecretsForTesting {
 public:
  // The service's mutex is held for the whole lookup, and the session comes back by value, so
  // tests compare keys on a copy after the lock is gone.
  static std::optional<KSEncryptedSession> held(KSEncryptSessionService& service,
                                                const std::string& sessionKey) {
    std::lock_guard<std::recursive_mutex> hold(service.mu_);
    return service.lookupLocked(sessionKey);
  }
};

namespace {

using Secrets = KSEncryptSessionSecretsForTesting;

// One member: its sends wait in `outbox` (answered as sent at once); its rows live in `rows`.
class WireHost : public KSServiceHost {
 public:
  explicit WireHost(std::string user) : user(std::move(user)) {}
  struct Sent {
    uint32_t type;
    std::string target;
    std::shared_ptr<KSMessageContent> content;
  };
  std::string user;
  // Oldest signal first: Take removes from the front, and tests that want the newest read back().
  std::deque<Sent> outbox;
  // Keyed by target_id, which for these rows is the session key, so a test can fetch a row with
  // the key that Start returned.
  std::map<std::string, KeshCloud::CEncryptedChatInfo> rows;

  std::string serviceCurrentUserId() const override { return user; }
  std::string serviceAppKey() const override { return "app-key"; }
  void serviceSendMessage(uint32_t type, const std::string& target,
                          std::shared_ptr<KSMessageContent> content, SendSuccess success,
                          SendError) override {
    // The message is queued before success runs, so anything sent from inside that callback lands
    // behind it. The error callback is dropped, which means a failed send cannot be played through
    // this host.
    outbox.push_back({type, target, content});
    if (success) success(0);
  }
  void serviceSendDirectionalMessage(uint32_t, const std::string&, const std::vector<std::string>&,
                                     std::shared_ptr<KSMessageContent>, SendSuccess,
                                     SendError error) override {
    // A directional send fails at once and leaves nothing in the outbox, so a signal sent this way
    // would show up as a missing message in Take.
    if (error) error(33003, 0);
  }
  // The message and receipt calls from here on are inert: lookups give null and updates report
  // false, so their use by a service leaves no trace for a test to check.
  std::shared_ptr<KSMessage> serviceMessageByUId(const std::string&) override { return nullptr; }
  bool serviceClearUnreadStatus(uint32_t, const std::string&, int64_t) override { return false; }
  bool serviceUpdateReceipt(const std::string&, uint32_t, int64_t) override { return false; }
  bool serviceUpdateReceiptInfo(const std::string&, const std::string&) override { return false; }
  bool serviceSetDeleteTime(int64_t, int64_t) override { return false; }
  bool serviceDeleteLocalMessage(int64_t) override { return false; }
  void serviceReceiptRequest(uint32_t, const std::string&, const std::string&) override {}
  void serviceReceiptResponse(uint32_t, const std::string&, const std::string&,
                              const std::map<std::string, int64_t>&) override {}
  // The engine's rules: a new row once; an update needs target, remote id and key and writes
  // only what is set.
  bool serviceCreateEncInfo(const KeshCloud::CEncryptedChatInfo& info) override {
    // emplace keeps an existing row and reports false, so a second create for the same target
    // cannot overwrite the key already stored.
    return rows.emplace(info.target_id, info).second;
  }
  bool serviceGetEncInfo(const std::string& key, KeshCloud::CEncryptedChatInfo* out) override {
    // When the key is unknown, out keeps whatever the caller put in it, and the false result is
    // the sole sign of the miss.
    auto found = rows.find(key);
    if (found == rows.end()) return false;
    *out = found->second;
    return true;
  }
  bool serviceSetEncInfo(const KeshCloud::CEncryptedChatInfo& info) override {
    auto found = rows.find(info.target_id);
    if (found == rows.end() || info.remote_id.empty() || info.key.empty()) return false;
    found->second.remote_id = info.remote_id;
    found->second.key = info.key;
    // An empty extra or a status of 0 means "keep the stored one". A row at status 3 updated with
    // status 0 stays at 3, so neither field can be reset through this call.
    if (!info.extra.empty()) found->second.extra = info.extra;
    if (info.status != 0) found->second.status = info.status;
    return true;
  }
  bool serviceRemoveEnc(const std::string& key) override { return rows.erase(key) > 0; }
  bool serviceClearEnc() override {
    rows.clear();
    return true;
  }
  // The rows come back as copies in key order, because the map is sorted, not in the order they
  // were created.
  std::vector<KeshCloud::CEncryptedChatInfo> serviceEncInfos() override {
    std::vector<KeshCloud::CEncryptedChatInfo> all;
    for (const auto& [key, row] : rows) all.push_back(row);
    return all;
  }
};

// Keeps the callbacks in order of arrival. Bob does not start a session himself, so the key in his
// last entry is how the tests learn the name of his side.
class Statuses : public KSEncryptedStatusDelegate {
 public:
  void onEncryptSessionStatusChange(const std::string& key, uint32_t status) override {
    seen.emplace_back(key, status);
  }
  std::vector<std::pair<std::string, uint32_t>> seen;
};

// Two services with separate hosts share one clock, one container root and the main run loop.
// Nothing passes between them by itself: a signal arrives when a test takes it from one outbox and
// hands it to the other service, so each step can be repeated, withheld or altered.
class EncryptSessionTest : public ::testing::Test {
 protected:
  EncryptSessionTest() {
    // The test drives the main loop itself through advance, so the loop has to belong to the
    // thread that runs the test.
    base::RunLoop::main().bind_to_current_thread();
    // The mapper is shared by the whole process and finds a content class by its object name. The
    // text type is registered below as well, because the wrapper test needs "KS:TxtMsg" to resolve
    // to a class.
    for (const KSMessageContentType* type : KSEncryptMessageContentTypes()) {
      KSMessageMapper::sharedMapper().registerMessageType(*type, type->getObjectName());
    }
    KSMessageMapper::sharedMapper().registerMessageType(KSTextMessage::contentType(),
                                                        KSTextMessage::kObjectName);
    alice_.setKSEncryptedStatusDelegate(aliceSeen_);
    bob_.setKSEncryptedStatusDelegate(bobSeen_);
  }
  // The main loop outlives the fixture. Work still waiting on it, such as a held request, is
  // dropped here, before the services it may refer to are destroyed and before the next test could
  // run it.
  ~EncryptSessionTest() override { base::RunLoop::main().discard_all(); }

  // The next signal `from` sent, as its peer receives it (received status as given).
  std::shared_ptr<KSMessage> Take(WireHost& from, uint32_t receivedStatus = 0) {
    // ASSERT macros need a function returning void, so an empty outbox is reported with EXPECT and
    // then answered with null.
    EXPECT_FALSE(from.outbox.empty());
    if (from.outbox.empty()) return nullptr;
    // Copied before the pop, since a reference to the front element would dangle after it.
    WireHost::Sent sent = from.outbox.front();
    from.outbox.pop_front();
    return As(from.user, sent.content, receivedStatus);
  }
  static std::shared_ptr<KSMessage> As(const std::string& sender,
                                       std::shared_ptr<KSMessageContent> content,
                                       uint32_t receivedStatus = 0) {
    auto message = std::make_shared<KSMessage>();
    message->conversationType = 1;
    // In a one-to-one conversation the receiver sees the peer as the target. A signal taken from
    // alice's host therefore reaches bob with both target and sender set to "alice".
    message->targetId = sender;
    message->senderUserId = sender;
    message->messageDirection = KSMessage::kDirectionReceive;
    message->receivedStatus = receivedStatus;
    message->content = std::move(content);
    return message;
  }
  std::string Start() {
    std::string key;
    // The lambda writes to a local by reference, so it has to run before startEncryptedSession
    // returns. WireHost reports success inside the send call, which makes that possible; an empty
    // result means the callback did not come.
    alice_.startEncryptedSession("bob", [&](const std::string& k) { key = k; }, nullptr);
    return key;
  }

  // Declaration order matters from here on: the clock precedes its scope, the directory precedes
  // the container root, and both hosts precede the services that refer to them. Destruction runs
  // the other way round, so the services go before what they use.
  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  WireHost aliceHost_{"alice"}, bobHost_{"bob"};
  KSEncryptSessionService alice_{aliceHost_}, bob_{bobHost_};
  std::shared_ptr<Statuses> aliceSeen_ = std::make_shared<Statuses>(),
                            bobSeen_ = std::make_shared<Statuses>();
};

TEST_F(EncryptSessionTest, ContentsKeepTheirFieldsThroughJsonAndArchive) {
  auto request = std::make_shared<KSEncryptRequestMessage>();
  request->requesterEncId = "e1";
  request->requesterKey = "v1:k";
  auto response = std::make_shared<KSEncryptResponseMessage>();
  response->requesterEncId = "e1";
  response->responserEncId = "e2";
  response->responserKey = "v1:r";
  auto confirm = std::make_shared<KSEncryptConfirmMessage>();
  confirm->requesterEncId = "e1";
  confirm->responserEncId = "e2";
  auto cancel = std::make_shared<KSEncryptCancelMessage>();
  cancel->requesterEncId = "e2";
  cancel->senderUserInfo = std::make_shared<KSUserInfo>();
  cancel->senderUserInfo->userId = "alice";
  auto terminate = std::make_shared<KSEncryptTerminateMessage>();
  terminate->senderEncId = "e1";
  auto wrapper = std::make_shared<KSEncryptedMessage>();
  wrapper->remoteEncId = "e2";
  wrapper->originalObjName = KSTextMessage::kObjectName;
  wrapper->encryptedContent = KSTextMessage::messageWithContent("hi");
  wrapper->extra = "x";
  // The JSON is compared as exact text, so key order counts: the expected strings list their keys
  // alphabetically. Fields left unset must be absent, as with the terminate, whose receiverEncId
  // is not set and does not appear.
  struct Case {
    std::shared_ptr<KSMessageContent> content;
    std::string json;
  };
  const Case cases[] = {
      {request, R"({"requesterEncId":"e1","requesterKey":"v1:k"})"},
      {response, R"({"requesterEncId":"e1","responserEncId":"e2","responserKey":"v1:r"})"},
      {confirm, R"({"requesterEncId":"e1","responserEncId":"e2"})"},
      {cancel, R"({"requesterEncId":"e2","user":{"id":"alice"}})"},
      {terminate, R"({"senderEncId":"e1"})"},
      {wrapper,
       R"({"encryptedContent":{"content":"hi"},"extra":"x","originalObjName":"KS:TxtMsg","remoteEncId":"e2"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.content->encode(), c.json);
    EXPECT_EQ(c.content->persistentFlag(), 0u);
    // messageType().create() builds an empty object of the same class from the base pointer, so
    // one loop covers the decoding of all six contents.
    auto decoded = c.content->messageType().create();
    decoded->decodeWithData(c.json);
    EXPECT_EQ(decoded->encode(), c.json);
    auto restored = KSMessageContent::unarchive(c.content->archive());
    ASSERT_NE(restored, nullptr);
    // A plain substring test picks the cancel row: "requester" contains "ues" but not "user", so
    // the other rows take the first branch.
    EXPECT_EQ(restored->encode(), c.json.find("user") == std::string::npos
                                      ? c.json
                                      : R"({"requesterEncId":"e2"})");  // "user" is not archived
  }
  // The wire form carries a string, an unknown name no class: no wrapped content either way.
  for (const char* json : {R"({"remoteEncId":"e2","originalObjName":"KS:TxtMsg","encryptedContent":"v1:abc"})",
                           R"({"remoteEncId":"e2","originalObjName":"KS:NoSuch","encryptedContent":{"content":"hi"}})"}) {
    KSEncryptedMessage read;
    read.decodeWithData(std::string(json));
    // The id is still read when the wrapped part is not, so a null encryptedContent alone does not
    // mean that decoding failed.
    EXPECT_EQ(read.remoteEncId, "e2") << json;
    EXPECT_EQ(read.encryptedContent, nullptr) << json;
  }
  KSEncryptedMessage empty;
  // Unset fields are left out altogether, not written as null or as empty strings.
  EXPECT_EQ(empty.encode(), "{}");
  KSEncryptRequestMessage notJson;
  // Text that does not parse must leave the optional fields without a value, which a reader can
  // tell apart from an empty id.
  notJson.decodeWithData(std::string("not json"));
  EXPECT_FALSE(notJson.requesterEncId);
  EXPECT_FALSE(notJson.requesterKey);
}

TEST_F(EncryptSessionTest, BothSidesAgreeAndTheStoredRowsHoldOnlySealedSecrets) {
  const std::string aliceKey = Start();
  ASSERT_FALSE(aliceKey.empty());
  // Each of the three deliveries depends on the one before: bob's outbox has no response until he
  // has consumed the request, and alice sends no confirm until she has consumed the response.
  ASSERT_TRUE(bob_.didHoldEncryptSignalMessage(Take(aliceHost_), false));   // request
  ASSERT_TRUE(alice_.didHoldEncryptSignalMessage(Take(bobHost_), false));   // response
  ASSERT_TRUE(bob_.didHoldEncryptSignalMessage(Take(aliceHost_), false));   // confirm
  // Two callbacks on bob's side: status 2 when the request arrived and 3 when the confirm did.
  ASSERT_EQ(bobSeen_->seen.size(), 2u);
  const std::string bobKey = bobSeen_->seen.back().first;
  auto a = alice_.getEncryptedSession(aliceKey);
  auto b = bob_.getEncryptedSession(bobKey);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 3u);
  EXPECT_EQ(b->status, 3u);
  // The copies handed out hold no secret; the services hold the same agreed key.
  EXPECT_TRUE(a->encryptedKey.empty() && a->encPrivateKey.empty());
  EXPECT_TRUE(b->encryptedKey.empty() && b->encPrivateKey.empty());
  // The agreed key has to be read from inside the services, because the copies from
  // getEncryptedSession have it blanked.
  const auto heldA = Secrets::held(alice_, aliceKey);
  const auto heldB = Secrets::held(bob_, bobKey);
  ASSERT_TRUE(heldA && heldB);
  EXPECT_EQ(heldA->encryptedKey, heldB->encryptedKey);
  EXPECT_FALSE(heldA->encryptedKey.empty());
  // Once the shared key is agreed the private halves have no further use, and both sides must have
  // dropped them.
  EXPECT_TRUE(heldA->encPrivateKey.empty());
  EXPECT_TRUE(heldB->encPrivateKey.empty());
  auto sealed = alice_.sealForSession(aliceKey, R"({"content":"x"})");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(bob_.openForSession(bobKey, *sealed), R"({"content":"x"})");
  // An unknown id fails even though the peer named in the key is right; there is no fallback to
  // another session with the same user.
  EXPECT_FALSE(bob_.openForSession("none;;;alice", *sealed));

  // A later service on the same rows and device key reads the session back; the row itself
  // names neither key in clear.
  const KeshCloud::CEncryptedChatInfo row = aliceHost_.rows.at(aliceKey);
  // A substring search also catches the key sitting in clear inside a longer stored text, which a
  // comparison for equality would miss.
  EXPECT_EQ(row.key.find(heldA->encryptedKey), std::string::npos);
  EXPECT_NE(row.key, heldA->encryptedKey);
  {
    // This instance starts with nothing in memory, so whatever it returns must have come from the
    // rows and the key file.
    KSEncryptSessionService later(aliceHost_);
    auto back = later.getEncryptedSession(aliceKey);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->targetId, aliceKey);
    EXPECT_EQ(back->status, 3u);
    EXPECT_EQ(Secrets::held(later, aliceKey)->encryptedKey, heldA->encryptedKey);
    EXPECT_EQ(later.openForSession(aliceKey, *sealed), R"({"content":"x"})");
    EXPECT_EQ(back->remoteEncId, KSEncryptSessionService::encIdOf(bobKey));
  }
  // Another device's key opens nothing: the session has no key there.
  {
    // The second argument points to a different key file. The row is still found, so the session
    // exists here, but its secret cannot be unsealed and stays empty, and both sealing and opening
    // then refuse.
    KSEncryptSessionService elsewhere(aliceHost_, home_.path() / "other" / "EncSessionKey");
    ASSERT_TRUE(elsewhere.getEncryptedSession(aliceKey));
    EXPECT_TRUE(Secrets::held(elsewhere, aliceKey)->encryptedKey.empty());
    EXPECT_FALSE(elsewhere.openForSession(aliceKey, *sealed));
    EXPECT_FALSE(elsewhere.sealForSession(aliceKey, "x"));
  }
  // The permission bits must be exactly 0600. Masking with 0777 drops special bits and keeps group
  // and other access visible: 0644 would stay 0644 and fail.
  const auto mode = std::filesystem::status(KSSessionKeyVault::defaultPath()).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The summary list: keys and remote ids only.
  auto all = alice_.getAllEncryptSession();
  ASSERT_EQ(all.size(), 1u);
  // The session is at status 3, yet the summary reports 0, so a caller that needs the status has
  // to ask for the single session.
  EXPECT_EQ(all[0].status, 0u);
  EXPECT_TRUE(all[0].encryptedKey.empty());

  // A second response for the established session draws a cancel carrying the responder's id.
  auto again = std::make_shared<KSEncryptResponseMessage>();
  // The requester id is alice's real one, so the response is matched to the established session
  // and differs from the first just in its responder.
  again->requesterEncId = KSEncryptSessionService::encIdOf(aliceKey);
  again->responserEncId = "another";
  again->responserKey = "v1:x";
  ASSERT_TRUE(alice_.didHoldEncryptSignalMessage(As("bob", again), false));
  // The two Takes of the handshake emptied this outbox, so the one entry must be the answer to the
  // duplicate.
  ASSERT_EQ(aliceHost_.outbox.size(), 1u);
  auto cancel = std::dynamic_pointer_cast<KSEncryptCancelMessage>(aliceHost_.outbox.back().content);
  ASSERT_TRUE(cancel);
  // Despite its name, the field holds the id of the responder being turned down, which is how the
  // receiving side finds its own session.
  EXPECT_EQ(cancel->requesterEncId, "another");
  EXPECT_EQ(aliceHost_.outbox.back().type, 11u);
  // The established session must still point at bob's first id; a late response may not redirect
  // it.
  EXPECT_EQ(alice_.getEncryptedSession(aliceKey)->remoteEncId, KSEncryptSessionService::encIdOf(bobKey));

  // Quit sends the terminate and removes the row; the peer's session becomes 5.
  alice_.quitEncryptedSession(aliceKey);
  // The terminate was queued behind the cancel, so the cancel has to go first or Take would
  // deliver the wrong signal.
  aliceHost_.outbox.pop_front();  // the cancel
  ASSERT_TRUE(bob_.didHoldEncryptSignalMessage(Take(aliceHost_), false));
  // The two ends finish differently: the side that quits loses its session and row, while the peer
  // keeps a session marked 5.
  EXPECT_EQ(bob_.getEncryptedSession(bobKey)->status, 5u);
  EXPECT_FALSE(alice_.getEncryptedSession(aliceKey));
  EXPECT_TRUE(aliceHost_.rows.empty());
  // The terminated session still holds its key, and uses it for nothing.
  EXPECT_FALSE(Secrets::held(bob_, bobKey)->encryptedKey.empty());
  // With the key still present, this refusal has to come from the status, so a check for an empty
  // key would not be enough.
  EXPECT_FALSE(bob_.openForSession(bobKey, *sealed));
  EXPECT_FALSE(bob_.sealForSession(bobKey, "x"));
}

TEST(EncryptedSessionSecrets, ACleansedSecretLeavesNoByteOfItsValue) {
  // 63 characters are more than the usual in-place string buffers hold, so the value lies on the
  // heap, where leftover bytes would be easy to overlook.
  std::string secret = "v1:" + std::string(60, 'k');
  const char* buffer = secret.data();
  // Taken before the cleansing so that the check spans the full allocation, including bytes past
  // the 63 in use.
  const size_t capacity = secret.capacity();
  KSCleanseSecret(secret);
  EXPECT_TRUE(secret.empty());
  // Same buffer (clear keeps it): every byte of it is zero now.
  ASSERT_EQ(secret.data(), buffer);
  // The address check before this line is essential: had the string moved to another buffer, the
  // old pointer would dangle.
  EXPECT_EQ(std::string(buffer, capacity), std::string(capacity, '\0'));
}

TEST_F(EncryptSessionTest, FlaggedRequestsWaitTheirHoldOnTheClockAndAConfirmOrACopyEndsThem) {
  struct Case {
    const char* what;
    int copies;          // of the flagged request
    bool confirmInHold;  // a flagged confirm of the same requester id within the hold
    size_t responses;
  };
  const Case cases[] = {
      {"one request", 1, false, 1},
      {"two copies", 2, false, 1},
      {"confirmed within the hold", 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one bob, and his response to the previous case would otherwise be counted
    // again.
    bobHost_.outbox.clear();
    auto request = std::make_shared<KSEncryptRequestMessage>();
    // A separate requester id for each case keeps a hold or session left by an earlier one from
    // matching this request.
    request->requesterEncId = std::string("req-") + c.what;
    request->requesterKey = KSEncryptedDH::generatePairKey()->pubKey;
    for (int i = 0; i < c.copies; ++i) {
      // A held request is reported as consumed straight away, although its response is still to
      // come, and so is the second copy.
      EXPECT_TRUE(bob_.didHoldEncryptSignalMessage(As("alice", request, 8), true));
    }
    // The hold is 200 ms, and 199 is the last moment at which nothing may have been sent. The
    // clock is manual, so no real time passes.
    base::RunLoop::main().advance(clock_, std::chrono::milliseconds(199));
    EXPECT_TRUE(bobHost_.outbox.empty());
    if (c.confirmInHold) {
      auto confirm = std::make_shared<KSEncryptConfirmMessage>();
      confirm->requesterEncId = request->requesterEncId;
      // No session of bob's has this id. He has not answered yet, so the confirm must end the hold
      // by the requester id alone.
      confirm->responserEncId = "none";
      EXPECT_TRUE(bob_.didHoldEncryptSignalMessage(As("alice", confirm, 8), true));
    }
    base::RunLoop::main().advance(clock_, std::chrono::milliseconds(1));
    // By now 500 ms have passed in total, enough to show that the second copy does not bring a
    // late second response.
    base::RunLoop::main().advance(clock_, std::chrono::milliseconds(300));
    EXPECT_EQ(bobHost_.outbox.size(), c.responses);
    if (c.responses == 1) {
      auto response =
          std::dynamic_pointer_cast<KSEncryptResponseMessage>(bobHost_.outbox.front().content);
      ASSERT_TRUE(response);
      EXPECT_EQ(response->requesterEncId, request->requesterEncId);
      EXPECT_EQ(bobHost_.outbox.front().target, "alice");
    }
  }
  // An unflagged request is answered at once.
  bobHost_.outbox.clear();
  auto now = std::make_shared<KSEncryptRequestMessage>();
  now->requesterEncId = "req-now";
  now->requesterKey = KSEncryptedDH::generatePairKey()->pubKey;
  // The clock is not advanced after this call, so the response has to be sent before it returns.
  EXPECT_TRUE(bob_.didHoldEncryptSignalMessage(As("alice", now), false));
  EXPECT_EQ(bobHost_.outbox.size(), 1u);
}

TEST_F(EncryptSessionTest, SignalsFromTheWrongSenderOrWithOtherIdsAreConsumedAndChangeNothing) {
  const std::string aliceKey = Start();
  ASSERT_TRUE(bob_.didHoldEncryptSignalMessage(Take(aliceHost_), false));  // bob at 2
  const std::string bobKey = bobSeen_->seen.back().first;
  const std::string bobId = KSEncryptSessionService::encIdOf(bobKey);
  const std::string aliceId = KSEncryptSessionService::encIdOf(aliceKey);
  // The responder id is the right one throughout, which leaves the requester id as the one thing
  // wrong in the confirm cases.
  auto confirm = [&](const std::string& requester) {
    auto c = std::make_shared<KSEncryptConfirmMessage>();
    c->requesterEncId = requester;
    c->responserEncId = bobId;
    return c;
  };
  auto cancel = std::make_shared<KSEncryptCancelMessage>();
  // Both this cancel and the terminate carry ids that match bob's session. When carol sends them,
  // the sender is the sole reason to ignore them.
  cancel->requesterEncId = bobId;
  auto terminate = std::make_shared<KSEncryptTerminateMessage>();
  terminate->senderEncId = aliceId;
  terminate->receiverEncId = bobId;
  auto inGroup = As("alice", cancel);
  // Sender and id are correct here; the conversation type and target alone make the signal
  // invalid.
  inGroup->conversationType = 3;
  inGroup->targetId = "group-1";
  auto own = As("bob", cancel);
  struct Case {
    const char* what;
    std::shared_ptr<KSMessage> message;
  };
  const Case cases[] = {
      {"confirm naming another requester", As("alice", confirm("someone-else"))},
      {"confirm without a requester", As("alice", confirm(""))},
      {"cancel from carol", As("carol", cancel)},
      {"terminate from carol", As("carol", terminate)},
      {"cancel posted in a group", inGroup},
      {"cancel from the own account", own},
  };
  // All cases act on the same session, so a signal wrongly accepted in one case would also fail
  // the ones after it.
  for (const Case& c : cases) {
    EXPECT_TRUE(bob_.didHoldEncryptSignalMessage(c.message, false)) << c.what;
    EXPECT_EQ(bob_.getEncryptedSession(bobKey)->status, 2u) << c.what;
  }
  // The one entry comes from the request; an ignored signal must not notify the delegate either.
  EXPECT_EQ(bobSeen_->seen.size(), 1u);
  // An ordinary message returns false, which leaves it to the caller, unlike the ignored signals
  // that were reported as consumed.
  EXPECT_FALSE(bob_.didHoldEncryptSignalMessage(As("alice", KSTextMessage::messageWithContent("x")),
                                                false));
  // The right confirm establishes it.
  EXPECT_TRUE(bob_.didHoldEncryptSignalMessage(As("alice", confirm(aliceId)), false));
  // Reaching 3 shows that the session was still able to complete, so the earlier cases failed
  // because of their content and not because of a broken setup.
  EXPECT_EQ(bob_.getEncryptedSession(bobKey)->status, 3u);
}

}  // namespace
