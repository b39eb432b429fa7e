/*
 * Reads, writes and replaces whole files through POSIX calls, handing errno back as the error
 * value. Descriptors are held in Fd, so early returns close them. The small steps (create,
 * write_all, sync, rename, sync_dir) are combined by replace() and copy_synced(), whose order
 * decides what survives a crash.
 */
#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <cstdio>
#include <system_error>

namespace fileio {

std::string os_text(int err) { return std::system_category().message(err); }

// Follows symbolic links, so a dangling link gives false, as does any other failure of stat.
bool has_meta(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<std::string, ReadError> read_all(const fs::path& path) {
  // O_NONBLOCK so that a FIFO lying where a file should be is refused instead of waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    return std::unexpected(ReadError{e == ENOENT ? ReadFail::missing : ReadFail::error, e});
  }
  Fd file(fd);
  // Checked on the open descriptor rather than the path, so the type tested belongs to the very
  // file that is read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(ReadError{ReadFail::error, errno});
  if (!S_ISREG(st.st_mode))
    return std::unexpected(ReadError{ReadFail::not_file, S_ISDIR(st.st_mode) ? EISDIR : EINVAL});
  std::string out;
  // The size is only a hint for the allocation; the loop reads to the end even if the file has
  // grown meanwhile.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{ReadFail::error, errno});
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<Fd, int> create(const fs::path& path, bool exclusive) {
  // With exclusive an existing file fails with EEXIST and keeps its content; without it the file
  // is emptied.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

std::expected<void, int> write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A write may take only part: if 4 of 10 bytes go out, the next round starts at offset 4 with
    // 6 left.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, int> sync(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> sync_dir(const fs::path& dir) {
  // The parent path of a bare file name is empty, which here means the current folder.
  const fs::path& d = dir.empty() ? fs::path(".") : dir;
  int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  Fd f(fd);
  // EINVAL is let through because some file systems do not support fsync on a folder.
  if (::fsync(fd) != 0 && errno != EINVAL) return std::unexpected(errno);
  return {};
}

std::expected<void, int> rename(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> copy_synced(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno);
  Fd src(in);
  auto out = create(to);
  if (!out) return std::unexpected(out.error());
  // Removes the partial copy, so a failure after creation leaves no truncated file under the
  // target name.
  auto fail = [&](int e) -> std::expected<void, int> {
    out->close();
    ::unlink(to.c_str());
    return std::unexpected(e);
  };
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    if (auto w = write_all(out->get(), buf, static_cast<std::size_t>(n)); !w) return fail(w.error());
  }
  if (auto s = sync(out->get()); !s) return fail(s.error());
  // Closed by hand because the destructor would drop the error, and a failed close can mean lost
  // data.
  if (int e = out->close()) return fail(e);
  return {};
}

std::expected<void, int> replace(const fs::path& target, const fs::path& temp, std::string_view bytes) {
  auto fail = [&](int e) -> std::expected<void, int> {
    ::unlink(temp.c_str());
    return std::unexpected(e);
  };
  auto file = create(temp);
  if (!file) return fail(file.error());
  if (auto w = write_all(file->get(), bytes.data(), bytes.size()); !w) return fail(w.error());
  // The bytes must be on disk before the rename, or a crash could leave the target name on
  // incomplete content. Until the rename, the old target stays untouched.
  if (auto s = sync(file->get()); !s) return fail(s.error());
  if (auto r = fileio::rename(temp, target); !r) return fail(r.error());
  file->close();
  // The rename is durable only once the folder's entry is on disk; callers record digests of
  // what they wrote right after this returns.
  if (auto d = sync_dir(target.parent_path()); !d) return std::unexpected(d.error());
  return {};
}

// Swaps the last extension, so a/b.json gives a/b.tmp in the same folder, where rename stays
// within one file system.
fs::path temp_of(const fs::path& path) {
  fs::path t = path;
  t.replace_extension("tmp");
  return t;
}

}  // namespace fileio
