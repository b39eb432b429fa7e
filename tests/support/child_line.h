// The first line a spawned test peer prints ("listening on http://127.0.0.1:PORT"), read from its
// stdout pipe with a time limit, so a peer that never starts fails the test instead of hanging it.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/process.h"

namespace support {

inline std::string read_first_line(const proc::Fd& out, std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::string text;
  auto until = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out.get(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace support
