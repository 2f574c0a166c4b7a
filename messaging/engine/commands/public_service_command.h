// Following and finding public-service accounts (conversation categories 7 and 8): the follow or
// unfollow of one account, mirrored in the store's followed list once the server accepted, and
// the search of the server's accounts, whose hits go to the listener without being stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/engine/commands/request_command.h"

namespace KeshCloud {

// Type text of the category-7 services; every other text is category 8.
inline constexpr char kCategorySevenType[] = "mc";

class CSubscribeCommand : public CRequestCommand {
 public:
  // Categories other than 7 and 8 have no topic: Send refuses them with 33003.
  CSubscribeCommand(std::string account_id, int32_t category, bool follow,
                    PublishAckListener* listener);
  void Send() override;
  void Decode() override;

  const std::string& topic() const { return topic_; }

 protected:
  void Fail(int32_t code) override { Report(code); }
  void Report(int32_t status) override {
    if (listener_ != nullptr) listener_->OnComplete(status, std::string(), 0);
  }

 private:
  std::string account_id_;
  int32_t category_;
  bool follow_;
  std::string topic_;
  PublishAckListener* listener_;
};

class CSearchAccountCommand : public CRequestCommand {
 public:
  // `business_type`: 0 all accounts, 1 category 7, 2 (or any other) category 8; `search_type` 0
  // or non-zero chooses the kind of match.
  CSearchAccountCommand(std::string key, int32_t search_type, int32_t business_type,
                        AccountListener* listener)
      : CRequestCommand("search_account", "search_account"),
        key_(std::move(key)),
        search_type_(search_type),
        business_type_(business_type),
        listener_(listener) {}
  void Send() override;
  void Decode() override;

  // The mask sent in the request for the two types.
  static int32_t SearchMask(int32_t business_type, int32_t search_type);

 protected:
  void Fail(int32_t code) override {
    if (listener_ != nullptr) listener_->OnError(code);
  }
  void Report(int32_t status) override;

 private:
  std::string key_;
  int32_t search_type_;
  int32_t business_type_;
  bool decoded_ = false;
  AccountListener* listener_;
};

}  // namespace KeshCloud
