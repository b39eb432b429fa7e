// An owned file descriptor, closed when it goes. Shared by the process runner (pipe ends) and
// the store's file helpers (files written and synced).
#pragma once

namespace os {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  // Closes now; the errno of a failed close (which can report a lost write), or 0.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace os
