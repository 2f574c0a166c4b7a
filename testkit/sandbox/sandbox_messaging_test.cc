// Two seeded members talking through the built velmora-sandbox program: each signs in over real
// HTTP and takes a messaging token from the API server, then engine A (the default engine behind
// the flat functions) and engine B (an independent CClient) find the messaging server through the
// sandbox's navigation server, as an app does: its HTTPS address by name, the name resolved by
// the sandbox's HTTP DNS service, with the settings the sandbox writes to sandbox.env. They
// connect with the scramble key and app key of KSConfig.plist, as the sandbox itself reads them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "messaging/engine/transport/transport.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/infra/navi/navi_connect.h"
#include "messaging/infra/navi/navi_settings.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/sandbox/sandbox_process.h"

namespace testkit {
namespace {

using namespace KeshCloud;

constexpr int kOfflineMessages = 20;

// The seed's messages between `a` and `b`, oldest first: who sent each and its content.
using Thread = std::vector<std::pair<std::string, std::string>>;
Thread SeededThread(const std::string& a, const std::string& b) {
  Thread out;
  std::ifstream in(testkit::build_paths::sandbox_seed, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const base::Json root = base::parse_json(text);
  if (!root.is_object() || !root.contains("messages")) return out;
  for (const base::Json& m : root["messages"]) {
    const std::string from = m.value("from", ""), to = m.value("to", "");
    if ((from == a && to == b) || (from == b && to == a))
      out.emplace_back(from, base::Json{{"content", m.value("text", "")}}.dump());
  }
  return out;
}

// `me`'s synced messages of the conversation with `other`, in the order they came: who sent each
// (an own one is never incoming) and its content.
Thread ThreadOf(const std::vector<CMessageInfo>& synced, const std::string& me,
                const std::string& other) {
  Thread out;
  for (const CMessageInfo& m : synced) {
    if (m.category != 1 || m.target_id != other) continue;
    EXPECT_EQ(m.incoming, m.sender_id == other) << m.content;
    out.emplace_back(m.incoming ? m.sender_id : me, m.content);
  }
  return out;
}

class SandboxMessaging : public ::testing::Test {
 protected:
  void SetUp() override {
    auto seed = read_seed(testkit::build_paths::sandbox_seed);
    ASSERT_TRUE(seed.ok()) << seed.error().message;
    ASSERT_GE(seed->size(), 2u);
    a_seed_ = (*seed)[0];
    b_seed_ = (*seed)[1];
    const KSLocalConfiguration& config = KSLocalConfiguration::sharedInstance();
    ASSERT_TRUE(config.applyScrambleKeys()) << "KSConfig.plist lacks the scramble keys";
    ASSERT_FALSE(config.appKey().empty()) << "KSConfig.plist lacks the app key";
    app_key_ = config.appKey();
    // The sandbox reads the body with the first key.
    SelectScrambleKey(false);
    SetNat64PrefixDiscovery([] { return std::nullopt; });

    sandbox_ = start_sandbox(dir_.path() / "state", dir_.path() / "errors.txt");
    ASSERT_TRUE(sandbox_);
    token_a_ =
        sandbox_messaging_token(sandbox_->api_base, sandbox_sign_in(sandbox_->api_base, a_seed_));
    token_b_ =
        sandbox_messaging_token(sandbox_->api_base, sandbox_sign_in(sandbox_->api_base, b_seed_));
    ASSERT_FALSE(token_a_.empty()) << sandbox_->process->errors();
    ASSERT_FALSE(token_b_.empty()) << sandbox_->process->errors();
    ReadNavigationSettings();
    if (HasFatalFailure()) return;

    // Delays of the engines run on this clock from here on; the sandbox keeps real time.
    scoped_.emplace(clock_);
    ASSERT_NE(init(app_key_.c_str(), "Velmora", "device-a", root_a_.path().c_str(), nullptr),
              nullptr);
    b_ = CClient::Create();
    b_->Init(app_key_, "Velmora", "device-b", root_b_.path().c_str());
  }

  void TearDown() override {
    EXPECT_TRUE(EndTestEngines(&b_));
    scoped_.reset();
    if (sandbox_) {
      sandbox_->process->signal(SIGTERM);
      EXPECT_TRUE(sandbox_->process->wait(kSandboxStartLimit)) << sandbox_->process->errors();
    }
  }

  // The navigation settings of sandbox.env, and the navigation objects made from them.
  void ReadNavigationSettings() {
    std::ifstream in(dir_.path() / "state" / "sandbox.env");
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    navi_url_ = env_["VELMORA_NAVIGATION_NAMED_URL"];
    ASSERT_EQ(navi_url_.rfind("https://localhost:", 0), 0u) << navi_url_;
    const KSNaviSettings settings = KSNaviSettings::fromLookup(
        [this](const char* name) -> std::optional<std::string> {
          auto it = env_.find(name);
          if (it == env_.end() || it->second.empty()) return std::nullopt;
          return it->second;
        });
    ASSERT_TRUE(settings.http_dns);
    std::string problem;
    auto resolver = KSMakeHostResolver(settings, &problem);
    ASSERT_TRUE(problem.empty()) << problem;
    dns_.emplace(resolver, settings.allow_list, base::RunLoop::main());
    ASSERT_EQ(dns_->preResolveHosts({navi_url_}), std::vector<std::string>{navi_url_});
    transport_.emplace(*dns_, KSResolvedHttpTransport::Options{.ca_file = settings.ca_file});
    // One cache per member, as two devices would have.
    defaults_a_.emplace(navi_dir_.path() / "a.json");
    defaults_b_.emplace(navi_dir_.path() / "b.json");
    credentials_a_.emplace(navi_dir_.path() / "a-credentials");
    credentials_b_.emplace(navi_dir_.path() / "b-credentials");
    const KSNaviDataManager::Options options{.plain_http_navi = settings.plain_http_navi};
    cache_a_.emplace(*defaults_a_, *credentials_a_, options);
    cache_b_.emplace(*defaults_b_, *credentials_b_, options);
  }

  KSNaviEnvironment Navigation(KSNaviDataManager& cache) {
    return {.cache = &cache, .dns = &*dns_, .transport = &*transport_,
            .main = &base::RunLoop::main()};
  }

  // B's servers from the navigation document its own token fetches.
  std::vector<collectionEntry> NavigatedServersOfB() {
    std::optional<int64_t> failed;
    bool done = false;
    KSNaviThread::requestNavis(
        Navigation(*cache_b_), {navi_url_}, app_key_, token_b_, "2.10.4.1", 10,
        [&done](bool) { done = true; },
        [&](int64_t code, std::optional<std::string>, std::string detail) {
          failed = code;
          ADD_FAILURE() << "navigation failed: " << code << " " << detail;
        });
    EXPECT_TRUE(PollUntil([&] {
      base::RunLoop::main().run_pending();
      return done || failed.has_value();
    }));
    EXPECT_EQ(cache_b_->naviData() ? cache_b_->naviData()->userId : "", b_seed_.member.userId);
    return KSNaviServerEntries(cache_b_->getSuitableCmpList());
  }

  // The connect result and the user id it names; {-1, ""} when none came.
  std::pair<int32_t, std::string> Wait(ConnectRecorder& listener) {
    if (!listener.WaitAck()) return {-1, ""};
    return listener.Read(
        [&] { return std::make_pair(listener.acks[0].code, listener.acks[0].user_id); });
  }

  // Only the navigation address is given: the servers and the member id come from navigation.
  std::pair<int32_t, std::string> ConnectA() {
    set_msg_listener(&a_messages_);
    ConnectRecorder listener;
    std::optional<int64_t> navi_failed;
    KSConnectThroughNavigation(
        Navigation(*cache_a_),
        {.navi_servers = {navi_url_}, .app_key = app_key_, .token = token_a_,
         .version = "2.9.1", .timeout_seconds = 10},
        &listener, [&navi_failed](int64_t code, std::string detail) {
          navi_failed = code;
          ADD_FAILURE() << "navigation failed: " << code << " " << detail;
        });
    // The navigation answer comes on the main loop, the engine's on its own thread.
    EXPECT_TRUE(PollUntil([&] {
      base::RunLoop::main().run_pending();
      return navi_failed.has_value() || listener.Read([&] { return !listener.acks.empty(); });
    }));
    if (navi_failed) return {static_cast<int32_t>(*navi_failed), ""};
    return Wait(listener);
  }

  std::pair<int32_t, std::string> ConnectB() {
    clock_.advance(std::chrono::seconds(10));  // past the quick-reconnect refusal
    b_->SetMessageListener(&b_messages_);
    const std::vector<collectionEntry> servers = NavigatedServersOfB();
    EXPECT_FALSE(servers.empty());
    ConnectRecorder listener;
    b_->Connect(token_b_, servers.data(), static_cast<int>(servers.size()), b_seed_.member.userId,
                &listener, "2.9.1", CConnectOptions{});
    return Wait(listener);
  }

  // A stores a sending row for `text` to B and sends it; the row.
  int64_t SendFromA(const std::string& text, SendRecorder* sent) {
    CSaveMessageArgs row;
    row.target_id = b_seed_.member.userId;
    row.category = 1;
    row.object_name = "KS:TxtMsg";
    row.sender_id = a_seed_.member.userId;
    row.content = "{\"content\":\"" + text + "\"}";
    row.sent_status = 10;
    row.keep_time = true;
    const int64_t id = CMessageStore::Instance().SaveMessage(row);
    send_msg(row.target_id.c_str(), 1, 3, "KS:TxtMsg", row.content.c_str(), nullptr, nullptr, id,
             nullptr, 0, sent, 0);
    return id;
  }

  std::string FileOfB() const {
    return b_->StoreFolder(b_seed_.member.userId) + CMessageStore::kFileName;
  }

  base::TempDir dir_;
  base::TempDir root_a_;
  base::TempDir root_b_;
  ApiSeedMember a_seed_;
  ApiSeedMember b_seed_;
  std::string app_key_;
  std::optional<RunningSandbox> sandbox_;
  std::string token_a_;
  std::string token_b_;
  // Starts at the real time: the HTTP DNS service refuses lookups signed to expire in its past.
  base::ManualClock clock_{base::clock().now()};
  std::optional<base::ScopedClock> scoped_;
  // The listeners outlive both engines (TearDown ends them).
  MessageRecorder a_messages_;
  MessageRecorder b_messages_;
  std::unique_ptr<CClient> b_;
  std::map<std::string, std::string> env_;
  std::string navi_url_;
  base::TempDir navi_dir_;
  std::optional<KSDNSManager> dns_;
  std::optional<KSResolvedHttpTransport> transport_;
  std::optional<base::UserDefaults> defaults_a_;
  std::optional<base::UserDefaults> defaults_b_;
  std::optional<base::CredentialStore> credentials_a_;
  std::optional<base::CredentialStore> credentials_b_;
  std::optional<KSNaviDataManager> cache_a_;
  std::optional<KSNaviDataManager> cache_b_;
};

TEST_F(SandboxMessaging, TextReachesTheOtherMemberLiveAndOfflineMessagesSyncOnce) {
  const std::string& a_id = a_seed_.member.userId;
  ASSERT_EQ(ConnectA(), std::make_pair(kCodeOk, a_id));
  // The navigation host was resolved by the sandbox's HTTP DNS service, which reported the
  // client's address; the cache holds A's document.
  EXPECT_EQ(dns_->clientIp(), "127.0.0.1");
  ASSERT_NE(cache_a_->naviData(), nullptr);
  EXPECT_EQ(cache_a_->naviData()->userId, a_id);
  EXPECT_EQ(cache_a_->totalCmpServerList(),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(sandbox_->messaging_port)});
  EXPECT_EQ(ConnectB(), std::make_pair(kCodeOk, b_seed_.member.userId));
  ASSERT_TRUE(PollUntil([&] { return b_->IsSyncFinished(); }));
  // The seed's conversation of A and B came to B on B's first connection: A's messages as
  // offline ones, B's own as sent.
  const Thread thread = SeededThread(a_id, b_seed_.member.userId);
  ASSERT_FALSE(thread.empty()) << "the seed has no message between A and B";
  ASSERT_TRUE(b_messages_.WaitFor([&] { return b_messages_.SyncedCount() >= thread.size(); }));
  const std::vector<CMessageInfo> seeded = b_messages_.Synced();
  EXPECT_EQ(ThreadOf(seeded, b_seed_.member.userId, a_id), thread);

  // Live: B's listener gets the text, B's file holds it once, A's row is sent with the uid.
  SendRecorder first;
  const int64_t row = SendFromA("hello from the sandbox", &first);
  ASSERT_TRUE(first.WaitResult());
  const auto [code, uid, time] = first.Read([&] { return first.results[0]; });
  ASSERT_EQ(code, kCodeOk);
  ASSERT_FALSE(uid.empty());
  CMessageInfo sent_row;
  ASSERT_TRUE(CMessageStore::Instance().GetMessage(row, &sent_row));
  EXPECT_EQ(sent_row.sent_status, 30);
  EXPECT_EQ(sent_row.message_uid, uid);
  ASSERT_TRUE(b_messages_.WaitFor([&] { return !b_messages_.received.empty(); }));
  const std::vector<CMessageInfo> live = b_messages_.Read([&] { return b_messages_.received; });
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].message_uid, uid);
  EXPECT_EQ(live[0].sender_id, a_id);
  EXPECT_EQ(live[0].content, "{\"content\":\"hello from the sandbox\"}");
  EXPECT_TRUE(live[0].incoming);
  EXPECT_EQ(RowsWithUid(FileOfB(), uid), 1);

  // Offline: B leaves, A sends more, B comes back and syncs each of them once.
  b_->Disconnect(0);
  // Until B's socket is closed a message routed to B may still come in live (and be stored); the
  // offline part starts once B can only get them by syncing.
  ASSERT_TRUE(b_->EngineTransport().WaitAllWorkThreads(std::chrono::seconds(10)));
  std::vector<std::unique_ptr<SendRecorder>> sent;
  for (int i = 0; i < kOfflineMessages; ++i) {
    sent.push_back(std::make_unique<SendRecorder>());
    SendFromA("offline " + std::to_string(i), sent.back().get());
  }
  std::set<std::string> offline_uids;
  for (auto& s : sent) {
    ASSERT_TRUE(s->WaitResult());
    const auto [c, u, t] = s->Read([&] { return s->results[0]; });
    ASSERT_EQ(c, kCodeOk);
    offline_uids.insert(u);
  }
  ASSERT_EQ(offline_uids.size(), static_cast<size_t>(kOfflineMessages));
  EXPECT_EQ(b_messages_.Read([&] { return b_messages_.received.size(); }), 1u);

  EXPECT_EQ(ConnectB(), std::make_pair(kCodeOk, b_seed_.member.userId));
  ASSERT_TRUE(b_messages_.WaitFor(
      [&] { return b_messages_.SyncedCount() >= seeded.size() + kOfflineMessages; }));
  ASSERT_TRUE(PollUntil([&] { return b_->IsSyncFinished(); }));
  // The seeded ones are not synced again.
  const std::vector<CMessageInfo> synced = b_messages_.Synced();
  std::multiset<std::string> synced_uids;
  for (size_t i = seeded.size(); i < synced.size(); ++i) synced_uids.insert(synced[i].message_uid);
  EXPECT_EQ(synced_uids, std::multiset<std::string>(offline_uids.begin(), offline_uids.end()));
  EXPECT_EQ(b_messages_.Read([&] { return b_messages_.received.size(); }), 1u);
  for (const std::string& u : offline_uids) EXPECT_EQ(RowsWithUid(FileOfB(), u), 1) << u;
  EXPECT_EQ(RowsWithUid(FileOfB(), uid), 1);
  EXPECT_EQ(b_->Store().GetMessageCount(a_id, 1),
            static_cast<int>(seeded.size()) + kOfflineMessages + 1);
}

// A seeded conversation reads whole on both sides: each member's first sync returns every message
// of it once, in order, its own as sent, under the same uids as the other member's.
TEST_F(SandboxMessaging, ASeededThreadSyncsWholeOnBothSides) {
  const std::string& a_id = a_seed_.member.userId;
  const std::string& b_id = b_seed_.member.userId;
  const Thread thread = SeededThread(a_id, b_id);
  ASSERT_GE(thread.size(), 2u) << "the seed has no conversation between A and B";
  ASSERT_EQ(thread.front().first, a_id) << "the seed's conversation of A and B starts with B";
  ASSERT_EQ(ConnectA(), std::make_pair(kCodeOk, a_id));
  ASSERT_EQ(ConnectB(), std::make_pair(kCodeOk, b_id));
  ASSERT_TRUE(PollUntil([&] { return b_->IsSyncFinished(); }));
  ASSERT_TRUE(a_messages_.WaitFor([&] { return a_messages_.SyncedCount() >= thread.size(); }));
  ASSERT_TRUE(b_messages_.WaitFor([&] { return b_messages_.SyncedCount() >= thread.size(); }));
  const std::vector<CMessageInfo> a_synced = a_messages_.Synced();
  const std::vector<CMessageInfo> b_synced = b_messages_.Synced();
  EXPECT_EQ(ThreadOf(a_synced, a_id, b_id), thread);
  EXPECT_EQ(ThreadOf(b_synced, b_id, a_id), thread);
  auto uids = [](const std::vector<CMessageInfo>& synced, const std::string& other) {
    std::vector<std::string> out;
    for (const CMessageInfo& m : synced) {
      if (m.category == 1 && m.target_id == other) out.push_back(m.message_uid);
    }
    return out;
  };
  const std::vector<std::string> a_uids = uids(a_synced, b_id);
  EXPECT_EQ(a_uids, uids(b_synced, a_id));
  EXPECT_EQ(std::set<std::string>(a_uids.begin(), a_uids.end()).size(), thread.size());
  // Each side keeps the conversation once.
  EXPECT_EQ(CMessageStore::Instance().GetMessageCount(b_id, 1), static_cast<int>(thread.size()));
  EXPECT_EQ(b_->Store().GetMessageCount(a_id, 1), static_cast<int>(thread.size()));
}

}  // namespace
}  // namespace testkit
