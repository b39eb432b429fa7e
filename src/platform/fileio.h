// Small POSIX file helpers shared by the store, the media library and the commands that write
// files: whole-file reads, synced writes and the atomic replace. Errors are errno values; callers
// turn them into their own texts with `os_text`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace fileio {

namespace fs = std::filesystem;

// Why a whole-file read failed: nothing there, something that is not a regular file, or an error.
enum class ReadFail { missing, not_file, error };
struct ReadError {
  ReadFail kind;
  int err;
};
std::expected<std::string, ReadError> read_all(const fs::path& path);

// True when stat(path) succeeds (following symbolic links).
bool has_meta(const fs::path& path);

using os::Fd;

// The operating system's text for an errno value.
std::string os_text(int err);

// Creates (or truncates) `path` for writing with permission bits 0666 before the umask.
std::expected<Fd, int> create(const fs::path& path, bool exclusive = false);
std::expected<void, int> write_all(int fd, const void* data, std::size_t size);
// Flushes the file to stable storage.
std::expected<void, int> sync(int fd);
// Syncs the folder so a rename inside it survives a power cut.
std::expected<void, int> sync_dir(const fs::path& dir);
std::expected<void, int> rename(const fs::path& from, const fs::path& to);
// Copies `from` into a new or truncated `to`, synced; `to` is removed on failure.
std::expected<void, int> copy_synced(const fs::path& from, const fs::path& to);

// Replaces `target` with `bytes` through `temp` (same folder): create, write, sync, rename, sync
// the folder. On failure `temp` is removed and `target` is as it was (unless only the folder sync
// failed, after the rename).
std::expected<void, int> replace(const fs::path& target, const fs::path& temp, std::string_view bytes);

// `path` with its extension replaced by "tmp" (projects/a.json -> projects/a.tmp).
fs::path temp_of(const fs::path& path);

}  // namespace fileio
