// The data queue between the transport's threads and the engine's processing thread.
#include "messaging/engine/transport/data_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace KeshCloud {
namespace {

CDataQueueItem StatusItem(int32_t status) {
  CDataQueueItem item;
  item.status = status;
  return item;
}

TEST(DataQueue, ItemsLeaveInTheOrderTheyCame) {
  CDataQueue queue;
  EXPECT_FALSE(queue.Take());
  for (int32_t status : {30011, 30002, 31010}) queue.Add(StatusItem(status));
  EXPECT_EQ(queue.Size(), 3u);
  for (int32_t status : {30011, 30002, 31010}) {
    auto item = queue.Take();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status, status);
  }
  EXPECT_FALSE(queue.Take());
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(DataQueue, IdleWaitEndsWithAnItemOrAfterItsLimit) {
  CDataQueue queue;
  // Empty: the wait runs out and says so.
  EXPECT_FALSE(queue.WaitForItem(std::chrono::milliseconds(1)));
  // An item already waiting ends the wait at once.
  queue.Add(StatusItem(1));
  EXPECT_TRUE(queue.WaitForItem(std::chrono::milliseconds(0)));
  ASSERT_TRUE(queue.Take());
  EXPECT_FALSE(queue.WaitForItem(std::chrono::milliseconds(0)));
  // An item added by another thread wakes a consumer that waits with a long limit.
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.Add(StatusItem(2));
  });
  EXPECT_TRUE(queue.WaitForItem(std::chrono::seconds(60)));
  producer.join();
  auto item = queue.Take();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->status, 2);
}

}  // namespace
}  // namespace KeshCloud
