/*
 * Builds export file names and claims one by exclusive creation, stepping the millisecond until a
 * name is free.
 */
#include "platform/export_name.h"

#include <fcntl.h>

#include <cerrno>

namespace dirs {

namespace fs = std::filesystem;

std::string export_name(std::uint64_t ms, std::string_view ext) {
  return "Orvane-" + std::to_string(ms) + "." + std::string(ext);
}

std::expected<TakenName, int> take_export_name(const fs::path& folder, std::uint64_t ms, std::string_view ext) {
  const std::string part_ext = "part." + std::string(ext);
  for (;; ++ms) {
    fs::path out = folder / export_name(ms, ext);
    std::error_code ec;
    if (fs::exists(folder / export_name(ms, part_ext), ec)) continue;
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TakenName{std::move(out), os::Fd(fd)};
    // Only a taken name moves on; an error such as a missing folder would meet every later name
    // too.
    if (errno != EEXIST) return std::unexpected(errno);
  }
}

}  // namespace dirs
