// Starts orvane-testhost on a free port, with this process's environment, and reads the address
// from its first line ("listening on http://127.0.0.1:PORT"). The host is killed and reaped when
// the object goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "support/child_line.h"

namespace support {

class TestHostProcess {
 public:
  explicit TestHostProcess(const std::string& program) {
    auto c = proc::Child::spawn(program, {"--port", "0"}, proc::Stdio::pipe, proc::Stdio::null);
    if (!c) {
      first_line_ = c.error();
      return;
    }
    child_ = std::move(*c);
    first_line_ = read_first_line(child_->take_stdout());
    constexpr std::string_view prefix = "listening on ";
    if (first_line_.starts_with(prefix)) base_ = first_line_.substr(prefix.size());
  }

  // "http://127.0.0.1:PORT"; empty when the host did not start.
  const std::string& base() const { return base_; }
  // What the host printed first, or the start error.
  const std::string& first_line() const { return first_line_; }
  // The running host (null when it did not start), for signals and its exit status.
  proc::Child* child() const { return child_.get(); }

 private:
  std::unique_ptr<proc::Child> child_;
  std::string first_line_, base_;
};

}  // namespace support
