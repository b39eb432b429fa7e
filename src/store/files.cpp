// Store folders, atomic writes, reading project files, and the per-process claim on a store.
#include "platform/fileio.h"
#include "store/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

#include <map>
#include <mutex>
#include <system_error>

namespace store {

std::expected<void, std::string> dirs(const fs::path& root) {
  for (const char* name : {"projects", "backups", "quarantine"}) {
    std::error_code ec;
    fs::create_directories(root / name, ec);
    if (ec) return std::unexpected(ec.message());
  }
  return {};
}

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes) {
  auto r = fileio::replace(path, fileio::temp_of(path), bytes);
  if (!r) return std::unexpected("保存失败（" + path.string() + "）：" + fileio::os_text(r.error()));
  return {};
}

// The parser would skip a byte-order mark silently; stored files never carry one. It accepts
// only well-formed UTF-8 (bytes above ASCII only inside strings, and those checked), so a text
// that parses needs no check of its own.
std::optional<json> parse_json(std::string_view text, std::size_t limit) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto v = json_read::parse(text, limit);
  if (!v) return std::nullopt;
  return std::move(*v);
}

namespace {

std::optional<json> project_of(std::string_view text) {
  auto v = parse_json(text, project_depth);
  if (!v || !v->is_object()) return std::nullopt;
  auto schema = v->find("schema");
  if (schema == v->end()) return std::nullopt;
  bool schema_ok = (schema->is_number_unsigned() && schema->get<std::uint64_t>() <= 1) ||
                   (schema->is_number_integer() && !schema->is_number_unsigned() && schema->get<std::int64_t>() >= 0 &&
                    schema->get<std::int64_t>() <= 1);
  if (!schema_ok) return std::nullopt;
  auto project = v->find("project");
  if (project == v->end() || !project->is_object()) return std::nullopt;
  return std::move(*project);
}

}  // namespace

ProjectRead read_project_file(const fs::path& path) {
  ProjectRead out;
  auto text = fileio::read_all(path);
  if (!text) {
    switch (text.error().kind) {
      case fileio::ReadFail::missing: out.kind = ProjectRead::missing; break;
      case fileio::ReadFail::not_file: out.kind = ProjectRead::damaged; break;
      case fileio::ReadFail::error:
        out.kind = ProjectRead::failed;
        out.error = fileio::os_text(text.error().err);
        break;
    }
    return out;
  }
  auto doc = project_of(*text);
  if (!doc) {
    out.kind = ProjectRead::damaged;
    return out;
  }
  out.kind = ProjectRead::ok;
  out.doc = std::move(*doc);
  return out;
}

std::optional<json> read_project(const fs::path& path) {
  auto r = read_project_file(path);
  if (r.kind != ProjectRead::ok) return std::nullopt;
  return std::move(r.doc);
}

std::expected<void, std::string> claim(const fs::path& root) {
  static std::mutex mutex;
  static std::map<std::string, int> held;  // store folder -> descriptor holding the lock
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec);
  std::string key = (ec ? root : abs).lexically_normal().string();
  std::lock_guard lock(mutex);
  if (held.contains(key)) return {};
  int fd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};  // nothing to lock yet; the caller's own file work reports the problem
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::unexpected(std::string(busy_store_text));
    return {};  // a file system without advisory locks: go on unprotected rather than refuse
  }
  held.emplace(std::move(key), fd);
  return {};
}

}  // namespace store
