// The value objects and delegate protocols of call-room signalling: the configuration of a join
// or token request, a room member with its data, a room summary, the cached status of a room the
// client has asked to join, and what the room and ping delegates hear.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class KSRTCRoomConfiguration {
 public:
  int32_t roomType = 0;  // 0 to 2
  int32_t liveType = 0;  // 0 or 1
};

class KSRTCUserInfo {
 public:
  std::string userId;
  std::map<std::string, std::string> data;
  std::string description() const;
};

// Part of the interface; nothing in the library fills it.
class KSRTCRoomInfo {
 public:
  std::string roomId;
  int32_t totalMemberCount = 0;
  std::map<std::string, std::string> data;
  std::string description() const;
};

class KSRTCCacheRoomInfo {
 public:
  // Status 4 is never kept: it removes the room's entry.
  static constexpr int64_t kJoining = 1;
  static constexpr int64_t kJoined = 2;
  static constexpr int64_t kJoinFailed = 3;
  static constexpr int64_t kQuit = 4;
  int64_t status = 0;
  std::string description() const;
};

// Every operation is optional; all run on the client's room status queue, in the order of the
// status changes.
class KSRTCRoomDelegate {
 public:
  virtual ~KSRTCRoomDelegate() = default;
  virtual void onRTCRoomJoining(const std::string& /*roomId*/) {}
  virtual void onRTCRoomJoined(const std::string& /*roomId*/) {}
  // `errorCode` 0: the client reset its rooms.
  virtual void onRTCRoomJoinFailed(const std::string& /*roomId*/, int /*errorCode*/) {}
  virtual void onRTCRoomQuited(const std::string& /*roomId*/) {}
};

class KSRTCRoomPingDelegate {
 public:
  virtual ~KSRTCRoomPingDelegate() = default;
  // 0 after a successful ping, else its error code; on the thread that delivers the answer.
  virtual void onRTCRoomPingResult(int /*code*/) {}
};
