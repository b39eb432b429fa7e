#include "platform/runtime.h"

#include "platform/utf8.h"

#include <algorithm>
#include <chrono>

namespace rt {

namespace {
thread_local bool t_worker = false;
thread_local bool t_blocking = false;

// Runs one task; a task that throws must not end the thread (or the process) it runs on.
void run_guarded(std::function<void()>& task) {
  try {
    task();
  } catch (...) {}
}
}  // namespace

std::string join_error(std::string_view task, std::string_view message) {
  std::string text = "任务 " + utf8::lossy(task) + " 意外中止";
  if (!message.empty()) text += "：" + utf8::lossy(message);
  return text;
}

std::string join_error_current(std::string_view task) {
  try {
    throw;
  } catch (const std::exception& e) {
    return join_error(task, e.what());
  } catch (...) {
    return join_error(task);
  }
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_max, std::chrono::milliseconds keep_alive)
    : blocking_max_(std::max<std::size_t>(1, blocking_max)), keep_alive_(keep_alive) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
    blocking_tasks_.clear();
  }
  work_cv_.notify_all();
  blocking_cv_.notify_all();
  for (auto& t : workers_) t.join();
  // Blocking threads are detached; wait until each has left its loop (running bodies finish).
  std::unique_lock lock(mutex_);
  blocking_done_cv_.wait(lock, [this] { return blocking_alive_ == 0; });
}

bool Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  work_cv_.notify_one();
  return true;
}

bool Runtime::blocking(std::function<void()> fn) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    blocking_tasks_.push_back(std::move(fn));
    // Every queued task beyond the idle threads gets a thread of its own, up to the cap.
    if (blocking_tasks_.size() > blocking_idle_ && blocking_alive_ < blocking_max_) {
      ++blocking_alive_;
      ++blocking_idle_;  // counted idle until it takes a task
      start = true;
    }
  }
  if (start) {
    std::thread([this] { blocking_loop(); }).detach();
  } else {
    blocking_cv_.notify_one();
  }
  return true;
}

std::size_t Runtime::blocking_threads() {
  std::lock_guard lock(mutex_);
  return blocking_alive_;
}

bool Runtime::on_worker() { return t_worker; }
bool Runtime::on_blocking() { return t_blocking; }

void Runtime::worker_loop() {
  t_worker = true;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      work_cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    run_guarded(task);
  }
}

void Runtime::blocking_loop() {
  t_blocking = true;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!blocking_cv_.wait_for(lock, keep_alive_, [this] { return stopping_ || !blocking_tasks_.empty(); }))
      break;  // idle for the keep-alive time
    if (stopping_) break;
    auto task = std::move(blocking_tasks_.front());
    blocking_tasks_.pop_front();
    --blocking_idle_;
    lock.unlock();
    run_guarded(task);
    task = nullptr;  // release captures outside the lock
    lock.lock();
    ++blocking_idle_;
  }
  --blocking_idle_;
  --blocking_alive_;
  // Notify while holding the lock: the destructor may free this object as soon as it sees zero.
  blocking_done_cv_.notify_all();
}

}  // namespace rt
