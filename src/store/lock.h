// `store::Lock`: the one process-wide lock that keeps loads and saves of the store from
// overlapping. A holder that ends by an exception leaves it poisoned for the life of the
// process, since the store's files may then be half-way through a change; every later
// acquisition answers the poisoned text instead of running.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace store {

inline constexpr std::string_view poisoned_text = "poisoned lock: another task failed inside";

class Lock {
 public:
  // Held while alive; poisons the lock when destroyed during stack unwinding.
  class Guard {
   public:
    Guard(Guard&& o) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (held_.owns_lock() && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }

   private:
    friend class Lock;
    Guard(Lock* owner, std::unique_lock<std::mutex> held)
        : owner_(owner), held_(std::move(held)), unwinding_(std::uncaught_exceptions()) {}
    Lock* owner_;
    std::unique_lock<std::mutex> held_;
    int unwinding_;
  };

  // Waits for the lock; the poisoned text when an earlier holder failed inside.
  std::expected<Guard, std::string> acquire() {
    std::unique_lock held(mutex_);
    if (poisoned_) return std::unexpected(std::string(poisoned_text));
    return Guard(this, std::move(held));
  }

  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace store
