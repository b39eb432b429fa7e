#include "render/jobs.h"

#include <string>
#include <vector>

namespace render {

std::string in_use_text(std::uint64_t id) {
  // Built step by step: GCC 12 warns falsely (-Wrestrict) on a literal + temporary + literal chain.
  std::string text = "任务编号 ";
  text += std::to_string(id);
  text += " 正在使用，请稍后再试";
  return text;
}

Jobs::Claim::~Claim() {
  if (jobs_) jobs_->release(id_, serial_);
}

std::expected<Jobs::Claim, std::string> Jobs::claim(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (entries_.contains(id)) return std::unexpected(in_use_text(id));
  std::uint64_t serial = next_serial_++;
  entries_[id].serial = serial;
  return Claim(this, id, serial);
}

Jobs::Entry* Jobs::find(const Claim& claim) {
  auto it = entries_.find(claim.id_);
  if (it == entries_.end() || it->second.serial != claim.serial_) return nullptr;
  return &it->second;
}

bool Jobs::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.done) return false;
  Entry& e = it->second;
  // A child that has already ended is reaped by the kill and answers false: its job finishes as
  // it would have without the cancel. Only a cancel that answers true marks the job.
  if (e.child && !e.child->kill()) return false;
  e.cancelled = true;
  return true;
}

bool Jobs::cancelled(const Claim& claim) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(claim.id_);
  return it != entries_.end() && it->second.serial == claim.serial_ && it->second.cancelled;
}

void Jobs::kill_all() {
  std::lock_guard lock(mutex_);
  std::vector<proc::Child*> killed;
  for (auto& [id, e] : entries_) {
    if (e.done) continue;
    e.cancelled = true;
    if (e.child && e.child->kill()) killed.push_back(e.child.get());
  }
  // Only a child that has ended can no longer create its part file, so wait before deleting
  // (only for the children the signal reached: any other one could keep this thread waiting).
  for (auto* child : killed) (void)child->wait();
  for (auto& [id, e] : entries_) {
    if (e.done) continue;
    std::error_code ec;
    if (e.child && !e.part.empty()) std::filesystem::remove(e.part, ec);
    if (!e.placeholder.empty() && std::filesystem::is_regular_file(e.placeholder, ec) &&
        std::filesystem::file_size(e.placeholder, ec) == 0 && !ec)
      std::filesystem::remove(e.placeholder, ec);
  }
}

std::size_t Jobs::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool Jobs::contains(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(id);
}

std::expected<std::shared_ptr<proc::Child>, std::string> Jobs::start(const Claim& claim, const Spawn& spawn,
                                                                     std::filesystem::path part) {
  std::lock_guard lock(mutex_);
  Entry* e = find(claim);
  if (!e || e->started) return std::unexpected(in_use_text(claim.id_));
  if (e->cancelled) return std::unexpected(std::string("导出已取消"));
  auto child = spawn();
  if (!child) return std::unexpected(child.error());
  e->started = true;
  e->child = std::move(*child);
  e->part = std::move(part);
  return e->child;
}

std::expected<std::filesystem::path, std::string> Jobs::hold_output(const Claim& claim, const Take& take) {
  std::lock_guard lock(mutex_);
  Entry* e = find(claim);
  if (e && e->cancelled) return std::unexpected(std::string("导出已取消"));
  auto file = take();
  if (file && e) e->placeholder = *file;
  return file;
}

void Jobs::detach(const Claim& claim) {
  std::lock_guard lock(mutex_);
  if (Entry* e = find(claim)) {
    e->child.reset();
    e->done = true;
  }
}

void Jobs::release(std::uint64_t id, std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.serial == serial) entries_.erase(it);
}

}  // namespace render
