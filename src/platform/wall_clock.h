// The wall clock: the one reading of the time of day that names files and ids (backups, exports,
// generated media) and stamps the store. Readings before 1970 answer 0 so no name goes negative.
#pragma once

#include <cstdint>

namespace wall {

// Milliseconds since the UNIX epoch.
std::uint64_t now_ms();

// Nanoseconds since the UNIX epoch.
std::uint64_t now_ns();

}  // namespace wall
