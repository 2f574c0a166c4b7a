// Encrypted sessions between members: each member's client on its own engine, signed in to the
// routing server on 127.0.0.1. The server and the members' files must never see a session's
// contents or keys in clear.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/members_test_util.h"
#include "messaging/model/text_message.h"
#include "messaging/services/ks_encrypt_contents.h"
#include "messaging/services/ks_encrypt_session_service.h"
#include "messaging/services/ks_session_crypto.h"

// What the service holds for a session, secrets included, which no caller of the service gets.
class KSEncryptSessionSecretsForTesting {
 public:
  // Reaches past the service's public getters, which blank both secrets, and returns a copy that
  // the caller can read after the lock is released.
  static std::optional<KSEncryptedSession> held(KSEncryptSessionService& service,
                                                const std::string& sessionKey) {
    // The lookup expects the service's lock to be held. The mutex is recursive, so this also works
    // from a status callback on a thread that already holds it.
    std::lock_guard<std::recursive_mutex> hold(service.mu_);
    return service.lookupLocked(sessionKey);
  }
};

namespace {

using client_test::Await;
using Secrets = KSEncryptSessionSecretsForTesting;
using client_test::SendOutcome;

// Every status change in order; at status 2 (the responder's session is new and still holds its
// private key) a copy of the session is kept.
class StatusLog : public KSEncryptedStatusDelegate {
 public:
  explicit StatusLog(KSIMClient& client) : client_(client) {}
  void onEncryptSessionStatusChange(const std::string& key, uint32_t status) override {
    std::optional<KSEncryptedSession> copy;
    // The copy has to be made inside this callback: by the time the session is established the
    // private key has been erased. The lookup takes and releases the service's lock before mu_ is
    // taken, so the two locks are never nested here.
    if (status == KSEncryptedSession::kStatusReceived) {
      copy = Secrets::held(client_.encryptSessionService(), key);
    }
    std::lock_guard<std::mutex> hold(mu_);
    changes_.emplace_back(key, status);
    // Later changes carry no copy and must not wipe the one already kept.
    if (copy) received_ = copy;
    cv_.notify_all();
  }
  // The key of the first change to `status`, once it came (for changes made off the main loop).
  std::optional<std::string> Wait(uint32_t status) {
    std::unique_lock<std::mutex> hold(mu_);
    std::optional<std::string> key;
    // The whole log is scanned on each wake-up, so a change that came before the wait began counts
    // too. The test on key keeps the first match, and a timeout returns no value.
    cv_.wait_for(hold, client_test::kRealWait, [&] {
      for (const auto& [k, s] : changes_) {
        if (s == status && !key) key = k;
      }
      return key.has_value();
    });
    return key;
  }
  // The same search without waiting, meant for polling from a loop that has to keep the main queue
  // running.
  std::optional<std::string> Seen(uint32_t status) {
    std::lock_guard<std::mutex> hold(mu_);
    for (const auto& [k, s] : changes_) {
      if (s == status) return k;
    }
    return std::nullopt;
  }
  // Returns a copy made under the lock, since other threads may still be adding changes while a
  // test compares.
  std::vector<std::pair<std::string, uint32_t>> changes() {
    std::lock_guard<std::mutex> hold(mu_);
    return changes_;
  }
  std::optional<KSEncryptedSession> received() {
    std::lock_guard<std::mutex> hold(mu_);
    return received_;
  }

 private:
  KSIMClient& client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, uint32_t>> changes_;
  std::optional<KSEncryptedSession> received_;
};

class EncryptionTest : public client_test::MembersTest {
 protected:
  // Each side names the shared session by its own key, made of its own enc id and the other user's
  // name. The two keys therefore differ and are not interchangeable.
  struct Pair {
    std::string aliceKey, bobKey;
    std::optional<KSEncryptedSession> bobAtRequest;  // with its private key
  };

  // Creates and registers a user's log on first use. The client takes the delegate as a weak
  // pointer, so logs_ must own it or the callbacks would stop. The user has to be signed in first,
  // and the first call must come before any session starts, or early changes are missed.
  StatusLog& LogOf(const std::string& user) {
    auto& log = logs_[user];
    if (!log) {
      log = std::make_shared<StatusLog>(*Client(user).client);
      Client(user).client->setKSEncryptedStatusDelegate(log);
    }
    return *log;
  }

  // alice asks bob for a session and both hear it established.
  Pair Establish() {
    KSIMClient& alice = SignIn("alice");
    SignIn("bob");
    // Both logs are attached before the request goes out, so the first status on either side is
    // caught.
    LogOf("alice");
    LogOf("bob");
    std::promise<std::string> started;
    auto future = started.get_future();
    // An error is turned into text in place of the key, so a failure shows up as a readable
    // mismatch in the peer check below.
    alice.startEncryptedSession(
        "bob", [&](const std::string& key) { started.set_value(key); },
        [&](int code) { started.set_value("error " + std::to_string(code)); });
    EXPECT_TRUE(Await(future));
    Pair pair;
    pair.aliceKey = future.get();
    EXPECT_EQ(KSEncryptSessionService::peerOf(pair.aliceKey), "bob");
    // alice's confirm is answered on the main loop, bob's arrives on his receive queue.
    EXPECT_TRUE(PumpUntil([&] { return LogOf("alice").Seen(3) && LogOf("bob").Seen(3); }));
    pair.bobKey = LogOf("bob").Seen(3).value_or("");
    EXPECT_EQ(KSEncryptSessionService::peerOf(pair.bobKey), "alice");
    // The copy kept at status 2 is the one place where a test can still find bob's private key.
    pair.bobAtRequest = LogOf("bob").received();
    return pair;
  }

  SendOutcome SendsIn(KSIMClient& from, uint64_t type, const std::string& target,
                      std::shared_ptr<KSMessageContent> content,
                      std::shared_ptr<KSMessage>* record = nullptr) {
    std::promise<SendOutcome> done;
    auto future = done.get_future();
    // For conversation type 11 the target is a session key, for type 1 a user's name. The call
    // returns its message record right away, while the outcome arrives later through the blocks.
    auto message = from.sendMessage(
        type, target, std::move(content), std::nullopt,
        [&](int64_t id) { done.set_value({true, 0, id}); },
        [&](int code, int64_t id) { done.set_value({false, code, id}); });
    // The record is a shared object, so a caller that asked for it can read the final sent status
    // once the wait below is over.
    if (record) *record = message;
    EXPECT_TRUE(Await(future));
    return future.get();
  }

  // A text sent in `from`'s encrypted conversation, as `to` received it.
  std::shared_ptr<KSMessage> Chat(const std::string& from, const std::string& key,
                                  const std::string& to, const std::string& text) {
    client_test::Inbox& inbox = InboxOf(to);
    // Counted before the send, so a message that arrives very quickly is still seen as the new
    // one.
    const size_t before = inbox.got().size();
    const SendOutcome sent =
        SendsIn(*Client(from).client, 11, key, KSTextMessage::messageWithContent(text));
    EXPECT_TRUE(sent.ok) << sent.code;
    EXPECT_TRUE(inbox.WaitCount(before + 1));
    // The newest entry is this text because callers send one and wait for it before sending the
    // next.
    return inbox.got().back().message;
  }

  // Everything written below the test's home folder, in one text per file.
  std::vector<std::pair<std::string, std::string>> Files() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
      if (!entry.is_regular_file()) continue;
      // Binary mode keeps the bytes exactly as stored, which matters when searching for a raw key.
      std::ifstream in(entry.path(), std::ios::binary);
      files.emplace_back(entry.path().string(), std::string(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>()));
    }
    return files;
  }

  // Owns the delegates for the whole test, since the clients hold them weakly.
  std::map<std::string, std::shared_ptr<StatusLog>> logs_;
};

TEST_F(EncryptionTest, TwoMembersChatSealedThroughTheServerAndTheStoreKeepsNoKeyInClear) {
  const Pair pair = Establish();
  KSIMClient& alice = *Client("alice").client;
  KSIMClient& bob = *Client("bob").client;
  EXPECT_EQ(alice.getEncryptedSessionStatus(pair.aliceKey), 3u);
  EXPECT_EQ(bob.getEncryptedSessionStatus(pair.bobKey), 3u);
  // Each side names the other's enc id.
  EXPECT_EQ(bob.encryptSessionService().getEncryptedSession(pair.bobKey)->remoteEncId,
            KSEncryptSessionService::encIdOf(pair.aliceKey));
  EXPECT_EQ(alice.encryptSessionService().getEncryptedSession(pair.aliceKey)->remoteEncId,
            KSEncryptSessionService::encIdOf(pair.bobKey));
  // The requester goes from 1 (requested) to 3 (established), the responder from 2 (received) to
  // 3. Comparing whole lists also rules out repeated or extra notifications.
  std::vector<std::pair<std::string, uint32_t>> aliceSeen = {{pair.aliceKey, 1}, {pair.aliceKey, 3}};
  std::vector<std::pair<std::string, uint32_t>> bobSeen = {{pair.bobKey, 2}, {pair.bobKey, 3}};
  EXPECT_EQ(LogOf("alice").changes(), aliceSeen);
  EXPECT_EQ(LogOf("bob").changes(), bobSeen);

  // Texts both ways arrive decrypted in the receiver's encrypted conversation.
  struct Line {
    std::string from, key, to, text;
  };
  const std::vector<Line> lines = {
      {"alice", pair.aliceKey, "bob", "meet me at the lighthouse at nine"},
      {"bob", pair.bobKey, "alice", "bring the blue umbrella"},
      {"alice", pair.aliceKey, "bob", "ünïcödé and \"quotes\" survive"},
  };
  for (const Line& line : lines) {
    auto got = Chat(line.from, line.key, line.to, line.text);
    EXPECT_EQ(got->conversationType, 11u) << line.text;
    // The receiver sees the message under its own key for the session, not under the one the
    // sender used.
    EXPECT_EQ(got->targetId, line.to == "bob" ? pair.bobKey : pair.aliceKey);
    EXPECT_EQ(got->objectName, KSTextMessage::kObjectName);
    auto text = std::dynamic_pointer_cast<KSTextMessage>(got->content);
    ASSERT_TRUE(text) << line.text;
    EXPECT_EQ(text->content, line.text);
    EXPECT_GT(got->messageId, 0) << "stored in the receiver's encrypted conversation";
  }
  auto history = bob.getHistoryMessages(11, pair.bobKey, -1, 10);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 3u);  // two received, one sent

  // The server only ever held sealed wrappers and the negotiation's public parts.
  const std::string agreed =
      Secrets::held(bob.encryptSessionService(), pair.bobKey)->encryptedKey;
  // The secrets must not be empty before they are searched for: an empty string is found in any
  // text, and the searches below would then say nothing about the keys.
  ASSERT_FALSE(agreed.empty());
  ASSERT_TRUE(pair.bobAtRequest);
  const std::string bobPrivate = pair.bobAtRequest->encPrivateKey;
  ASSERT_FALSE(bobPrivate.empty());
  size_t wrappers = 0;
  for (const char* user : {"alice", "bob"}) {
    for (const auto& [name, content] : server_.StoredContentsFor(user)) {
      for (const Line& line : lines) {
        // A prefix is enough to reveal a leak, even of a shortened text. In the third line twelve
        // bytes are exactly the first word and the space after it, since four of its letters take
        // two bytes each.
        EXPECT_EQ(content.find(line.text.substr(0, 12)), std::string::npos) << name;
      }
      EXPECT_EQ(content.find(agreed), std::string::npos) << name;
      EXPECT_EQ(content.find(bobPrivate), std::string::npos) << name;
      // The negotiation messages have passed the secret searches above as well; only the format
      // checks below are limited to wrappers.
      if (name != KSEncryptedMessage::kObjectName) continue;
      ++wrappers;
      // With exceptions turned off, malformed content gives a value that is not an object, so the
      // next check fails with the content printed instead of the test being thrown out.
      const base::Json wire = base::Json::parse(content, nullptr, false);
      ASSERT_TRUE(wire.is_object()) << content;
      EXPECT_EQ(wire["originalObjName"], KSTextMessage::kObjectName);
      ASSERT_TRUE(wire["encryptedContent"].is_string());
      // A search with rfind limited to position 0 is a starts-with test: the sealed text must open
      // with its version mark.
      EXPECT_EQ(wire["encryptedContent"].get<std::string>().rfind("v1:", 0), 0u);
    }
  }
  // One wrapper for each line, two kept for bob and one for alice. This also proves that the
  // checks in the loop really ran.
  EXPECT_EQ(wrappers, lines.size());

  // No file of either member holds a session key or a private key, as text or as bytes; the
  // store rows hold them sealed, the private keys erased.
  const std::string agreedRaw = ks_crypto::keyFromText(agreed).value_or("");
  const std::string privateRaw = ks_crypto::keyFromText(bobPrivate).value_or("");
  ASSERT_EQ(agreedRaw.size(), 32u);
  // A guard against an empty scan: the session key is an identifier, not a secret, and is expected
  // in the files. If it is nowhere to be found, the searches for secrets looked in the wrong
  // place.
  bool storeHasSessionRow = false;
  for (const auto& [path, bytes] : Files()) {
    EXPECT_EQ(bytes.find(agreed), std::string::npos) << path;
    EXPECT_EQ(bytes.find(agreedRaw), std::string::npos) << path;
    EXPECT_EQ(bytes.find(bobPrivate), std::string::npos) << path;
    EXPECT_EQ(bytes.find(privateRaw), std::string::npos) << path;
    if (bytes.find(pair.bobKey) != std::string::npos) storeHasSessionRow = true;
  }
  EXPECT_TRUE(storeHasSessionRow) << "the scan reached the store files";
  KSSessionKeyVault vault(KSSessionKeyVault::defaultPath());
  // After masking, the mode must be exactly read and write for the owner, so any further bit for
  // group or others fails.
  EXPECT_EQ(std::filesystem::status(KSSessionKeyVault::defaultPath()).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (auto [client, key] : {std::pair{&alice, pair.aliceKey}, std::pair{&bob, pair.bobKey}}) {
    KeshCloud::CEncryptedChatInfo row;
    // The row is read straight from the engine, past the service, to see what is really stored.
    // Opening it with the vault then shows that the sealed values are still usable.
    ASSERT_TRUE(client->engine().get_enc_info(key, &row)) << key;
    EXPECT_EQ(row.status, 3);
    EXPECT_EQ(vault.open(row.key), agreed);
    EXPECT_EQ(vault.open(row.extra), std::string()) << "private key erased";
    EXPECT_TRUE(Secrets::held(client->encryptSessionService(), key)->encPrivateKey.empty());
    // What the service hands out holds neither secret.
    const auto handed = client->encryptSessionService().getEncryptedSession(key);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(handed->encryptedKey.empty() && handed->encPrivateKey.empty());
  }

  // alice ends it: bob hears 5, alice's session is gone, and her next send fails unsent.
  const size_t heldForBob = server_.StoredFor("bob");
  alice.quitEncryptedSession(pair.aliceKey);
  // The change is made on bob's receive queue, so the test waits on the log's condition variable.
  // Once it has come, the server has already taken in the terminate and the count below is
  // settled.
  EXPECT_TRUE(LogOf("bob").Wait(5).has_value());
  // The two ends differ: bob keeps a record marked terminated (5), while alice's record is
  // removed, so hers reads 0.
  EXPECT_EQ(bob.getEncryptedSessionStatus(pair.bobKey), 5u);
  EXPECT_EQ(alice.getEncryptedSessionStatus(pair.aliceKey), 0u);
  EXPECT_TRUE(alice.getAllEncryptedSessions().empty());
  EXPECT_EQ(server_.StoredFor("bob"), heldForBob + 1);  // the terminate
  const SendOutcome late =
      SendsIn(alice, 11, pair.aliceKey, KSTextMessage::messageWithContent("after the end"));
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.code, 30017);
  EXPECT_EQ(server_.StoredFor("bob"), heldForBob + 1);
}

TEST_F(EncryptionTest, SignalsFromAThirdMemberOrWithOtherEncIdsChangeNothing) {
  const Pair pair = Establish();
  KSIMClient& bob = *Client("bob").client;
  KSIMClient& carol = SignIn("carol");
  // The forged signals use the real ids of a live session, so a refusal cannot be put down to ids
  // that are merely unknown.
  const std::string aliceId = KSEncryptSessionService::encIdOf(pair.aliceKey);
  const std::string bobId = KSEncryptSessionService::encIdOf(pair.bobKey);
  auto cancel = [](const std::string& id) {
    auto c = std::make_shared<KSEncryptCancelMessage>();
    c->requesterEncId = id;
    return c;
  };
  auto terminate = [](const std::string& sender, const std::string& receiver) {
    auto t = std::make_shared<KSEncryptTerminateMessage>();
    t->senderEncId = sender;
    t->receiverEncId = receiver;
    return t;
  };
  struct Forged {
    const char* what;
    std::string from;
    uint64_t type;
    std::shared_ptr<KSMessageContent> content;
  };
  // carol's wrapper names bob's enc id, but the session is alice's: it is dropped unread.
  auto wrapper = std::make_shared<KSEncryptedMessage>();
  wrapper->remoteEncId = bobId;
  wrapper->originalObjName = KSTextMessage::kObjectName;
  wrapper->encryptedContent = KSTextMessage::messageWithContent("forged words");
  const std::vector<Forged> forged = {
      {"carol's cancel naming bob's enc id", "carol", 11, cancel(bobId)},
      {"carol's wrapper naming bob's enc id", "carol", 1, wrapper},
      {"carol's terminate with both enc ids", "carol", 1, terminate(aliceId, bobId)},
      {"alice's terminate naming another sender", "alice", 1, terminate("0000", bobId)},
  };
  for (const Forged& f : forged) {
    // A successful send only says that the server took the message. Whether bob acted on it is
    // checked after the plain texts below.
    EXPECT_TRUE(SendsIn(*Client(f.from).client, f.type, "bob", f.content).ok) << f.what;
  }
  // A text from each sender after the signals: once bob has them, he has handled the signals.
  const size_t before = InboxOf("bob").got().size();
  EXPECT_TRUE(SendsIn(carol, 1, "bob", KSTextMessage::messageWithContent("hi bob")).ok);
  EXPECT_TRUE(SendsIn(*Client("alice").client, 1, "bob",
                      KSTextMessage::messageWithContent("plain hello")).ok);
  ASSERT_TRUE(InboxOf("bob").WaitCount(before + 2));
  EXPECT_EQ(bob.getEncryptedSessionStatus(pair.bobKey), 3u);
  // The status alone could hide a change that was later undone; the length of the log shows that
  // there was none.
  EXPECT_EQ(LogOf("bob").changes().size(), 2u);  // 2 and 3 only
  std::vector<std::string> fromCarol;
  for (const auto& got : InboxOf("bob").got()) {
    EXPECT_FALSE(std::dynamic_pointer_cast<KSEncryptSignalContent>(got.message->content))
        << "signals never reach the application";
    if (got.message->senderUserId == "carol") {
      auto text = std::dynamic_pointer_cast<KSTextMessage>(got.message->content);
      // Anything that is not a text is listed by its object name, so a wrapper that got through
      // would show up in the comparison below.
      fromCarol.push_back(text ? text->content.value_or("") : got.message->objectName.value_or(""));
    }
  }
  EXPECT_EQ(fromCarol, std::vector<std::string>{"hi bob"});

  // The peer's own cancel counts.
  EXPECT_TRUE(SendsIn(*Client("alice").client, 11, "bob", cancel(bobId)).ok);
  EXPECT_TRUE(LogOf("bob").Wait(4).has_value());
  EXPECT_EQ(bob.getEncryptedSessionStatus(pair.bobKey), 4u);
}

TEST_F(EncryptionTest, AnEncryptedConversationWithoutItsKeyNeverSendsInClear) {
  KSIMClient& alice = SignIn("alice");
  SignIn("bob");
  struct Case {
    const char* what;
    KSEncryptedSession session;  // targetId empty: no session at all
  };
  auto session = [](uint32_t status, std::string key) {
    KSEncryptedSession s;
    s.targetId = "feedc0de;;;bob";
    s.remoteEncId = "beefcafe";
    s.encryptedKey = std::move(key);
    s.status = status;
    return s;
  };
  // A well-formed key, so that in the second and third cases the status is the sole reason for the
  // refusal. The last two cases turn this around, with the established status and a key that is
  // empty or malformed.
  const std::string goodKey = ks_crypto::keyText(std::string(32, '\x11'));
  const std::vector<Case> cases = {
      {"no session", KSEncryptedSession{}},
      {"requested, not yet established", session(1, goodKey)},
      {"terminated", session(5, goodKey)},
      {"established without a key", session(3, "")},
      {"established with a malformed key", session(3, "v1:not-a-key")},
  };
  for (const Case& c : cases) {
    // Each case starts without a session, so none can inherit the key or status of the one before.
    // The first case stays that way.
    alice.encryptSessionService().removeEncryptedConversation("feedc0de;;;bob");
    if (!c.session.targetId.empty()) {
      alice.encryptSessionService().setEncryptedConversationInfo(c.session.targetId, c.session);
    }
    const size_t held = server_.StoredFor("bob");
    std::shared_ptr<KSMessage> record;
    const SendOutcome sent = SendsIn(alice, 11, "feedc0de;;;bob",
                                     KSTextMessage::messageWithContent("must stay here"), &record);
    EXPECT_FALSE(sent.ok) << c.what;
    EXPECT_EQ(sent.code, 30017) << c.what;
    // The server's count is the real proof: an error code alone would not show that nothing went
    // out.
    EXPECT_EQ(server_.StoredFor("bob"), held) << c.what;
    ASSERT_TRUE(record) << c.what;
    // A refused message is still recorded, marked failed (20). Both the returned object and the
    // stored row must say so, since they are read in different ways.
    EXPECT_EQ(record->sentStatus, 20u) << c.what;
    // Every case adds a message to the same conversation, so asking for just one gives the message
    // that was refused a moment ago.
    auto stored = alice.getHistoryMessages(11, "feedc0de;;;bob", -1, 1);
    ASSERT_TRUE(stored && !stored->empty()) << c.what;
    EXPECT_EQ(stored->front()->sentStatus, 20u) << c.what;
  }
  // The control: with a usable key the same send goes out sealed.
  alice.encryptSessionService().setEncryptedConversationInfo("feedc0de;;;bob", session(3, goodKey));
  const size_t held = server_.StoredFor("bob");
  EXPECT_TRUE(SendsIn(alice, 11, "feedc0de;;;bob", KSTextMessage::messageWithContent("sealed")).ok);
  ASSERT_EQ(server_.StoredFor("bob"), held + 1);
  // The last thing kept for bob must be a wrapper and not a text message, and its content must not
  // contain the word that was sent.
  EXPECT_EQ(server_.StoredContentsFor("bob").back().first, KSEncryptedMessage::kObjectName);
  EXPECT_EQ(server_.StoredContentsFor("bob").back().second.find("sealed"), std::string::npos);
}

TEST_F(EncryptionTest, AWrapperOfASessionThatEndedIsDroppedUnread) {
  const Pair pair = Establish();
  KSIMClient& alice = *Client("alice").client;
  KSIMClient& bob = *Client("bob").client;
  // One text goes through while both sides are established. It is the single message that bob's
  // history should hold at the end.
  Chat("alice", pair.aliceKey, "bob", "while it lasted");

  // Alice's terminate reaches bob; her client keeps its side and goes on sending in it.
  auto terminate = std::make_shared<KSEncryptTerminateMessage>();
  terminate->senderEncId = KSEncryptSessionService::encIdOf(pair.aliceKey);
  terminate->receiverEncId = KSEncryptSessionService::encIdOf(pair.bobKey);
  ASSERT_TRUE(Sends(alice, "bob", terminate).ok);
  // Bob must have ended his side before the next text is sent, or it could still be opened under
  // the live session.
  ASSERT_TRUE(PumpUntil([&] { return bob.getEncryptedSessionStatus(pair.bobKey) == 5u; }));
  const size_t before = InboxOf("bob").got().size();
  ASSERT_TRUE(
      SendsIn(alice, 11, pair.aliceKey, KSTextMessage::messageWithContent("read me after the end"))
          .ok);
  // A clear text after it: once bob has it, the wrapper went through his receive chain.
  ASSERT_TRUE(Sends(alice, "bob", KSTextMessage::messageWithContent("marker")).ok);
  ASSERT_TRUE(InboxOf("bob").WaitCount(before + 1));
  // An empty task run in step with the queue returns after the work queued before it, so a late
  // delivery would already be in the inbox when it is read.
  bob.receiveQueue().sync([] {});
  const auto got = InboxOf("bob").got();
  // Exactly one more than before. Its type, checked next, is that of an ordinary conversation, so
  // it is the marker and not the wrapper.
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back().message->conversationType, 1u);
  auto history = bob.getHistoryMessages(11, pair.bobKey, -1, 10);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 1u);  // the text sent while the session lasted
}

TEST_F(EncryptionTest, TerminateSignalsAreBuiltForEverySessionButACanceledOneAndQuitAllSendsNone) {
  KSIMClient& alice = SignIn("alice");
  SignIn("bob");
  EXPECT_TRUE(alice.getAllTerminateSignalMessages().empty());
  // Builds a record directly, so a session can be put into a chosen status without a negotiation.
  // Carol and dora therefore need no client of their own.
  auto session = [](const std::string& key, const std::string& remote, uint32_t status) {
    KSEncryptedSession s;
    s.targetId = key;
    s.remoteEncId = remote;
    s.encryptedKey = ks_crypto::keyText(std::string(32, '\x22'));
    s.status = status;
    return s;
  };
  KSEncryptSessionService& service = alice.encryptSessionService();
  // The three rows cover established (3), canceled (4) and requested (1). The canceled one is
  // placed in the middle, so that skipping it must not disturb the one after it.
  ASSERT_TRUE(service.createEncryptedConversation("a1;;;bob", session("a1;;;bob", "b1", 3)));
  ASSERT_TRUE(service.createEncryptedConversation("a2;;;carol", session("a2;;;carol", "c2", 4)));
  ASSERT_TRUE(service.createEncryptedConversation("a3;;;dora", session("a3;;;dora", "d3", 1)));
  EXPECT_EQ(alice.getEncryptedSessionStatus("a2;;;carol"), 4u);
  EXPECT_EQ(alice.getEncryptedSessionStatus("none;;;bob"), 0u);
  const auto listed = alice.getAllEncryptedSessions();
  ASSERT_EQ(listed.size(), 3u);
  for (const KSEncryptedSession& s : listed) {
    // The rows were stored with 3, 4 and 1, yet the list shows 0 for each. Code that needs a
    // status has to look up the single session, as the building of terminate signals does.
    EXPECT_EQ(s.status, 0u) << s.targetId;
    EXPECT_TRUE(s.encryptedKey.empty() && s.encPrivateKey.empty()) << s.targetId;
  }
  struct Expected {
    std::string target, sender, receiver;
  };
  // Carol's session is left out because it is canceled. Dora's is included although nobody has
  // answered it yet.
  const std::vector<Expected> expected = {{"bob", "a1", "b1"}, {"dora", "a3", "d3"}};
  const auto messages = alice.getAllTerminateSignalMessages();
  // The sizes must match before the loop below indexes messages by the positions in expected.
  ASSERT_EQ(messages.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(messages[i]->conversationType, 1u);
    EXPECT_EQ(messages[i]->targetId, expected[i].target);
    EXPECT_EQ(messages[i]->senderUserId, "alice");
    auto terminate = std::dynamic_pointer_cast<KSEncryptTerminateMessage>(messages[i]->content);
    ASSERT_TRUE(terminate);
    EXPECT_EQ(terminate->senderEncId, expected[i].sender);
    EXPECT_EQ(terminate->receiverEncId, expected[i].receiver);
  }
  // Nothing was sent by building them, nor by quitting all.
  const size_t held = server_.StoredFor("bob");
  alice.quitAllEncryptedSessions();
  EXPECT_TRUE(alice.getAllEncryptedSessions().empty());
  // The single lookup is checked as well as the list, since the two are read through different
  // calls of the service.
  EXPECT_EQ(alice.getEncryptedSessionStatus("a1;;;bob"), 0u);
  EXPECT_EQ(server_.StoredFor("bob"), held);
  // A quit of a canceled session sends no terminate; one of an unanswered session does.
  ASSERT_TRUE(service.createEncryptedConversation("a4;;;bob", session("a4;;;bob", "b4", 4)));
  alice.quitEncryptedSession("a4;;;bob");
  ASSERT_TRUE(service.createEncryptedConversation("a5;;;bob", session("a5;;;bob", "b5", 1)));
  alice.quitEncryptedSession("a5;;;bob");
  // Both quits go out through one send queue and one connection, in order: once the second
  // one's terminate is kept, a terminate of the first would be kept before it.
  EXPECT_TRUE(testkit::PollUntil([&] { return server_.StoredFor("bob") >= held + 1; }));
  const auto kept = server_.StoredContentsFor("bob");
  // Exactly one more, so the canceled session added nothing. The sender id checked below ties that
  // one message to a5.
  ASSERT_EQ(kept.size(), held + 1);
  EXPECT_EQ(kept.back().first, KSEncryptTerminateMessage::kObjectName);
  EXPECT_NE(kept.back().second.find("\"senderEncId\":\"a5\""), std::string::npos);
  // A quit removes the record in both cases, whether or not it sends a signal.
  EXPECT_TRUE(alice.getAllEncryptedSessions().empty());
}

}  // namespace
