// The delegate interfaces the client calls. The application keeps its delegates alive; the
// client holds them weakly unless a comment says otherwise. Optional methods have empty bodies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class KSMessage;

class KSIMClientReceiveMessageDelegate {
 public:
  virtual ~KSIMClientReceiveMessageDelegate() = default;
  virtual void onReceived(const std::shared_ptr<KSMessage>& message, int left,
                          const std::shared_ptr<void>& object) = 0;
  // Called after onReceived for every message of the engine, with its delivery flags.
  virtual void onReceivedWithFlags(const std::shared_ptr<KSMessage>& /*message*/, int /*left*/,
                                   const std::shared_ptr<void>& /*object*/, bool /*offline*/,
                                   bool /*hasPackage*/) {}
  virtual void onMessageRecalled(int64_t /*messageId*/) {}
  // A member asks for a read receipt of the message `messageUId` (main queue).
  virtual void onMessageReceiptRequest(uint32_t /*conversationType*/,
                                       const std::string& /*targetId*/,
                                       const std::string& /*messageUId*/) {}
  // The readers of this user's message `messageUId` with their read times (ms), main queue.
  virtual void onMessageReceiptResponse(uint32_t /*conversationType*/,
                                        const std::string& /*targetId*/,
                                        const std::string& /*messageUId*/,
                                        const std::map<std::string, int64_t>& /*readerList*/) {}
};

class KSConnectionStatusChangeDelegate {
 public:
  virtual ~KSConnectionStatusChangeDelegate() = default;
  virtual void onConnectionStatusChanged(int64_t status) = 0;
};

class KSChatRoomStatusDelegate {
 public:
  virtual ~KSChatRoomStatusDelegate() = default;
  virtual void onChatRoomJoining(const std::string& /*roomId*/) {}
  virtual void onChatRoomJoined(const std::string& /*roomId*/) {}
  virtual void onChatRoomJoinFailed(const std::string& /*roomId*/, int /*code*/) {}
  virtual void onChatRoomQuited(const std::string& /*roomId*/) {}
};

// Every line the logger prints to the console.
class KSLogInfoDelegate {
 public:
  virtual ~KSLogInfoDelegate() = default;
  virtual void didOccurLog(const std::string& line) = 0;
};
