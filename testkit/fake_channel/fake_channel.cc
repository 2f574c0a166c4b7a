/*
 * Stands in for the network: sends are recorded as frames, and the test decides when and how each
 * waiting callback is answered. Both send methods meet in Send, which answers at once or parks the
 * callback in its frame. The Answer methods and ExpireWaiting fetch it through Take, which clears
 * it, so a frame is answered at most once. None of them removes a frame, so indexes stay valid
 * across answers.
 */
#include "testkit/fake_channel/fake_channel.h"

#include <cstdio>

#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_util.h"

namespace testkit {

void FakeChannel::send_publish(const std::string& topic, const std::string& target_id, int32_t qos,
                               const uint8_t* body, size_t length, KeshCloud::ICallback* callback) {
  Send(Kind::kPublish, topic, target_id, qos, body, length, callback);
}

void FakeChannel::send_query(const std::string& topic, const std::string& target_id, int32_t qos,
                             const uint8_t* body, size_t length, KeshCloud::ICallback* callback) {
  Send(Kind::kQuery, topic, target_id, qos, body, length, callback);
}

void FakeChannel::Send(Kind kind, const std::string& topic, const std::string& target_id,
                       int32_t qos, const uint8_t* body, size_t length,
                       KeshCloud::ICallback* callback) {
  Frame frame;
  frame.kind = kind;
  frame.topic = topic;
  frame.target_id = target_id;
  frame.qos = qos;
  if (body != nullptr && length > 0) frame.body.assign(reinterpret_cast<const char*>(body), length);
  frame.sent_at_ms = KeshCloud::MonotonicMillis();
  // The refused frame is recorded without its callback, so waiting() does not count it.
  if (state_ == State::kNotConnected) {
    frames_.push_back(std::move(frame));
    callback->OnResult(KeshCloud::kCodeNoConnection, "channel unavailable", 0, 0, "");
    return;
  }
  // Only a publish with qos 0 expects no answer from the server, so it completes here; kWriteFails
  // therefore shows only on such sends.
  const bool immediate = kind == Kind::kPublish && qos == 0;
  if (!immediate) frame.callback = callback;
  frames_.push_back(std::move(frame));
  if (immediate) {
    const int32_t code =
        state_ == State::kWriteFails ? KeshCloud::kCodeSocketHandOverFailed : KeshCloud::kCodeOk;
    callback->OnResult(code, "", 0, 0, "");
  }
}

size_t FakeChannel::waiting() const {
  size_t count = 0;
  for (const Frame& frame : frames_) count += frame.callback != nullptr ? 1 : 0;
  return count;
}

KeshCloud::ICallback* FakeChannel::Take(size_t index) {
  if (index >= frames_.size()) return nullptr;
  KeshCloud::ICallback* callback = frames_[index].callback;
  frames_[index].callback = nullptr;
  return callback;
}

// Data comes before OnResult, which closes the exchange. False means a wrong index or kind, or a
// callback already used.
bool FakeChannel::AnswerQuery(size_t index, int32_t status, const std::string& body,
                              uint32_t seconds) {
  if (index >= frames_.size() || frames_[index].kind != Kind::kQuery) return false;
  KeshCloud::ICallback* callback = Take(index);
  if (callback == nullptr) return false;
  if (!body.empty()) callback->OnData(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  char time[16];
  std::snprintf(time, sizeof time, "%u", seconds);
  callback->OnResult(status, time, 0, 0, "");
  return true;
}

bool FakeChannel::AnswerQuery(size_t index, int32_t status, const google::protobuf::Message& body,
                              uint32_t seconds) {
  std::string bytes;
  body.SerializePartialToString(&bytes);
  return AnswerQuery(index, status, bytes, seconds);
}

bool FakeChannel::AnswerPublish(size_t index, int32_t status, const std::string& uid,
                                uint32_t seconds, uint32_t millis) {
  if (index >= frames_.size() || frames_[index].kind != Kind::kPublish) return false;
  KeshCloud::ICallback* callback = Take(index);
  if (callback == nullptr) return false;
  if (!uid.empty()) callback->OnText(uid, 0);
  char time[24];
  // Milliseconds are padded to three digits behind the seconds: 1700000000 and 5 give
  // "1700000000005". The remainder keeps 1005 from adding a fourth digit; it becomes 005.
  std::snprintf(time, sizeof time, "%u%03u", seconds, millis % 1000);
  callback->OnResult(status, time, 0, 0, "");
  return true;
}

int FakeChannel::ExpireWaiting() {
  const int64_t now = KeshCloud::MonotonicMillis();
  int expired = 0;
  // A callback may send again and grow frames_, so the size is read anew each round and the
  // reference is not used after the call.
  for (size_t i = 0; i < frames_.size(); ++i) {
    const Frame& frame = frames_[i];
    if (frame.callback == nullptr || now - frame.sent_at_ms < kAnswerTimeoutMs) continue;
    // While the network is lost, overdue "pullMsg" frames stay waiting and are not counted.
    if (network_lost_ && frame.topic == "pullMsg") continue;
    Take(i)->OnResult(KeshCloud::kCodeResponseTimeout, "response timeout", 0, 0, "");
    ++expired;
  }
  return expired;
}

}  // namespace testkit
