// Sends and queries whose answer is still owed when the connection or the engine ends. Each
// listener here deletes itself after its answer, as the messaging client's listeners do: one that
// is never answered is reported by LeakSanitizer, one answered twice by AddressSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/data_queue.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;
using testkit::ConnectRecorder;
using testkit::PollUntil;

struct Answer {
  std::string what;
  int32_t code = -1;
  std::thread::id thread;
};

// What the one-shot listeners heard; kept by the fixture, since they are gone once answered.
class Answers : public testkit::Waiter {
 public:
  void Add(Answer a) {
    Notify([&] { list_.push_back(std::move(a)); });
  }
  bool WaitCount(size_t n) { return WaitSize(list_, n); }
  std::vector<Answer> List() { return Copy(list_); }
  // How many answers `what` had.
  size_t Count(const std::string& what) {
    return Read([&] {
      size_t n = 0;
      for (const Answer& a : list_) n += a.what == what ? 1 : 0;
      return n;
    });
  }

 private:
  std::vector<Answer> list_;
};

class OneShotSend : public PublishAckListener {
 public:
  OneShotSend(Answers* answers, std::string what) : answers_(answers), what_(std::move(what)) {}
  void OnComplete(int32_t code, const std::string&, int64_t) override {
    answers_->Add({what_, code, std::this_thread::get_id()});
    delete this;
  }

 private:
  Answers* answers_;
  std::string what_;
};

class OneShotToken : public TokenListener {
 public:
  // `during` runs inside the answer, on the thread that gives it.
  OneShotToken(Answers* answers, std::string what, std::function<void()> during = nullptr)
      : answers_(answers), what_(std::move(what)), during_(std::move(during)) {}
  void OnComplete(int32_t code, const std::string&) override {
    if (during_) during_();
    answers_->Add({what_, code, std::this_thread::get_id()});
    delete this;
  }

 private:
  Answers* answers_;
  std::string what_;
  std::function<void()> during_;
};

// Also records the thread the pongs are heard on: the engine's processing thread.
class PongRecorder : public testkit::ExceptionRecorder {
 public:
  void OnPingResponse() override {
    Notify([&] { thread_ = std::this_thread::get_id(); });
    ExceptionRecorder::OnPingResponse();
  }
  std::thread::id Thread() {
    return Read([&] { return thread_; });
  }

 private:
  std::thread::id thread_;
};

enum class Engine { kDefault, kOwn };

class UnackedCommands : public ::testing::Test {
 protected:
  void SetUp() override { testkit::PrepareTestEngines(clock_); }
  void TearDown() override { EXPECT_TRUE(testkit::EndTestEngines(&own_)); }

  // Starts the engine of `kind` and signs alice in on it, done with the first sync.
  bool Start(Engine kind) {
    if (kind == Engine::kOwn) own_ = CClient::Create();
    engine_ = kind == Engine::kOwn ? own_.get() : &CClient::GetInstance();
    CEngineScope bound(own_.get());
    if (init("app-key", "Velmora", "device-a", root_.path().c_str(), nullptr) != engine_) {
      return false;
    }
    set_exception_listener(&exceptions_);
    clock_.advance(std::chrono::seconds(10));
    const collectionEntry entry = testkit::LocalServer(server_.port());
    folder_ = engine_->StoreFolder("alice");
    ConnectRecorder& listener = connects_.emplace_back();
    connect("tok-a", &entry, 1, "alice", &listener, "2.9.1", CConnectOptions{});
    if (!listener.WaitAck() || listener.acks[0].code != kCodeOk) return false;
    return PollUntil([this] { return engine_->IsSyncFinished(); });
  }

  // Stores a sending row for a text to bob and sends it; the row.
  int64_t Send(const std::string& what) {
    CSaveMessageArgs row;
    row.target_id = "bob";
    row.category = 1;
    row.object_name = "KS:TxtMsg";
    row.sender_id = "alice";
    row.content = "{\"content\":\"" + what + "\"}";
    row.sent_status = 10;
    row.keep_time = true;
    const int64_t id = engine_->Store().SaveMessage(row);
    CEngineScope bound(own_.get());
    send_msg("bob", 1, 3, "KS:TxtMsg", row.content.c_str(), nullptr, nullptr, id, nullptr, 0,
             new OneShotSend(&answers_, what), 0);
    return id;
  }

  void AskToken(OneShotToken* listener) {
    CEngineScope bound(own_.get());
    file_token(1, listener);
  }

  void Terminate() {
    CEngineScope bound(own_.get());
    app_terminate(0);
  }

  // The stored row, read back from alice's store file once every engine has ended.
  CMessageInfo Row(int64_t id) {
    CMessageInfo record;
    CMessageStore reader;
    EXPECT_TRUE(reader.Open(folder_, "app-key", "alice"));
    EXPECT_TRUE(reader.GetMessage(id, &record));
    reader.Close();
    return record;
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir root_;
  testkit::RoutingServer server_{
      kmtp::Key(testkit::kTestKey0), {{"tok-a", "alice"}, {"tok-b", "bob"}}, 100};
  std::deque<ConnectRecorder> connects_;
  Answers answers_;
  PongRecorder exceptions_;
  std::string folder_;
  std::unique_ptr<CClient> own_;
  CClient* engine_ = nullptr;
};

TEST_F(UnackedCommands, WaitingSendAndQueryHearOneTimeOutWhenTheConnectionOrTheEngineEnds) {
  // Who answers: network events are answered on the engine's processing thread; an ended engine
  // has none left, and the end answers before it returns, on the thread that ended it. A close
  // followed at once by the end races the end of the processing thread: either answers.
  enum class By { kEngine, kEnd, kEither };
  struct Case {
    const char* name;
    Engine engine;
    By by;
    // Ends the connection or the engine.
    std::function<void()> end;
  } cases[] = {
      {"the server drops the member", Engine::kDefault, By::kEngine,
       [this] { server_.DropMember("alice"); }},
      {"the member disconnects", Engine::kDefault, By::kEngine, [] { disconnect(0); }},
      {"the engine terminates", Engine::kDefault, By::kEnd, [this] { Terminate(); }},
      {"the member disconnects and the engine terminates at once", Engine::kDefault, By::kEither,
       [this] {
         disconnect(0);
         Terminate();
       }},
      {"an engine of its own terminates", Engine::kOwn, By::kEnd, [this] { Terminate(); }},
      {"an engine of its own is destroyed", Engine::kOwn, By::kEnd, [this] { own_.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start(c.engine));
    server_.SetFaults("alice", {.answer_publish = false, .answer_query = false});
    const size_t publishes = server_.Received(kmtp::kPublish);
    const size_t queries = server_.Received(kmtp::kQuery);
    const std::string send = std::string("send, ") + c.name;
    const std::string query = std::string("query, ") + c.name;
    const int64_t row = Send(send);
    AskToken(new OneShotToken(&answers_, query));
    ASSERT_TRUE(server_.WaitForReceived(kmtp::kPublish, publishes + 1));
    ASSERT_TRUE(server_.WaitForReceived(kmtp::kQuery, queries + 1));
    // Within the 30 s acknowledgement time-out, only the end answers them. The step brings the
    // 15 s ping due; its pong is handled after whatever the same pass's scan of waiting commands
    // queued, so a time-out taken too early is heard by then.
    const int pongs = exceptions_.Read([&] { return exceptions_.pongs; });
    clock_.advance(std::chrono::seconds(15));
    ASSERT_TRUE(exceptions_.WaitFor([&] { return exceptions_.pongs > pongs; }));
    EXPECT_EQ(answers_.Count(send) + answers_.Count(query), 0u);
    const std::thread::id processing = exceptions_.Thread();
    c.end();
    if (c.by != By::kEngine) {
      EXPECT_EQ(answers_.Count(send), 1u);
      EXPECT_EQ(answers_.Count(query), 1u);
    }
    ASSERT_TRUE(
        answers_.WaitFor([&] { return answers_.Count(send) + answers_.Count(query) >= 2; }));
    for (const Answer& a : answers_.List()) {
      if (a.what != send && a.what != query) continue;
      EXPECT_EQ(a.code, kCodeResponseTimeout) << a.what;
      const bool by_engine = a.thread == processing;
      const bool by_end = a.thread == std::this_thread::get_id();
      EXPECT_TRUE(c.by == By::kEngine ? by_engine
                  : c.by == By::kEnd  ? by_end
                                      : by_engine || by_end)
          << a.what;
    }
    EXPECT_TRUE(testkit::EndTestEngines(&own_));
    // Nothing answers them a second time, and the message is failed, not left sending.
    EXPECT_EQ(answers_.Count(send), 1u);
    EXPECT_EQ(answers_.Count(query), 1u);
    EXPECT_EQ(Row(row).sent_status, 20);
    server_.ClearFaults();
  }
}

TEST_F(UnackedCommands, AnswerThatCameJustBeforeTheEndIsHeardOnceAsSuccess) {
  struct Case {
    const char* name;
    Engine engine;
    bool terminate;  // else the server drops the member
  } cases[] = {
      {"the server drops the member", Engine::kDefault, false},
      {"the engine terminates", Engine::kDefault, true},
      {"an engine of its own terminates", Engine::kOwn, true},
  };
  server_.SetStorage("upload-7f3a", "https://files.example.test/media");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start(c.engine));
    CDataQueue& queue = engine_->EngineTransport().Queue();
    // The processing thread is held inside a first answer while the next ones come in.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const std::string holder = std::string("holder, ") + c.name;
    AskToken(new OneShotToken(&answers_, holder, [&entered, released] {
      entered.set_value();
      released.wait_for(testkit::kWait);
    }));
    ASSERT_EQ(entered.get_future().wait_for(testkit::kWait), std::future_status::ready);
    const std::string send = std::string("send, ") + c.name;
    const std::string query = std::string("query, ") + c.name;
    const int64_t row = Send(send);
    {
      CEngineScope bound(own_.get());
      file_url(1, "k1", "a.jpg", new OneShotToken(&answers_, query));
    }
    ASSERT_TRUE(PollUntil([&] { return queue.Size() >= 2; }));  // the PUBACK and the QUERYACK
    std::thread ending;
    if (c.terminate) {
      ending = std::thread([this] { Terminate(); });
      ASSERT_TRUE(PollUntil([&] { return !engine_->IsStarted(); }));
    } else {
      server_.DropMember("alice");
      ASSERT_TRUE(PollUntil([&] { return queue.Size() >= 3; }));  // and the lost connection
    }
    release.set_value();
    if (ending.joinable()) ending.join();
    ASSERT_TRUE(
        answers_.WaitFor([&] { return answers_.Count(send) + answers_.Count(query) >= 2; }));
    EXPECT_TRUE(testkit::EndTestEngines(&own_));
    for (const Answer& a : answers_.List()) {
      if (a.what == holder || a.what == send || a.what == query) {
        EXPECT_EQ(a.code, kCodeOk) << a.what;
      }
    }
    EXPECT_EQ(answers_.Count(holder), 1u);
    EXPECT_EQ(answers_.Count(send), 1u);
    EXPECT_EQ(answers_.Count(query), 1u);
    const CMessageInfo stored = Row(row);
    EXPECT_EQ(stored.sent_status, 30);
    EXPECT_FALSE(stored.message_uid.empty());
  }
}

}  // namespace
}  // namespace KeshCloud
