#include "platform/wall_clock.h"

#include <time.h>

namespace wall {

namespace {

// The realtime clock in nanoseconds; 0 before the epoch (and if the clock cannot be read).
std::uint64_t ns_now() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

std::uint64_t now_ms() { return ns_now() / 1'000'000u; }

std::uint64_t now_ns() { return ns_now(); }

}  // namespace wall
