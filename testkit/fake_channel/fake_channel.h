// A fake of the command transport for tests: it records every frame a command sends (topic,
// target, qos, body) and lets the test answer it as the server would, let it time out on the
// project clock, or leave it waiting. FakeCommandClient is the engine client a command attaches to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/commands/command_client.h"
#include "messaging/engine/commands/command_transport.h"
#include "messaging/engine/commands/pb_env.h"
#include "messaging/engine/store/message_store.h"

namespace testkit {

class FakeChannel : public KeshCloud::ICommandTransport {
 public:
  enum class State {
    kConnected,     // frames wait for their acknowledgement
    kNotConnected,  // every send is answered at once with 30001 "channel unavailable"
    kWriteFails,    // connected, but a qos-0 publish reports 30014
  };
  enum class Kind { kPublish, kQuery };

  struct Frame {
    Kind kind = Kind::kQuery;
    std::string topic;
    std::string target_id;
    int32_t qos = 0;
    std::string body;
    int64_t sent_at_ms = 0;                    // monotonic, from the project clock
    KeshCloud::ICallback* callback = nullptr;  // null once answered
  };

  // Waiting frames not answered within this time get 30003.
  static constexpr int64_t kAnswerTimeoutMs = 30000;

  void set_state(State state) { state_ = state; }
  // While set, waiting "pullMsg" queries are exempt from the time-out.
  void set_network_lost(bool lost) { network_lost_ = lost; }

  void send_publish(const std::string& topic, const std::string& target_id, int32_t qos,
                    const uint8_t* body, size_t length, KeshCloud::ICallback* callback) override;
  void send_query(const std::string& topic, const std::string& target_id, int32_t qos,
                  const uint8_t* body, size_t length, KeshCloud::ICallback* callback) override;

  const std::vector<Frame>& frames() const { return frames_; }
  size_t waiting() const;

  // Reads frame `index`'s body as M in partial mode; nullopt when it does not read.
  template <class M>
  std::optional<M> Decoded(size_t index) const {
    M message;
    const std::string& body = frames_.at(index).body;
    if (!message.ParsePartialFromArray(body.data(), static_cast<int>(body.size()))) {
      return std::nullopt;
    }
    return message;
  }

  // Answers a waiting QUERY as its QUERYACK: the body (when not empty), then the status with the
  // server time in seconds ("%u"). False when the frame is not waiting.
  bool AnswerQuery(size_t index, int32_t status, const std::string& body, uint32_t seconds);
  // The same with a message body written in partial mode.
  bool AnswerQuery(size_t index, int32_t status, const google::protobuf::Message& body,
                   uint32_t seconds);
  // Answers a waiting PUBLISH as its PUBACK: the uid (when not empty), then the status with the
  // server time as seconds and three-digit milliseconds ("%u%03u").
  bool AnswerPublish(size_t index, int32_t status, const std::string& uid, uint32_t seconds,
                     uint32_t millis);
  // Gives 30003 "response timeout" to every waiting frame older than kAnswerTimeoutMs on the
  // project clock; returns how many timed out.
  int ExpireWaiting();

 private:
  void Send(Kind kind, const std::string& topic, const std::string& target_id, int32_t qos,
            const uint8_t* body, size_t length, KeshCloud::ICallback* callback);
  // Takes the callback of a waiting frame, so no frame is ever answered twice.
  KeshCloud::ICallback* Take(size_t index);

  State state_ = State::kConnected;
  bool network_lost_ = false;
  std::vector<Frame> frames_;
};

// The engine client a command attaches to in tests.
class FakeCommandClient : public KeshCloud::ICommandClient {
 public:
  // With `env` null the client has no Protocol Buffers environment.
  FakeCommandClient(const KeshCloud::CPbEnv* env, KeshCloud::ICommandTransport* transport,
                    std::string user_id)
      : env_(env), transport_(transport), user_id_(std::move(user_id)) {}

  std::string CurrentUserId() const override { return user_id_; }
  void SetDeltaTime(int64_t server_time_ms) override { delta_times_.push_back(server_time_ms); }
  const KeshCloud::CPbEnv* PbEnv() const override { return env_; }
  KeshCloud::ICommandTransport* Transport() override { return transport_; }
  // A store of its own, closed until a test opens it.
  KeshCloud::CMessageStore& Store() override { return store_; }

  // Every server time handed to SetDeltaTime, in order.
  const std::vector<int64_t>& delta_times() const { return delta_times_; }

 private:
  const KeshCloud::CPbEnv* env_;
  KeshCloud::ICommandTransport* transport_;
  std::string user_id_;
  std::vector<int64_t> delta_times_;
  KeshCloud::CMessageStore store_;
};

}  // namespace testkit
