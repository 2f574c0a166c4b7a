/*
 * Checks delivery order, sender filtering, token and owner lifetimes, changes made during a post,
 * and removal while other threads are posting. Callbacks record into locals by reference, and the
 * single-threaded tests read those right after post() returns, since delivery is synchronous. The
 * threaded tests use atomics, and one holds a callback open with a semaphore. The last test uses
 * the shared centre; the others build their own, so no observers carry over.
 */
#include "platform/base/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/dispatch.h"
#include "platform/base/test_util.h"

namespace base {
namespace {

using testing::eventually;

TEST(NotificationCenter, PostReachesObserversOfThatNameInOrderOnThePostingThread) {
  NotificationCenter center;
  std::string order;
  Json seen_info;
  const void* seen_object = nullptr;
  std::thread::id seen_thread;
  const int sender = 0;
  auto a = center.add_observer("chatLogin", [&](const Notification& n) {
    order += 'a';
    seen_info = n.user_info;
    seen_object = n.object;
    seen_thread = std::this_thread::get_id();
  });
  auto b = center.add_observer("chatLogin", [&](const Notification&) { order += 'b'; });
  auto other = center.add_observer("getCoins", [&](const Notification&) { order += 'x'; });
  center.post("chatLogin", &sender, Json{{"userId", "42"}});
  EXPECT_EQ(order, "ab");  // delivered before post returned
  EXPECT_EQ(seen_info["userId"], "42");
  EXPECT_EQ(seen_object, &sender);
  EXPECT_EQ(seen_thread, std::this_thread::get_id());
}

TEST(NotificationCenter, SenderFilterOnlyHearsThatSender) {
  NotificationCenter center;
  // The values are equal but the addresses differ, and the filter compares addresses. Only the
  // post from &one reaches the filtered observer; the post without a sender has a null object and
  // reaches the unfiltered one alone, which gives 1 and 3.
  const int one = 0, two = 0;
  int from_one = 0, from_any = 0;
  auto filtered = center.add_observer(
      "favourUser", [&](const Notification&) { ++from_one; }, &one);
  auto any = center.add_observer("favourUser", [&](const Notification&) { ++from_any; });
  center.post("favourUser", &one);
  center.post("favourUser", &two);
  center.post("favourUser");
  EXPECT_EQ(from_one, 1);
  EXPECT_EQ(from_any, 3);
}

TEST(NotificationCenter, TokenRemovesItsObserverWhenDestroyed) {
  NotificationCenter center;
  int calls = 0;
  // Outlives the inner block, so the observer survives the token it was moved from: one call
  // inside the block and one after it make 2.
  ObserverToken kept;
  {
    auto token = center.add_observer("getUnread", [&](const Notification&) { ++calls; });
    EXPECT_TRUE(token.active());
    center.post("getUnread");
    kept = std::move(token);  // moving hands the observer over, it does not remove it
    EXPECT_FALSE(token.active());
  }
  center.post("getUnread");
  EXPECT_EQ(calls, 2);
  // Assigning an empty token releases the held observer, so the count stays at 2.
  kept = ObserverToken();
  center.post("getUnread");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(center.observer_count("getUnread"), 0u);
}

TEST(NotificationCenter, RemoveAllDropsEveryObserverOfOneOwnerOnly) {
  NotificationCenter center;
  const int screen = 0, other_screen = 0;
  std::string heard;
  center.add_observer(&screen, "delSquare", [&](const Notification&) { heard += 's'; });
  center.add_observer(&screen, "delMoment", [&](const Notification&) { heard += 'm'; });
  center.add_observer(&other_screen, "delSquare", [&](const Notification&) { heard += 'o'; });
  center.remove_all(&screen);
  center.remove_all(nullptr);  // a null owner is nobody
  center.post("delSquare");
  center.post("delMoment");
  EXPECT_EQ(heard, "o");
  center.remove(&other_screen, "delSquare");
  center.post("delSquare");
  EXPECT_EQ(heard, "o");
}

TEST(NotificationCenter, ObserverRemovingItselfDuringAPostIsNotCalledAgain) {
  NotificationCenter center;
  int self_calls = 0, later_calls = 0;
  // Declared ahead of its assignment so the callback can capture it by reference and reset it. The
  // removal does not block, because the only thread inside the callback is the one removing.
  ObserverToken self;
  self = center.add_observer("blackUser", [&](const Notification&) {
    ++self_calls;
    self.reset();
  });
  auto later = center.add_observer("blackUser", [&](const Notification&) { ++later_calls; });
  center.post("blackUser");
  center.post("blackUser");
  EXPECT_EQ(self_calls, 1);
  EXPECT_EQ(later_calls, 2);
}

TEST(NotificationCenter, ObserverRemovedByAnEarlierOneInTheSamePostIsSkipped) {
  NotificationCenter center;
  const int owner = 0;
  int victim_calls = 0;
  // Added first, so it runs first. The victim is already in this post's list by then, and only its
  // removed mark keeps it from being called.
  auto first =
      center.add_observer("updateAvatar", [&](const Notification&) { center.remove_all(&owner); });
  center.add_observer(&owner, "updateAvatar", [&](const Notification&) { ++victim_calls; });
  center.post("updateAvatar");
  EXPECT_EQ(victim_calls, 0);
}

TEST(NotificationCenter, ObserverAddedDuringAPostHearsTheNextOne) {
  NotificationCenter center;
  int added_calls = 0;
  // Declared after the centre, so the tokens are destroyed before it. Each post adds one more
  // observer: the first post calls none of them, the second calls the one added during the first,
  // hence 1.
  std::vector<ObserverToken> added;
  auto adder = center.add_observer("receiveNewConv", [&](const Notification&) {
    added.push_back(
        center.add_observer("receiveNewConv", [&](const Notification&) { ++added_calls; }));
  });
  center.post("receiveNewConv");
  EXPECT_EQ(added_calls, 0);
  center.post("receiveNewConv");
  EXPECT_EQ(added_calls, 1);
}

TEST(NotificationCenter, RemovalWaitsForACallbackRunningOnAnotherThread) {
  NotificationCenter center;
  Semaphore gate(0);
  std::atomic<bool> in_callback{false}, callback_done{false};
  std::atomic<bool> removal_returned{false}, done_when_removed{false};
  auto token = std::make_unique<ObserverToken>(
      center.add_observer("updateLocation", [&](const Notification&) {
        in_callback = true;
        gate.wait();
        callback_done = true;
      }));
  std::thread poster([&] { center.post("updateLocation"); });
  // Without this wait the remover could unlist the observer before the callback began and would
  // have nothing to wait for.
  ASSERT_TRUE(eventually([&] { return in_callback.load(); }));
  std::thread remover([&] {
    token.reset();
    done_when_removed = callback_done.load();
    removal_returned = true;
  });
  // Once unlisted, the remover is held until the running callback returns.
  ASSERT_TRUE(eventually([&] { return center.observer_count("updateLocation") == 0; }));
  // The gate is still closed, so the callback cannot have ended and the removal must still be
  // waiting.
  EXPECT_FALSE(removal_returned);
  gate.signal();
  remover.join();
  poster.join();
  EXPECT_TRUE(done_when_removed);
}

TEST(NotificationCenter, ConcurrentPostsAndRemovalsAreSafe) {
  NotificationCenter center;
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int i = 0; i < 3; ++i) {
    posters.emplace_back([&] {
      while (!stop) center.post("examRefresh", nullptr, Json{{"n", 1}});
    });
  }
  for (int round = 0; round < 300; ++round) {
    // Captured by value, so it lives as long as the callback does, even if a post still holds the
    // entry after it is unlisted.
    auto counter = std::make_shared<std::atomic<int>>(0);
    auto token = center.add_observer("examRefresh", [&calls, counter](const Notification& n) {
      *counter += n.user_info["n"].get<int>();
      ++calls;
    });
    const int owner = round;
    center.add_observer(&owner, "examRefresh", [&calls](const Notification&) { ++calls; });
    center.remove_all(&owner);
  }
  stop = true;
  for (auto& p : posters) p.join();
  // Call totals depend on timing, so the check is that 300 rounds of two observers each leave none
  // listed.
  EXPECT_EQ(center.observer_count("examRefresh"), 0u);
}

TEST(NotificationCenter, SharedCentreIsOneInstance) {
  EXPECT_EQ(&NotificationCenter::shared(), &NotificationCenter::shared());
  int calls = 0;
  // The shared centre outlives the test, so the observer must be gone before `calls` is; the token
  // is declared later and therefore destroyed first.
  auto token = NotificationCenter::shared().add_observer("getUserVipInfo",
                                                         [&](const Notification&) { ++calls; });
  NotificationCenter::shared().post("getUserVipInfo");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace base
