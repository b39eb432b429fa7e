// Records every fsync the code under test makes, with the path of the synced file or folder, so
// tests can check what reaches the disk and in which order (a file before its rename, the folder
// after it, both before the index commits). The test binary's own `fsync` stands in front of the
// C library's and passes every call on.
//
// Include this header in exactly one source file of a test binary: it defines `fsync`.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace fsync_log {

struct Entry {
  std::string path;
  bool folder;
};

inline std::mutex mutex;
inline bool on = false;
inline std::vector<Entry> entries;

// Records while alive.
struct Recording {
  Recording() {
    std::lock_guard l(mutex);
    entries.clear();
    on = true;
  }
  ~Recording() {
    std::lock_guard l(mutex);
    on = false;
  }
  std::vector<Entry> taken() const {
    std::lock_guard l(mutex);
    return entries;
  }
};

// Position of the first entry at or after `from` whose path satisfies `pred`, or -1.
template <class P>
long find(const std::vector<Entry>& e, P pred, long from = 0) {
  for (long i = from < 0 ? 0 : from; i < static_cast<long>(e.size()); ++i)
    if (pred(e[static_cast<std::size_t>(i)])) return i;
  return -1;
}

}  // namespace fsync_log

namespace fsync_log {
inline void note(int fd) {
  std::lock_guard l(mutex);
  if (!on) return;
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  struct stat st {};
  bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  entries.push_back({n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(), folder});
}
}  // namespace fsync_log

// SQLite syncs with fdatasync where the system has it; both count.
extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
  fsync_log::note(fd);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  using Real = int (*)(int);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdatasync"));
  fsync_log::note(fd);
  return real(fd);
}
