#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

TEST(Runtime, BlockingPoolGrowsSoALongBodyDoesNotStarveOthers) {
  rt::Runtime runtime(1, 512, 200ms);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i)
    runtime.blocking([&, gate] {
      ++started;
      gate.wait();
    });
  // Four long bodies hold four pool threads; a fifth call still runs at once.
  std::promise<void> fifth;
  runtime.blocking([&] { fifth.set_value(); });
  EXPECT_EQ(fifth.get_future().wait_for(5s), std::future_status::ready);
  // The one worker is free too: a worker task awaiting blocking work gets its result.
  std::promise<std::expected<int, std::string>> out;
  runtime.spawn([&] { out.set_value(runtime.run_blocking("t", [] { return 7; })); });
  auto fut = out.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fut.get().value(), 7);
  EXPECT_GE(runtime.blocking_threads(), 5u);
  release.set_value();
  EXPECT_EQ(started, 4);
  auto thrown = runtime.run_blocking("导出", []() -> int { throw std::runtime_error("坏了"); });
  EXPECT_EQ(thrown.error(), "任务 导出 意外中止：坏了");
  // Idle pool threads end after the keep-alive time.
  for (int i = 0; i < 200 && runtime.blocking_threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runtime.blocking_threads(), 0u);
}

TEST(Runtime, ThrowingTasksDoNotEndTheirThreads) {
  rt::Runtime runtime(1);
  runtime.spawn([] { throw std::runtime_error("x"); });
  runtime.blocking([] { throw 1; });
  std::promise<bool> later;
  runtime.spawn([&] { later.set_value(rt::Runtime::on_worker() && !rt::Runtime::on_blocking()); });
  auto f = later.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_FALSE(rt::Runtime::on_worker());
  EXPECT_EQ(rt::join_error("t"), "任务 t 意外中止");
  EXPECT_EQ(rt::join_error("t", "bad \xff"), "任务 t 意外中止：bad \xEF\xBF\xBD");
}
