// The async runtime: a fixed set of worker threads for short command tasks, and a blocking pool
// for long work (external tools, network requests, media analysis) that grows on demand, so a
// long export never keeps other calls waiting for a free thread.
//
// Tasks are plain callables. A task that throws is a bug of its body; the runtime catches it so
// the process goes on, and the caller that wants an answer turns it into the join-error text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace rt {

// The text for a task that ended by a fatal failure instead of giving its result: names the task
// and, where there is one, the failure's message (made valid UTF-8).
std::string join_error(std::string_view task, std::string_view message = {});
// The join-error text for the exception currently being handled (call inside a catch block).
std::string join_error_current(std::string_view task);

class Runtime {
 public:
  // `workers` 0 means one per processor, at least 2. The blocking pool starts empty and keeps at
  // most `blocking_max` threads; idle blocking threads end after `keep_alive`.
  explicit Runtime(std::size_t workers = 0, std::size_t blocking_max = 512,
                   std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  // Stops taking work, lets running tasks finish, drops queued ones, and joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `task` for a worker thread. Answers false once the runtime is stopping.
  bool spawn(std::function<void()> task);

  // Queues `fn` on the blocking pool, starting a new pool thread when none is idle.
  bool blocking(std::function<void()> fn);

  // Runs `fn` on the blocking pool and waits for it: its result, or the join-error text naming
  // `task` when it throws (or the runtime is stopping). Meant for worker tasks that need one
  // blocking step; it keeps the calling thread waiting.
  template <class F, class R = std::invoke_result_t<F&>>
  std::expected<R, std::string> run_blocking(std::string_view task, F fn) {
    auto promise = std::make_shared<std::promise<std::expected<R, std::string>>>();
    auto future = promise->get_future();
    std::string name(task);
    bool queued = blocking([promise, name, fn = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          promise->set_value({});
        } else {
          promise->set_value(fn());
        }
      } catch (...) {
        promise->set_value(std::unexpected(join_error_current(name)));
      }
    });
    if (!queued) return std::unexpected(join_error(task, "运行时正在关闭"));
    return future.get();
  }

  // True on one of this process's worker threads / blocking-pool threads (of any Runtime).
  static bool on_worker();
  static bool on_blocking();

  std::size_t worker_count() const { return workers_.size(); }
  // Blocking-pool threads alive now (running or idle).
  std::size_t blocking_threads();

 private:
  void worker_loop();
  void blocking_loop();

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable blocking_cv_;
  std::condition_variable blocking_done_cv_;
  std::deque<std::function<void()>> tasks_;
  std::deque<std::function<void()>> blocking_tasks_;
  std::vector<std::thread> workers_;
  std::size_t blocking_alive_ = 0;
  std::size_t blocking_idle_ = 0;
  std::size_t blocking_max_;
  std::chrono::milliseconds keep_alive_;
  bool stopping_ = false;
};

}  // namespace rt
