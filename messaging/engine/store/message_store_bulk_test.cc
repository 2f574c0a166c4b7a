// Lists of any size against one real store file: uid and row-id lists far beyond the number of
// values SQLite lets one statement bind (32766 by default, 999 on older builds) still look up and
// delete every listed message.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/query_test_util.h"
#include "messaging/engine/store/store_test_util.h"

namespace KeshCloud {
namespace {

using testing::IncomingArgs;

constexpr int kListed = 40000;

class StoreBulk : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // As strict as the oldest builds: a statement binding the whole list would fail here.
    sqlite3_limit(store_.HandleForTesting(), SQLITE_LIMIT_VARIABLE_NUMBER, 999);
  }
  // Stores every second uid of `uids` (in two conversations) and returns their row ids.
  std::vector<int64_t> StoreEverySecond(const std::vector<std::string>& uids) {
    std::vector<int64_t> ids;
    EXPECT_TRUE(store_.BeginTransaction());
    for (size_t i = 0; i < uids.size(); i += 2) {
      ids.push_back(store_.SaveMessage(
          IncomingArgs(i % 4 == 0 ? "A" : "B", 1000 + static_cast<int64_t>(i), uids[i])));
    }
    EXPECT_TRUE(store_.CommitTransaction());
    return ids;
  }
  static std::vector<std::string> Uids() {
    std::vector<std::string> uids;
    for (int i = 0; i < kListed; ++i) uids.push_back("bulk-" + std::to_string(i));
    return uids;
  }
};

TEST_F(StoreBulk, ExistingUidsOfAListOfFortyThousand) {
  const std::vector<std::string> uids = Uids();
  StoreEverySecond(uids);
  std::vector<std::string> existing;
  ASSERT_TRUE(store_.GetExistingUids(uids, &existing));
  ASSERT_EQ(existing.size(), uids.size() / 2);
  const std::set<std::string> found(existing.begin(), existing.end());
  for (size_t i = 0; i < uids.size(); ++i) {
    ASSERT_EQ(found.count(uids[i]), i % 2 == 0 ? 1u : 0u) << uids[i];
  }
}

TEST_F(StoreBulk, DeletingFortyThousandUidsDeletesEveryListedMessageAndNoOther) {
  const std::vector<std::string> uids = Uids();
  StoreEverySecond(uids);
  const int64_t kept = Incoming("A", 1);
  std::vector<CMessageUidEntry> entries;
  for (const std::string& uid : uids) entries.push_back({uid, 0, true});
  ASSERT_TRUE(store_.DeleteMessagesByUids(entries, "A", 1));
  EXPECT_EQ(store_.GetMessageCount("A", 1), 1);
  EXPECT_EQ(store_.GetMessageCount("B", 1), 0);
  CMessageInfo left;
  EXPECT_TRUE(store_.GetMessage(kept, &left));
  // The counts follow the deleted unread messages.
  EXPECT_EQ(store_.GetUnreadCount("A", 1), 1);
  EXPECT_EQ(store_.GetUnreadCount("B", 1), 0);
}

TEST_F(StoreBulk, DeletingFortyThousandRowIds) {
  // Every second uid stored: 20000 rows.
  std::vector<int64_t> ids = StoreEverySecond(Uids());
  const int64_t kept = Incoming("A", 1);
  // Twice as many ids as rows: the unknown ones change nothing.
  const size_t stored = ids.size();
  for (size_t i = 0; i < stored; ++i) ids.push_back(ids[i] + 1'000'000);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kListed));
  ASSERT_TRUE(store_.DeleteMessages(ids.data(), static_cast<int32_t>(ids.size())));
  EXPECT_EQ(store_.GetMessageCount("A", 1) + store_.GetMessageCount("B", 1), 1);
  CMessageInfo left;
  EXPECT_TRUE(store_.GetMessage(kept, &left));
  EXPECT_EQ(store_.GetUnreadCount("A", 1), 1);
}

}  // namespace
}  // namespace KeshCloud
