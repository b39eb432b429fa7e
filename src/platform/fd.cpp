/*
 * Closes an owned descriptor at most once.
 */
#include "platform/fd.h"

#include <unistd.h>

#include <cerrno>

namespace os {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.release();
  }
  return *this;
}

int Fd::close() {
  if (fd_ < 0) return 0;
  int r = ::close(fd_);
  // Cleared even on failure: Linux has already freed the number.
  fd_ = -1;
  return r == 0 ? 0 : errno;
}

}  // namespace os
