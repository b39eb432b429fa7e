// store::Lock: serialises holders, and stays poisoned after a holder failed inside.
#include "store/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// Checks that store::Lock admits one holder at a time and refuses everyone once a holder has
// failed. The value from acquire() holds the lock until it is destroyed; if an exception is
// unwinding its scope at that moment, the lock is poisoned. Here four threads take it 50 times
// each, and any overlap would raise `most` to 2.
TEST(Lock, HoldersNeverOverlap) {
  store::Lock lock;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto held = lock.acquire();
        ASSERT_TRUE(held);
        int now = ++inside;
        most = std::max(most.load(), now);
        std::this_thread::yield();
        --inside;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(lock.poisoned());
}

TEST(Lock, AWaiterRunsAfterTheHolder) {
  store::Lock lock;
  std::atomic<bool> released{false};
  auto held = lock.acquire();
  ASSERT_TRUE(held);
  std::thread waiter([&] {
    auto mine = lock.acquire();
    EXPECT_TRUE(mine);
    EXPECT_TRUE(released.load());
  });
  // Gives the waiter time to reach acquire(). The flag is set before the release, so a waiter
  // admitted early would read false.
  std::this_thread::sleep_for(20ms);
  released = true;
  { auto gone = std::move(*held); }
  waiter.join();
}

TEST(Lock, AFailureInsidePoisonsItForGood) {
  store::Lock lock;
  EXPECT_THROW(
      {
        auto held = lock.acquire();
        ASSERT_TRUE(held);
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  // The second try shows that a refused acquire does not clear the poison.
  for (int i = 0; i < 2; ++i) {
    auto again = lock.acquire();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  }
}

TEST(Lock, AnExceptionCaughtInsideDoesNotPoison) {
  store::Lock lock;
  {
    auto held = lock.acquire();
    // The exception is handled before `held` goes, so the release is a normal one.
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {}
  }
  // Held inside a handler, with no exception in flight any more.
  try {
    throw std::runtime_error("outer");
  } catch (const std::exception&) {
    auto held = lock.acquire();
    EXPECT_TRUE(held);
  }
  EXPECT_TRUE(lock.acquire());
}
