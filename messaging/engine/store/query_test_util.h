// Fixtures for the tests of the store's lookups, lists and updates: an opened store in a temporary
// folder and short ways to save incoming and own messages through the store itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/store_test_util.h"

namespace KeshCloud::testing {

inline CSaveMessageArgs IncomingArgs(const std::string& target, int64_t sent_time,
                                     const std::string& uid, int32_t category = 1) {
  CSaveMessageArgs m;
  m.target_id = target;
  m.category = category;
  m.object_name = "KS:TxtMsg";
  m.sender_id = target;
  m.content = "{\"content\":\"" + uid + "\"}";
  m.direction = 1;
  m.read_flag = 0;
  m.sent_status = 30;
  m.sent_time = sent_time;
  m.received_time = sent_time + 1;
  m.message_uid = uid;
  return m;
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.Open(folder_.path(), "key", "me")); }

  // Saves an unread incoming message and returns its row id.
  int64_t Incoming(const std::string& target, int64_t sent_time, int32_t category = 1) {
    const std::string uid = "u" + std::to_string(++next_uid_);
    const int64_t id = store_.SaveMessage(IncomingArgs(target, sent_time, uid, category));
    EXPECT_GT(id, 0);
    return id;
  }

  int64_t Save(const CSaveMessageArgs& args) {
    const int64_t id = store_.SaveMessage(args);
    EXPECT_GT(id, 0);
    return id;
  }

  std::string NextUid() { return std::string("u").append(std::to_string(++next_uid_)); }

  static std::vector<int64_t> Ids(const std::vector<CMessageInfo>& records) {
    std::vector<int64_t> ids;
    for (const CMessageInfo& r : records) ids.push_back(r.message_id);
    return ids;
  }

  TempFolder folder_;
  CMessageStore store_;
  int next_uid_ = 0;
};

}  // namespace KeshCloud::testing
