// The registry of running FFmpeg jobs, shared by the export and the shot tools.
//
// One map from job id to the job's child process. An id is claimed for as long as its job runs;
// a second job under an id that is still in use is refused (replacing the first would leave the
// first child unreachable by a cancel and make its runner report a finished job as failed).
//
// A job may claim its id before it starts FFmpeg (the export probes its inputs first); a cancel
// that arrives in that time is remembered, and the job then never starts its process, so a
// cancelled export never writes its file afterwards.
#pragma once

#include "platform/process.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace render {

// "任务编号 {id} 正在使用，请稍后再试": the refusal of a second job under an id in use.
std::string in_use_text(std::uint64_t id);

class Jobs {
 public:
  // An id held by one job; the id is free again when the claim is dropped.
  class Claim {
   public:
    Claim(Claim&& o) noexcept : jobs_(o.jobs_), id_(o.id_), serial_(o.serial_) { o.jobs_ = nullptr; }
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    ~Claim();
    std::uint64_t id() const { return id_; }

   private:
    friend class Jobs;
    Claim(Jobs* jobs, std::uint64_t id, std::uint64_t serial) : jobs_(jobs), id_(id), serial_(serial) {}
    Jobs* jobs_;
    std::uint64_t id_;
    std::uint64_t serial_;
  };

  Jobs() = default;
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Claims `id` for one job; refused with "任务编号 {id} 正在使用，请稍后再试" while the id is in use.
  std::expected<Claim, std::string> claim(std::uint64_t id);

  // Kills the process of the job under `id`: true when the job is registered and the kill signal
  // was sent to its running process group, or when the job has not started its process yet (the
  // cancel is then remembered and the process is never started). False for an unknown or finished
  // job, and for one whose process has ended but is not yet reaped (it is reaped here, under the
  // lock of the kill). A job that a cancel answered true for never succeeds.
  bool cancel(std::uint64_t id);

  // Whether a cancel answered true for the claimed job (also before it started a process).
  bool cancelled(const Claim& claim) const;

  // For closing the application: kills every registered process, deletes the part files they
  // were writing, and marks jobs that have not started yet as cancelled.
  void kill_all();

  // Ids in use (claimed or running), for tests and diagnostics.
  std::size_t size() const;
  bool contains(std::uint64_t id) const;

  // ---- for the job runner ----

  using Spawn = std::function<std::expected<std::unique_ptr<proc::Child>, std::string>()>;
  using Take = std::function<std::expected<std::filesystem::path, std::string>()>;

  // Starts the claimed job's process with `spawn` and registers it with the part file it writes,
  // both under the registry lock: a cancel or `kill_all` then either comes before (and nothing is
  // started) or finds the process (and kills it), never falls in between. Errors: "导出已取消"
  // when the job was cancelled before (nothing is started), `in_use_text` when the claim already
  // ran a process, or the error of `spawn`.
  std::expected<std::shared_ptr<proc::Child>, std::string> start(const Claim& claim, const Spawn& spawn,
                                                                 std::filesystem::path part);
  // Runs `take`, which creates the empty file that holds the job's output name until the part
  // file is renamed over it, under the registry lock and keeps its path: `kill_all` removes the
  // file while it is still empty. Errors: "导出已取消" when the job was cancelled before (nothing
  // is taken), or the error of `take`.
  std::expected<std::filesystem::path, std::string> hold_output(const Claim& claim, const Take& take);
  // The job's process has ended and been reaped: later cancels answer false.
  void detach(const Claim& claim);

 private:
  struct Entry {
    std::uint64_t serial = 0;
    std::shared_ptr<proc::Child> child;
    std::filesystem::path part;
    std::filesystem::path placeholder;
    bool cancelled = false;
    bool started = false;
    bool done = false;
  };

  void release(std::uint64_t id, std::uint64_t serial);
  Entry* find(const Claim& claim);

  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_serial_ = 1;
};

}  // namespace render
