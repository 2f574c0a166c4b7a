// Media messages between two members: each client on a real engine of its own, signed in to the
// routing server, which hands out the media server's storage token and download addresses; the
// files go up to and down from the loopback media servers over HTTPS.
#include <cstdlib>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/client/ks_real_engine.h"
#include "messaging/engine/core/client.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/navi/navi_settings.h"
#include "messaging/infra/reachability.h"
#include "messaging/infra/video/internal/test_clip.h"
#include "messaging/model/combine_message.h"
#include "messaging/model/file_message.h"
#include "messaging/model/image_message.h"
#include "messaging/model/sight_message.h"
#include "messaging/model/media/file_utility.h"
#include "messaging/model/text_message.h"
#include "messaging/model/voice_message.h"
#include "platform/base/container.h"
#include "platform/base/digest.h"
#include "platform/net/reachability.h"
#include "platform/net/url.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/media/media_server.h"
#include "testkit/routing/routing_server.h"

namespace {

namespace kmtp = testkit::kmtp;
using client_test::Await;

// The routing server hands this token to a client and the media server's check_token accepts no
// other value, so an upload gets through only if the client carried the token from one server to
// the other.
constexpr char kStorageToken[] = "media-token-51c2";

// The media session of the process trusts the test CA (set before its first use).
const bool kTrustsTestCa = [] {
  // This runs while the namespace-scope constants are initialised, ahead of the tests, and SetUp
  // asserts the result. The last argument, 1, replaces a value already present in the environment,
  // so a developer's own setting cannot leak into the run.
  setenv(KSNaviSettings::kCaFileSetting, testkit::HttpPeer::certificates().ca_file.c_str(), 1);
  return true;
}();

// Collects the messages one client receives. The delegate call comes from the client's side while
// the test thread sits in Wait, so the list is touched only under the mutex.
class MediaInbox : public KSIMClientReceiveMessageDelegate {
 public:
  void onReceived(const std::shared_ptr<KSMessage>& message, int, const std::shared_ptr<void>&) override {
    std::lock_guard<std::mutex> hold(mu_);
    got_.push_back(message);
    cv_.notify_all();
  }
  // n is a position counted from 1, not a number of new messages: Wait(1) gives the first message
  // however often it is called, and the index n - 1 means 0 must not be passed. A timeout gives
  // null, which callers assert on.
  std::shared_ptr<KSMessage> Wait(size_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    // The predicate is tested before sleeping, so a message that arrived ahead of this call is
    // found at once, and a spurious wake-up goes back to waiting.
    if (!cv_.wait_for(hold, client_test::kRealWait, [&] { return got_.size() >= n; })) return nullptr;
    return got_[n - 1];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<KSMessage>> got_;
};

// Everything one signed-in user needs. The client comes last because members are destroyed in
// reverse order: its options hold raw pointers to defaults and extensions, which must outlive it.
struct Member {
  std::unique_ptr<base::UserDefaults> defaults;
  std::shared_ptr<KSMemoryNavigation> navigation = std::make_shared<KSMemoryNavigation>();
  KeshIMLibExtensionManager extensions{"", nullptr};
  std::shared_ptr<MediaInbox> inbox = std::make_shared<MediaInbox>();
  // Borrowed: SignIn moves the owning pointer into the KSRealEngine given to the client, so this
  // must not be deleted here, nor used once the client is gone.
  KeshCloud::CClient* engine = nullptr;
  std::unique_ptr<KSIMClient> client;
};

// What one media send reported (blocks run on several threads).
struct Sent {
  std::mutex mu;
  std::vector<int> progress;
  std::promise<std::pair<std::string, int>> end;  // "success" / "error" / "cancel", code
  // Must stay declared after end, because members are initialised in declaration order and this
  // initialiser calls into the promise.
  std::future<std::pair<std::string, int>> future = end.get_future();
  // A promise accepts one value and throws on the next. Catching that here turns a send that ends
  // twice into a test failure instead of an exception escaping on one of the client's threads.
  void finish(std::string how, int code) {
    try {
      end.set_value({std::move(how), code});
    } catch (const std::future_error&) {
      ADD_FAILURE() << "a second end block";
    }
  }
};

// The download counterpart of Sent. The pair's second part depends on the first: the file's path
// after "success", the code as decimal text after "error", and an empty string after "cancel".
struct Fetched {
  std::vector<int> progress;
  std::promise<std::pair<std::string, std::string>> end;  // how, path or code
  std::future<std::pair<std::string, std::string>> future = end.get_future();
};

class MediaMessagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTrustsTestCa);
    // Blocks posted to the main queue now belong to the test's own thread and run when the test
    // runs this loop, which is what lets a test decide when a caller's objects may change.
    base::RunLoop::main().bind_to_current_thread();
    // The process-wide link reader is swapped for the fake Wi-Fi one, and the earlier reader is
    // kept so that TearDown can put it back for other tests.
    previous_reader_ = KSReachability::setLinkReader(link_.reader());
    testkit::PrepareTestEngines(clock_);
    clock_.advance(std::chrono::seconds(10));
    ASSERT_TRUE(media_.running());
    // Gives the routing server what it will tell clients about storage: the token the media server
    // accepts and the base address that remote URLs are later compared with.
    server_.SetStorage(kStorageToken, media_.download_base());
  }
  // The order matters. Clients are stopped and their receive queues drained first, then pending
  // relation writes finish while the temporary folder still exists, then the clients go, and only
  // after that are leftover main-loop blocks dropped and the engines ended.
  void TearDown() override {
    for (auto& [user, member] : members_) {
      member.client->engine().app_terminate(0);
      // The empty block is a barrier: sync returns after it has run, so deliveries queued ahead of
      // it are done before any client is destroyed.
      member.client->receiveQueue().sync([] {});
    }
    KSFileUtility::waitForRelationWrites();
    for (auto& [user, member] : members_) member.client.reset();
    base::RunLoop::main().discard_all();
    EXPECT_TRUE(testkit::EndTestEngines(nullptr));
    KSReachability::setLinkReader(previous_reader_);
  }

  // Builds a client for the user, points it at the loopback servers, connects and returns once the
  // first sync has finished. The reference stays valid for the whole test because map nodes do not
  // move and TearDown alone resets the client.
  KSIMClient& SignIn(const std::string& user) {
    Member& m = members_[user];
    m.defaults = std::make_unique<base::UserDefaults>(home_.path() / (user + ".json"));
    auto own = KeshCloud::CClient::Create();
    // The raw pointer has to be taken before the move two lines below, which leaves own empty.
    m.engine = own.get();
    KSIMClientOptions options;
    options.engine = std::make_shared<KSRealEngine>(std::move(own));
    options.navigation = m.navigation;
    options.defaults = m.defaults.get();
    options.extensions = &m.extensions;
    options.monitorReachability = false;
    options.bundleIdentifier = "app.velmora.tests";
    m.client = std::make_unique<KSIMClient>(options);
    m.client->initWithAppKey("app-key");
    m.client->setReceiveMessageDelegate(m.inbox, nullptr);
    clock_.advance(std::chrono::seconds(10));
    KSNaviData data;
    data.cmpServer = "127.0.0.1:" + std::to_string(server_.port());
    data.userId = user;
    data.uploadServer = media_.upload_host();
    data.uploadVideoDurationLimit = 10;
    // The navigation data is put in place before connecting, since it carries the server address
    // the connection uses and the upload host and video limit that the media sends rely on.
    m.navigation->setNaviData(data);
    std::promise<std::string> connected;
    auto future = connected.get_future();
    // The token is built from the first letter, so "alice" gives "tok-a" and "bob" gives "tok-b",
    // the two entries in the routing server's table. All three outcomes become one string, so a
    // failed sign-in shows its cause in the comparison with the user name.
    m.client->connectWithToken(
        "tok-" + user.substr(0, 1), [&](const std::string& id) { connected.set_value(id); },
        [&](int code) { connected.set_value("error " + std::to_string(code)); },
        [&] { connected.set_value("token incorrect"); });
    EXPECT_TRUE(Await(future));
    EXPECT_EQ(future.get(), user);
    EXPECT_TRUE(testkit::PollUntil([&] { return m.engine->IsSyncFinished(); }));
    return *m.client;
  }

  // Sends to bob and routes each callback into sent. The callbacks hold it by reference, so it
  // must live until the send has ended, which is why tests wait on its future before leaving the
  // scope.
  std::shared_ptr<KSMessage> Send(KSIMClient& from, std::shared_ptr<KSMessageContent> content,
                                  Sent& sent) {
    return from.sendMediaMessage(
        1, "bob", std::move(content), std::nullopt, std::nullopt,
        [&sent](int p, int64_t) {
          std::lock_guard lock(sent.mu);
          sent.progress.push_back(p);
        },
        [&sent](int64_t) { sent.finish("success", 0); },
        [&sent](int code, int64_t) { sent.finish("error", code); },
        [&sent](int64_t) { sent.finish("cancel", 0); });
  }

  // Starts a download by the receiving client's own message id and records the end in f. As with
  // Send, f is captured by reference and has to outlive the download.
  static void Fetch(KSIMClient& client, int64_t id, Fetched& f) {
    client.downloadMediaMessage(
        id, [&f](int p) { f.progress.push_back(p); },
        [&f](const std::string& path) { f.end.set_value({"success", path}); },
        [&f](int code) { f.end.set_value({"error", std::to_string(code)}); },
        [&f] { f.end.set_value({"cancel", ""}); });
  }

  std::string FileOf(const std::string& name, const std::string& bytes) {
    const std::string path = (home_.path() / "outbox" / name).string();
    EXPECT_TRUE(base::Container::write_file_atomically(path, bytes).ok());
    return path;
  }

  // Declaration order is also lifetime order: the clock precedes the scope that installs it, the
  // temporary folder precedes the container root and the media server that use it, and the members
  // come last so that they are destroyed first.
  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  net::FakeReachability link_{net::NetworkStatus::kWifi};
  net::Reachability::Reader previous_reader_;
  testkit::MediaServer media_{{.folder = home_.path() / "media",
                               .check_token = [](const std::string& t) { return t == kStorageToken; }}};
  testkit::RoutingServer server_{kmtp::Key(testkit::kTestKey0), {{"tok-a", "alice"}, {"tok-b", "bob"}},
                                 100};
  // Lookups use operator[], which would create an entry with a null client for a user who never
  // signed in, and TearDown dereferences every client. Call SignIn for a user before touching the
  // entry.
  std::map<std::string, Member> members_;
};

// Runs the main loop until `done` (a real-time guard as the safety net).
bool PumpUntil(const std::function<bool()>& done) {
  // Measured on the real steady clock, because clock_ moves only when a test advances it and a
  // deadline based on it would never pass.
  const auto guard = std::chrono::steady_clock::now() + client_test::kRealWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    // The condition is tested before this, so when it already holds, no main-loop block is run at
    // all.
    base::RunLoop::main().run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Repeatable pseudo-random bytes: the same size and seed give the same content, and different
// seeds keep the files of one test apart. With seed 1 the first step gives 1664525 + 1013904223 =
// 1015568748, whose top byte is 60, so the first character is '<'.
std::string Pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after very short
    // cycles. The unsigned multiplication wraps at 32 bits, which is well defined.
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

TEST_F(MediaMessagingTest, ImageGifVoiceAndFileGoFromAliceToBobWhoDownloadsTheSameBytes) {
  KSIMClient& bob = SignIn("bob");
  KSIMClient& alice = SignIn("alice");
  media::Bitmap picture(64, 48);
  picture.fill(media::Color{200, 40, 90, 255});
  auto image = KSImageMessage::messageWithImage(picture);
  const std::string image_bytes = *image->originalImageData();
  const std::string gif_bytes = "GIF89a" + Pattern(30000, 1);
  const std::string voice_bytes = Pattern(20000, 2);
  const std::string file_bytes = Pattern(600000, 3);
  auto voice = KSHQVoiceMessage::messageWithPath(FileOf("v.aac", voice_bytes), 3);
  auto file = KSFileMessage::messageWithFile(FileOf("report.pdf", file_bytes));
  struct Case {
    const char* name;
    std::shared_ptr<KSMessageContent> content;
    std::string bytes;
  };
  const Case cases[] = {{"image", image, image_bytes},
                        {"gif", KSGIFMessage::messageWithGIFImageData(gif_bytes, 10, 10), gif_bytes},
                        {"voice", voice, voice_bytes},
                        {"file", file, file_bytes}};
  // Counts across the cases, since bob's inbox keeps every message: the second case must wait for
  // position 2, or it would be handed the first case's message again.
  size_t received = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sent sent;
    auto record = Send(alice, c.content, sent);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(Await(sent.future));
    const auto [how, code] = sent.future.get();
    ASSERT_EQ(how, "success") << code;
    {
      // The success block and the progress blocks may run on different threads, so the list is
      // read under the lock even though the send has ended.
      std::lock_guard lock(sent.mu);
      ASSERT_FALSE(sent.progress.empty());
      EXPECT_EQ(sent.progress.back(), 100);
    }
    auto stored = alice.getMessage(record->messageId);
    ASSERT_NE(stored, nullptr);
    // In these tests a stored status of 30 means sent, 20 failed and 70 cancelled.
    EXPECT_EQ(stored->sentStatus, 30u);
    auto sent_media = std::dynamic_pointer_cast<KSMediaMessageContent>(stored->content);
    ASSERT_TRUE(sent_media && sent_media->remoteUrl());
    EXPECT_TRUE(sent_media->remoteUrl()->starts_with(media_.download_base())) << *sent_media->remoteUrl();

    auto got = members_["bob"].inbox->Wait(++received);
    ASSERT_NE(got, nullptr);
    auto media = std::dynamic_pointer_cast<KSMediaMessageContent>(got->content);
    ASSERT_NE(media, nullptr);
    // Nothing of alice's device travels: no local path in what bob got.
    EXPECT_FALSE(media->localPath().has_value() && !media->localPath()->empty());
    Fetched f;
    // The id comes from the message bob received, not from alice's record: each client looks a
    // message up in its own store.
    Fetch(bob, got->messageId, f);
    ASSERT_TRUE(Await(f.future));
    const auto [done, path] = f.future.get();
    ASSERT_EQ(done, "success") << path;
    // What went up is what came down; apart from the picture, which may be re-encoded for
    // sending, it is the original bytes.
    auto upload = media_.upload_peer().last_request();
    ASSERT_TRUE(upload && upload->part("file"));
    const std::string downloaded = *base::Container::read_file(path);
    EXPECT_EQ(base::md5_hex(downloaded), base::md5_hex(upload->part("file")->content));
    if (std::string(c.name) != "image") {
      EXPECT_EQ(base::md5_hex(downloaded), base::md5_hex(c.bytes));
    }
    // Read back from bob's store, the message points at the downloaded file.
    auto kept = bob.getMessage(got->messageId);
    ASSERT_NE(kept, nullptr);
    auto kept_media = std::dynamic_pointer_cast<KSMediaMessageContent>(kept->content);
    ASSERT_NE(kept_media, nullptr);
    EXPECT_EQ(kept_media->localPath(), std::optional(path));
    // A second download finds the file through the relation list, without the network.
    KSFileUtility::waitForRelationWrites();
    // The count is taken after the first download, so equality below shows that the second one
    // made no request.
    const size_t requests = media_.download_peer().request_count();
    Fetched second;
    Fetch(bob, got->messageId, second);
    ASSERT_TRUE(Await(second.future));
    EXPECT_EQ(second.future.get().second, path);
    EXPECT_EQ(media_.download_peer().request_count(), requests);
  }
  // One upload for each of the four cases; neither the downloads nor their repeats add to it.
  EXPECT_EQ(media_.upload_count(), 4u);
}

TEST_F(MediaMessagingTest, LimitsAndUnusableContentsEndFailedWithTheirCodes) {
  KSIMClient& alice = SignIn("alice");
  struct Case {
    const char* name;
    std::shared_ptr<KSMessageContent> content;
    int code;
  };
  auto missing = KSFileMessage::messageWithFile(FileOf("gone.bin", "x"));
  // The file has to exist while the message is built and be gone by the time it is sent, so that
  // the failure comes from the send itself.
  std::filesystem::remove(home_.path() / "outbox" / "gone.bin");
  auto text = KSTextMessage::messageWithContent("not media");
  // The limit is in units of 1024 bytes. For a limit of L bytes, the six-byte header plus
  // substr(5) makes 6 + L - 5 = L + 1, which is refused with 34003, while substr(6) below makes
  // exactly L and goes.
  const std::string limit(static_cast<size_t>(alice.getGIFLimitSize()) * 1024, 'g');
  const Case cases[] = {
      {"gif one byte over", KSGIFMessage::messageWithGIFImageData("GIF89a" + limit.substr(5), 1, 1), 34003},
      {"unreadable file", missing, 33003},
      {"not media", text, 33003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sent sent;
    auto record = Send(alice, c.content, sent);
    ASSERT_TRUE(Await(sent.future));
    EXPECT_EQ(sent.future.get(), std::make_pair(std::string("error"), c.code));
    // These failures still return a record and leave a stored row marked failed, unlike the
    // refusal at the end of this test, which returns null.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(alice.getMessage(record->messageId)->sentStatus, 20u);
  }
  {  // A GIF of exactly the limit goes.
    Sent sent;
    Send(alice, KSGIFMessage::messageWithGIFImageData("GIF89a" + limit.substr(6), 1, 1), sent);
    ASSERT_TRUE(Await(sent.future));
    EXPECT_EQ(sent.future.get().first, "success");
  }
  {  // Refusals before anything is stored.
    int code = 0;
    EXPECT_EQ(alice.sendMediaMessage(6, "bob", KSTextMessage::messageWithContent("x"), std::nullopt,
                                     std::nullopt, nullptr, nullptr,
                                     [&](int c, int64_t id) { code = c + static_cast<int>(id); },
                                     nullptr),
              nullptr);
    EXPECT_EQ(code, 33003);
  }
  EXPECT_FALSE(alice.cancelSendMediaMessage(987654));
}

TEST_F(MediaMessagingTest, CancelMidUploadAndMidDownload) {
  KSIMClient& bob = SignIn("bob");
  KSIMClient& alice = SignIn("alice");
  media_.set_fault([](const testkit::RecordedRequest& r) -> std::optional<testkit::PeerReply> {
    // Only POST requests, the uploads, are held; returning nullopt lets the server answer
    // everything else as usual.
    if (r.method != "POST") return std::nullopt;
    testkit::PeerReply held = testkit::PeerReply::json({{"name", "late"}});
    held.hold = true;
    return held;
  });
  Sent sent;
  auto record = Send(alice, KSFileMessage::messageWithFile(FileOf("big.bin", Pattern(2 << 20, 4))), sent);
  ASSERT_NE(record, nullptr);
  // Waiting until the server has seen the request makes this a cancel in mid-upload. Without it
  // the cancel could come before anything had been sent.
  ASSERT_TRUE(media_.upload_peer().wait_for_requests(1, client_test::kRealWait));
  EXPECT_TRUE(alice.cancelSendMediaMessage(record->messageId));
  ASSERT_TRUE(Await(sent.future));
  EXPECT_EQ(sent.future.get().first, "cancel");
  EXPECT_EQ(alice.getMessage(record->messageId)->sentStatus, 70u);
  // The first cancel ended the send, so the same id has nothing left to cancel.
  EXPECT_FALSE(alice.cancelSendMediaMessage(record->messageId));
  // The fault is cleared before the held reply is released, so the next upload is answered
  // normally. If the late reply ended the cancelled send again, Sent::finish would report it.
  media_.set_fault(nullptr);
  media_.upload_peer().release_held();

  // Now a file that arrives; its download is held and cancelled.
  Sent delivered;
  Send(alice, KSFileMessage::messageWithFile(FileOf("small.txt", "small file")), delivered);
  ASSERT_TRUE(Await(delivered.future));
  ASSERT_EQ(delivered.future.get().first, "success");
  // Position 1 is the small file, because the cancelled message never reached bob.
  auto got = members_["bob"].inbox->Wait(1);
  ASSERT_NE(got, nullptr);
  media_.set_fault([](const testkit::RecordedRequest&) -> std::optional<testkit::PeerReply> {
    testkit::PeerReply held = testkit::PeerReply::text("late");
    held.hold = true;
    return held;
  });
  // Nothing is being downloaded yet, so there is nothing to cancel and the call returns false.
  EXPECT_FALSE(bob.cancelDownloadMediaMessage(got->messageId));
  Fetched f;
  Fetch(bob, got->messageId, f);
  // The request starts from the main loop.
  ASSERT_TRUE(PumpUntil([&] { return media_.download_peer().request_count() == 1; }));
  EXPECT_TRUE(bob.cancelDownloadMediaMessage(got->messageId));
  ASSERT_TRUE(Await(f.future));
  EXPECT_EQ(f.future.get().first, "cancel");
  media_.set_fault(nullptr);
  media_.download_peer().release_held();
  // The download tables change only on the working queue. Passing through it once lets work queued
  // there by the cancel finish before the next line asks again.
  bob.mutableSetWorkingQueue().sync([] {});
  EXPECT_FALSE(bob.cancelDownloadMediaMessage(got->messageId));
}

TEST_F(MediaMessagingTest, HostileFileNameFromThePeerLandsInsideTheFileFolder) {
  KSIMClient& bob = SignIn("bob");
  KSIMClient& alice = SignIn("alice");
  auto file = KSFileMessage::messageWithFile(FileOf("plain.txt", "payload"));
  // The name travels with the message and bob's client derives the local file name from it. The
  // directory parts must be dropped, so "../../../../evil.sh" ends as "evil.sh" directly inside
  // the file folder.
  file->setName("../../../../evil.sh");
  Sent sent;
  Send(alice, file, sent);
  ASSERT_TRUE(Await(sent.future));
  ASSERT_EQ(sent.future.get().first, "success");
  auto got = members_["bob"].inbox->Wait(1);
  ASSERT_NE(got, nullptr);
  Fetched f;
  Fetch(bob, got->messageId, f);
  ASSERT_TRUE(Await(f.future));
  const auto [how, path] = f.future.get();
  ASSERT_EQ(how, "success");
  EXPECT_EQ(path, bob.fileStoragePath() + "/evil.sh");
  EXPECT_EQ(*base::Container::read_file(path), "payload");
  // A second file of the same name lands beside it.
  Fetched g;
  KSFileUtility::waitForRelationWrites();
  // Without its relation list the client cannot find the file it already has and must download
  // again. The wait before this matters, as a pending write could bring the list back after the
  // removal.
  std::filesystem::remove(home_.path() / "Documents/KSFileRelation.plist");
  bob.downloadMediaFile("../evil.sh", std::dynamic_pointer_cast<KSFileMessage>(got->content)->fileUrl(),
                        nullptr, [&g](const std::string& p) { g.end.set_value({"success", p}); },
                        [&g](int code) { g.end.set_value({"error", std::to_string(code)}); });
  ASSERT_TRUE(Await(g.future));
  // "evil.sh" is already taken, so the new file gets a number before its extension and the first
  // one is not overwritten.
  EXPECT_EQ(g.future.get().second, bob.fileStoragePath() + "/evil_1.sh");
}

TEST_F(MediaMessagingTest, CallerUploadsAndConversationCacheDownloads) {
  KSIMClient& bob = SignIn("bob");
  KSIMClient& alice = SignIn("alice");
  // Placed straight on the media server, so the address is valid although no client uploaded
  // anything.
  ASSERT_TRUE(media_.put("shared-picture", "picture bytes"));
  const std::string url = media_.download_url("shared-picture");
  {  // The caller's own upload reports through the holder; the image goes with its address.
    std::shared_ptr<KSUploadImageStatusListener> holder;
    std::promise<int> sent;
    auto future = sent.get_future();
    media::Bitmap picture(8, 8);
    // Here the client does no upload. It stores the record and hands out a holder before
    // returning, then the send waits until the caller reports through that holder.
    auto record = alice.sendImageMessage(
        1, "bob", KSImageMessage::messageWithImage(picture), std::nullopt, std::nullopt,
        [&](std::shared_ptr<KSUploadImageStatusListener> h) { holder = h; }, nullptr,
        [&](int64_t) { sent.set_value(0); }, [&](int code, int64_t) { sent.set_value(code); });
    ASSERT_NE(record, nullptr);
    ASSERT_NE(holder, nullptr);
    auto uploaded = KSImageMessage::messageWithImage(picture);
    uploaded->setImageUrl(url);
    // The reported content carries the address, and this is the step that lets the message go out.
    // Bob then receives that same URL.
    holder->successBlock(uploaded);
    ASSERT_TRUE(Await(future));
    EXPECT_EQ(future.get(), 0);
    auto got = members_["bob"].inbox->Wait(1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<KSImageMessage>(got->content)->imageUrl(), url);
  }
  {  // A failed caller upload ends the row failed.
    std::shared_ptr<KSUploadImageStatusListener> holder;
    int code = 0;
    auto record = alice.sendImageMessage(
        1, "bob", KSImageMessage::messageWithImage(media::Bitmap(4, 4)), std::nullopt,
        std::nullopt, [&](std::shared_ptr<KSUploadImageStatusListener> h) { holder = h; },
        nullptr, nullptr, [&](int c, int64_t) { code = c; });
    ASSERT_NE(holder, nullptr);
    // The error block runs inside this call, so the code and the stored status can be checked
    // straight away without a future.
    holder->errorBlock(30002);
    EXPECT_EQ(code, 30002);
    EXPECT_EQ(alice.getMessage(record->messageId)->sentStatus, 20u);
  }
  // Into a conversation's cache: the URL's key names the file; the second call needs no network.
  int refused = 0;
  // With 2 as the third argument the call is refused before it returns, so a plain int is enough.
  // With 6 the same address is accepted and the file lands under the conversation's html folder.
  bob.downloadMediaFile(1, "alice", 2, url, nullptr, nullptr, [&](int c) { refused = c; });
  EXPECT_EQ(refused, 33003);
  std::promise<std::string> first;
  auto future = first.get_future();
  bob.downloadMediaFile(1, "alice", 6, url, nullptr,
                        [&](const std::string& p) { first.set_value(p); },
                        [&](int c) { first.set_value("error " + std::to_string(c)); });
  ASSERT_TRUE(Await(future));
  const std::string path = future.get();
  // The expected path comes from the client's own helpers, so the two checks on fixed path pieces
  // below are needed: they would catch a helper that put the file under the wrong user or
  // conversation.
  EXPECT_EQ(path, KSFileUtility::getFileName(KSFileUtility::getFileKey(url), 1, 6, "alice",
                                             bob.mediaEnvironment().get()));
  EXPECT_NE(path.find("/KeshCloud/bob/Cache/"), std::string::npos) << path;
  EXPECT_NE(path.find("/Cache/private/alice/html/"), std::string::npos) << path;
  EXPECT_EQ(*base::Container::read_file(path), "picture bytes");
  const size_t requests = media_.download_peer().request_count();
  std::string again;
  bob.downloadMediaFile(1, "alice", 6, url, nullptr, [&](const std::string& p) { again = p; },
                        nullptr);
  EXPECT_EQ(again, path);  // answered before the call returns
  EXPECT_EQ(media_.download_peer().request_count(), requests);
  // The finished download is no longer listed under its address, so there is nothing to cancel.
  EXPECT_FALSE(bob.cancelDownloadMediaUrl(url));
}

TEST_F(MediaMessagingTest, ShortVideoLimitAndCancelDuringItsExport) {
  KSIMClient& alice = SignIn("alice");  // the navigation limit is 10 s
  struct Case {
    double seconds;
    bool refused;
  };
  for (const Case& c : {Case{12.0, true}, Case{8.0, false}}) {
    SCOPED_TRACE(c.seconds);
    const std::string clip = (home_.path() / ("clip" + std::to_string(c.seconds) + ".mkv")).string();
    ASSERT_TRUE(ks_video::testing::WriteClip(
        clip, {.width = 64, .height = 48, .fps = 5, .seconds = c.seconds, .sound = false}));
    // Both clips are declared as 10 seconds, yet only the 12-second one is refused, so the
    // decision has to come from the length of the clip itself.
    auto sight = KSSightMessage::messageWithLocalPath(clip, std::nullopt, 10);
    Sent sent;
    auto record = Send(alice, sight, sent);
    if (c.refused) {
      EXPECT_EQ(record, nullptr);
      // A wait of zero only asks whether the outcome is there. The refusal must have been reported
      // before the call returned, along with the null record.
      ASSERT_EQ(sent.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      EXPECT_EQ(sent.future.get(), std::make_pair(std::string("error"), 34002));
      continue;
    }
    ASSERT_NE(record, nullptr);
    // Cancelled while it is being exported: nothing goes up, the record ends cancelled.
    EXPECT_TRUE(alice.cancelSendMediaMessage(record->messageId));
    ASSERT_TRUE(Await(sent.future));
    EXPECT_EQ(sent.future.get().first, "cancel");
    EXPECT_EQ(alice.getMessage(record->messageId)->sentStatus, 70u);
    EXPECT_EQ(media_.upload_count(), 0u);
  }
}

TEST_F(MediaMessagingTest, NoSendFormCarriesALocalPathToTheServer) {
  SignIn("bob");
  KSIMClient& alice = SignIn("alice");
  // The file need not exist: the contents sent with this path already have a remote address, so
  // nothing has to be read from it.
  const std::string kPrivate = "/home/alice/Private/holiday-photo.jpg";
  media::Bitmap picture(16, 12);
  picture.fill(media::Color{30, 160, 90, 255});
  // Contents already uploaded (a remote address) that still name the file they came from.
  struct Content {
    const char* name;
    // A factory rather than a finished content, so that every send form starts from a fresh object
    // and no form sees changes made by an earlier one.
    std::function<std::shared_ptr<KSMediaMessageContent>()> make;
  };
  const Content contents[] = {
      {"image", [&] { return KSImageMessage::messageWithImage(picture); }},
      {"gif",
       [&] { return KSGIFMessage::messageWithGIFImageData("GIF89a" + Pattern(64, 4), 4, 4); }},
      {"voice", [&] { return KSHQVoiceMessage::messageWithPath(kPrivate, 2); }},
      {"sight", [&] { return KSSightMessage::messageWithLocalPath(kPrivate, picture, 3); }},
      {"combined",
       [&] {
         return KSCombineMessage::messageWithSummaryList(std::vector<std::string>{"alice: hi"},
                                                         std::vector<std::string>{"alice"}, 1,
                                                         std::string("<html></html>"));
       }},
  };
  using Done = std::shared_ptr<std::promise<int>>;
  // Hides the different signatures of the four send calls behind one shape: each reports 0 for
  // success or its error code through the promise. The promise is shared, so a callback that comes
  // late still finds it alive.
  struct Form {
    const char* name;
    std::function<std::shared_ptr<KSMessage>(std::shared_ptr<KSMessageContent>, Done)> send;
  };
  const std::vector<std::string> bob_only = {"bob"};
  const Form forms[] = {
      {"sendMessage",
       [&](auto content, Done done) {
         return alice.sendMessage(
             1, "bob", content, std::nullopt, [done](int64_t) { done->set_value(0); },
             [done](int code, int64_t) { done->set_value(code); });
       }},
      {"sendDirectionalMessage",
       [&](auto content, Done done) {
         return alice.sendDirectionalMessage(
             1, "bob", bob_only, content, std::nullopt, std::nullopt,
             [done](int64_t) { done->set_value(0); },
             [done](int code, int64_t) { done->set_value(code); });
       }},
      {"sendMessageEx",
       [&](auto content, Done done) {
         return alice.sendMessageEx(
             1, "bob", content, std::nullopt, std::nullopt, [done](auto) { done->set_value(0); },
             [done](int code, auto) { done->set_value(code); });
       }},
      {"sendDirectionalMessageEx",
       [&](auto content, Done done) {
         return alice.sendDirectionalMessageEx(
             1, "bob", bob_only, content, std::nullopt, std::nullopt,
             [done](auto) { done->set_value(0); },
             [done](int code, auto) { done->set_value(code); });
       }},
  };
  // Looks for three separate signs: the field's name, the private file's name, and the test's home
  // folder, which also catches paths of cache files the client made by itself.
  const auto leaks = [&](const std::string& json) {
    return json.find("localPath") != std::string::npos ||
           json.find("holiday-photo") != std::string::npos ||
           json.find(home_.path().string()) != std::string::npos;
  };
  // Index of the next message the server should store for bob. Starting from the current size
  // skips whatever is there already, and each successful check moves it on by one.
  size_t stored = server_.StoredContentsFor("bob").size();
  const auto sentAndStored = [&](const std::function<std::shared_ptr<KSMessage>(Done)>& send,
                                 const std::string& objectName) {
    auto done = std::make_shared<std::promise<int>>();
    auto future = done->get_future();
    auto record = send(done);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(Await(future));
    ASSERT_EQ(future.get(), 0);
    // The store is polled until it holds more than the messages already examined, so the copy read
    // next belongs to this send and not to the one before.
    ASSERT_TRUE(
        testkit::PollUntil([&] { return server_.StoredContentsFor("bob").size() > stored; }));
    const auto copy = server_.StoredContentsFor("bob").at(stored++);
    EXPECT_EQ(copy.first, objectName);
    EXPECT_FALSE(leaks(copy.second)) << copy.second;
  };
  for (const Form& form : forms) {
    for (const Content& c : contents) {
      SCOPED_TRACE(std::string(form.name) + " " + c.name);
      auto content = c.make();
      content->setLocalPath(kPrivate);
      content->setRemoteUrl(media_.download_base() + "/already-up");
      std::shared_ptr<KSMessage> record;
      sentAndStored(
          [&](Done done) {
            record = form.send(content, done);
            return record;
          },
          content->getObjectName());
      // The content the caller holds keeps its path.
      EXPECT_EQ(content->localPath(), kPrivate);
    }
  }
  // The own store keeps the path: it names a file of this device.
  auto image = KSImageMessage::messageWithImage(picture);
  image->setLocalPath(kPrivate);
  image->setRemoteUrl(media_.download_base() + "/already-up");
  std::shared_ptr<KSMessage> record;
  sentAndStored([&](Done done) { return record = forms[0].send(image, done); }, "KS:ImgMsg");
  auto own = alice.getMessage(record->messageId);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<KSMediaMessageContent>(own->content)->localPath(), kPrivate);

  // Uploaded by the media send: the cache file it keeps for the picture stays on the device too.
  for (const Content& c : {contents[0], contents[1]}) {
    SCOPED_TRACE(std::string("sendMediaMessage ") + c.name);
    auto content = c.make();
    // These contents have neither a local path nor an address set, so the media send must upload
    // them itself, and a path in the stored copy could only have been added along the way.
    sentAndStored(
        [&](Done done) {
          return alice.sendMediaMessage(
              1, "bob", content, std::nullopt, std::nullopt, nullptr,
              [done](int64_t) { done->set_value(0); },
              [done](int code, int64_t) { done->set_value(code); }, nullptr);
        },
        content->getObjectName());
  }
}

// The records and contents a caller holds change only on the main queue, where the client's
// answers reach their owners: reading them there while a media send, a short-video send and an
// ordinary send of a media content run on the client's other threads is no race (scripts/tsan
// runs this test under ThreadSanitizer).
TEST_F(MediaMessagingTest, TheCallersRecordsDoNotChangeUnderItWhileSendsRun) {
  SignIn("bob");
  KSIMClient& alice = SignIn("alice");
  media::Bitmap picture(64, 48);
  picture.fill(media::Color{120, 40, 200, 255});
  const std::string clip = (home_.path() / "race-clip.mkv").string();
  ASSERT_TRUE(ks_video::testing::WriteClip(
      clip, {.width = 64, .height = 48, .fps = 5, .seconds = 1, .sound = false}));

  auto uploaded_image = KSImageMessage::messageWithImage(picture);
  // A real file on disk, so the check at the end can tell whether the send replaced the caller's
  // path with that of a working copy.
  uploaded_image->setLocalPath(FileOf("picked.jpg", *uploaded_image->originalImageData()));
  auto sight = KSSightMessage::messageWithLocalPath(clip, picture, 1);
  auto ready_image = KSImageMessage::messageWithImage(picture);
  ready_image->setLocalPath(FileOf("ready.jpg", *ready_image->originalImageData()));
  // With an address already set, the ordinary send has nothing to upload, which puts a third kind
  // of send alongside the two media ones.
  ready_image->setImageUrl(media_.download_base() + "/already-up.jpg");

  Sent media_sent, sight_sent;
  auto media_record = Send(alice, uploaded_image, media_sent);
  auto sight_record = Send(alice, sight, sight_sent);
  auto ordinary_done = std::make_shared<std::promise<int>>();
  auto ordinary_future = ordinary_done->get_future();
  auto ordinary_record = alice.sendMessage(
      1, "bob", ready_image, std::nullopt,
      [ordinary_done](int64_t) { ordinary_done->set_value(0); },
      [ordinary_done](int code, int64_t) { ordinary_done->set_value(code); });
  ASSERT_NE(media_record, nullptr);
  ASSERT_NE(sight_record, nullptr);
  ASSERT_NE(ordinary_record, nullptr);

  const std::vector<std::shared_ptr<KSMessage>> held = {media_record, sight_record,
                                                        ordinary_record};
  const auto ready = [](auto& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  size_t reads = 0;
  const auto guard = std::chrono::steady_clock::now() + client_test::kRealWait;
  // The loop ends once all three sends have reported. Until then it alternates between reading the
  // records and running the main queue on the same thread, so changes made there fall between two
  // reads and never during one.
  while (!(ready(media_sent.future) && ready(sight_sent.future) && ready(ordinary_future))) {
    ASSERT_LT(std::chrono::steady_clock::now(), guard);
    // Everything the caller can see of its records, as a screen would read it.
    for (const auto& record : held) {
      // The sizes are summed so that each field is really read; the total itself means nothing
      // beyond being above zero.
      reads += record->sentStatus + record->messageUId.size();
      auto media = std::dynamic_pointer_cast<KSMediaMessageContent>(record->content);
      ASSERT_NE(media, nullptr);
      reads += media->localPath().value_or("").size() + media->remoteUrl().value_or("").size();
      // Encoding walks the content's fields, so it would also expose a change made from another
      // thread to a field not read directly here.
      reads += media->encode().value_or("").size();
      if (auto image = std::dynamic_pointer_cast<KSImageMessage>(media)) {
        reads += image->originalImage.has_value() ? 1 : 0;
      }
    }
    base::RunLoop::main().run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(media_sent.future.get().first, "success");
  EXPECT_EQ(sight_sent.future.get().first, "success");
  EXPECT_EQ(ordinary_future.get(), 0);
  // An end block can fire while further updates to the caller's records are still queued, so the
  // main loop runs once more before their final state is checked.
  base::RunLoop::main().run_pending();

  // The caller's contents keep their own files and learnt their addresses on the main queue.
  EXPECT_EQ(uploaded_image->localPath(), (home_.path() / "outbox" / "picked.jpg").string());
  EXPECT_TRUE(uploaded_image->imageUrl().value_or("").starts_with(media_.download_base()));
  EXPECT_EQ(sight->localPath(), clip);
  EXPECT_TRUE(sight->sightUrl().value_or("").starts_with(media_.download_base()));
  // Each record the caller holds ends sent, with the server's id, as the store has it; the
  // store has the sent copies with their uploaded addresses.
  for (const auto& record : held) {
    EXPECT_EQ(record->sentStatus, 30u);
    EXPECT_FALSE(record->messageUId.empty());
  }
  // Only the two uploaded messages are compared here, as the ordinary one was given its address by
  // the test and would prove nothing about uploading.
  for (const auto& record : {media_record, sight_record}) {
    auto stored = alice.getMessage(record->messageId);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->sentStatus, 30u);
    EXPECT_EQ(stored->messageUId, record->messageUId);
    auto media = std::dynamic_pointer_cast<KSMediaMessageContent>(stored->content);
    ASSERT_NE(media, nullptr);
    EXPECT_TRUE(media->remoteUrl().value_or("").starts_with(media_.download_base()));
  }
}

TEST_F(MediaMessagingTest, DownloadLogLinesNameTheHostAndNotTheLink) {
  KSIMClient& bob = SignIn("bob");
  KSIMClient& alice = SignIn("alice");
  Sent sent;
  Send(alice, KSFileMessage::messageWithFile(FileOf("notes.txt", "private notes")), sent);
  ASSERT_TRUE(Await(sent.future));
  ASSERT_EQ(sent.future.get().first, "success");
  auto got = members_["bob"].inbox->Wait(1);
  ASSERT_NE(got, nullptr);
  auto file = std::dynamic_pointer_cast<KSFileMessage>(got->content);
  ASSERT_TRUE(file && file->fileUrl());
  const auto link = net::Url::parse(*file->fileUrl());
  // An empty path would make the search below match at position 0 of every line and fail all of
  // them, so it is ruled out first.
  ASSERT_TRUE(link && !link->path().empty());

  std::mutex lines_mu;
  std::vector<std::string> lines;
  KSFwLog::setConsoleLogLevel(KSLogLevelV);
  KSFwLog::setLogListener([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(lines_mu);
    lines.push_back(line);
  });
  Fetched f;
  Fetch(bob, got->messageId, f);
  // The result is kept and asserted only after the listener is removed. The listener refers to
  // local variables, and an assertion that returned earlier would leave it installed with those
  // references dangling.
  const bool fetched = Await(f.future);
  KSFwLog::setLogListener(nullptr);
  ASSERT_TRUE(fetched);
  ASSERT_EQ(f.future.get().first, "success");
  std::lock_guard<std::mutex> hold(lines_mu);
  size_t download_lines = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(link->path()), std::string::npos) << line;
    if (line.find("L-media-S") != std::string::npos && line.find("download") != std::string::npos) {
      ++download_lines;
      EXPECT_NE(line.find(link->host()), std::string::npos) << line;
    }
  }
  // Exactly one line must mention the download. This also keeps the loop from passing merely
  // because no such line was logged.
  EXPECT_EQ(download_lines, 1u);
}

}  // namespace
