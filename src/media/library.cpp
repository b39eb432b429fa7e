/*
 * Keeps each media file whole by filling a ".part" file beside it and renaming that over the
 * target. put and Sink validate the id, create the folder and claim the store before they take the
 * IdLock and touch the part file. put_reader is a loop over a Sink, whose failures all go through
 * State::abandon, so a failed stream leaves any earlier library file in place. find looks without
 * the lock first and takes it only when a staged file has to be moved.
 */
#include "media/library.h"

#include "platform/fileio.h"
#include "store/store.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>

namespace media {

namespace {

// Holds one library path (and so its part file) for the current thread until destroyed.
class IdLock {
 public:
  // Waits until no holder has this key. The set records no owner, so a second IdLock for the same
  // key on the same thread would wait forever.
  explicit IdLock(std::string key) : key_(std::move(key)) {
    std::unique_lock l(mutex());
    cv().wait(l, [&] { return !busy().contains(key_); });
    busy().insert(key_);
  }
  ~IdLock() {
    {
      // The inner scope releases the mutex before the wake-up. Waiters for different keys share
      // one condition variable, so all are woken and each rechecks its own key.
      std::lock_guard l(mutex());
      busy().erase(key_);
    }
    cv().notify_all();
  }
  IdLock(const IdLock&) = delete;
  IdLock& operator=(const IdLock&) = delete;

 private:
  // Function-local statics give one table for the whole process. Other processes are not held off
  // by it; store::claim covers those.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& cv() {
    static std::condition_variable c;
    return c;
  }
  static std::set<std::string>& busy() {
    static std::set<std::string> s;
    return s;
  }
  std::string key_;
};

// += extends the file name itself, so media/a1 becomes media/a1.part in the same folder, which
// lets the final rename stay within one file system.
fs::path part_of(const fs::path& target) {
  fs::path p = target;
  p += ".part";
  return p;
}

// Whole megabytes, rounded down: a limit of 1572864 bytes reads as "1MB".
std::string mb_text(std::uint64_t limit) { return "文件太大，不能超过 " + std::to_string(limit / 1048576u) + "MB"; }

std::string prefixed(std::string_view error) { return "素材没有存进项目目录：" + std::string(error); }

// The error_code form does not throw on a file system error; a path that cannot be examined counts
// as no file.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// The id becomes a file name, so it is checked before it is joined to the path.
std::expected<fs::path, std::string> file(const fs::path& root, std::string_view id) {
  if (!store::valid_id(id)) return std::unexpected(std::string(bad_id_text));
  return root / "media" / std::string(id);
}

std::expected<fs::path, std::string> put(const fs::path& root, std::string_view id,
                                         std::span<const std::uint8_t> bytes) {
  // Refused before the disk is touched, so an empty body cannot replace a stored file.
  if (bytes.empty()) return std::unexpected(std::string(empty_text));
  auto target = file(root, id);
  if (!target) return target;
  std::error_code ec;
  fs::create_directories(root / "media", ec);
  if (ec) return std::unexpected(ec.message());
  if (auto c = store::claim(root); !c) return std::unexpected(c.error());
  IdLock lock(target->string());
  const fs::path part = part_of(*target);
  auto r = fileio::replace(*target, part, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!r) return std::unexpected("素材没有存进项目目录（" + target->string() + "）：" + fileio::os_text(r.error()));
  return *target;
}

Reader bytes_reader(std::span<const std::uint8_t> bytes) {
  // The position lives behind a shared_ptr because a std::function may be copied: all copies
  // advance the same position. The bytes themselves are only viewed, so the caller keeps them
  // alive while the reader is in use.
  auto at = std::make_shared<std::size_t>(0);
  return [bytes, at](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, std::string> {
    // Once everything is read this is 0, which is the end mark of a Reader.
    std::size_t n = std::min(buffer.size(), bytes.size() - *at);
    std::copy_n(bytes.data() + *at, n, buffer.data());
    *at += n;
    return n;
  };
}

struct Sink::State {
  fs::path target;
  fs::path part;
  std::uint64_t limit = 0;
  std::uint64_t size = 0;
  fileio::Fd out;
  std::optional<std::string> failed;  // set once the file is abandoned
  bool done = false;
  IdLock lock;

  // part and lock are built from the member target, since t has already been moved from; this
  // relies on target being declared first. The constructor blocks while the id is held elsewhere.
  State(fs::path t, std::uint64_t l) : target(std::move(t)), part(part_of(target)), limit(l), lock(target.string()) {}

  // The text is kept so that later calls on the Sink repeat the first failure.
  std::string abandon(std::string text) {
    out.close();
    ::unlink(part.c_str());
    failed = text;
    return text;
  }
};

Sink::Sink(std::unique_ptr<State> s) : s_(std::move(s)) {}
Sink::Sink(Sink&&) noexcept = default;
Sink& Sink::operator=(Sink&&) noexcept = default;

Sink::~Sink() {
  // s_ is null in a moved-from Sink. After finish or an earlier abandon there is no part file left
  // to remove.
  if (s_ && !s_->done && !s_->failed) s_->abandon("");
}

std::expected<Sink, std::string> Sink::open(const fs::path& root, std::string_view id, std::uint64_t limit) {
  auto target = file(root, id);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  fs::create_directories(root / "media", ec);
  if (ec) return std::unexpected(ec.message());
  if (auto c = store::claim(root); !c) return std::unexpected(c.error());
  // Takes the id's lock, so it must come before the part file is created; otherwise two writers
  // could open the same part file.
  auto state = std::make_unique<State>(*target, limit);
  auto out = fileio::create(state->part);
  if (!out) {
    ::unlink(state->part.c_str());
    return std::unexpected(prefixed(fileio::os_text(out.error())));
  }
  state->out = std::move(*out);
  return Sink(std::move(state));
}

std::uint64_t Sink::size() const { return s_->size; }

std::string Sink::fail(std::string_view error) {
  if (s_->failed) return *s_->failed;
  return s_->abandon(prefixed(error));
}

std::expected<void, std::string> Sink::write(std::span<const std::uint8_t> chunk) {
  if (s_->failed) return std::unexpected(*s_->failed);
  if (s_->done) return std::unexpected(prefixed("文件已经写完"));
  // size never exceeds limit, so the subtraction cannot wrap, while adding the chunk to size
  // could. With limit 10 and size 8, a chunk of 2 passes and one of 3 abandons the file.
  if (chunk.size() > s_->limit - s_->size) return std::unexpected(s_->abandon(prefixed(mb_text(s_->limit))));
  if (auto w = fileio::write_all(s_->out.get(), chunk.data(), chunk.size()); !w)
    return std::unexpected(s_->abandon(prefixed(fileio::os_text(w.error()))));
  s_->size += chunk.size();
  return {};
}

std::expected<fs::path, std::string> Sink::finish() {
  if (s_->failed) return std::unexpected(*s_->failed);
  if (s_->size == 0) return std::unexpected(s_->abandon(prefixed(empty_text)));
  // The bytes are synced before the rename, so that after a crash the library name does not point
  // at content that never reached the disk.
  if (auto r = fileio::sync(s_->out.get()); !r)
    return std::unexpected(s_->abandon(prefixed(fileio::os_text(r.error()))));
  if (auto r = fileio::rename(s_->part, s_->target); !r)
    return std::unexpected(s_->abandon(prefixed(fileio::os_text(r.error()))));
  s_->out.close();
  (void)fileio::sync_dir(s_->target.parent_path());
  s_->done = true;
  return s_->target;
}

std::expected<fs::path, std::string> put_reader(const fs::path& root, std::string_view id, const Reader& reader,
                                                std::uint64_t limit) {
  auto sink = Sink::open(root, id, limit);
  if (!sink) return std::unexpected(sink.error());
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    // Never ask for more than one byte past the limit, so an endless stream stops there.
    std::uint64_t room = limit - sink->size();
    std::size_t want = buffer.size();
    // With limit 100 and 98 bytes taken, room is 2 and want is 3: a third byte makes write refuse
    // the stream. The maximum is tested first because room + 1 would wrap to 0 there, and an empty
    // read looks like the end.
    if (room < std::numeric_limits<std::uint64_t>::max() && room + 1 < want) want = static_cast<std::size_t>(room + 1);
    auto got = reader(std::span(buffer.data(), want));
    if (!got) return std::unexpected(sink->fail(got.error()));
    if (*got == 0) break;
    // Clamped so that a reader reporting more than it was offered cannot make write read past the
    // buffer.
    if (auto w = sink->write(std::span<const std::uint8_t>(buffer.data(), std::min(*got, want))); !w)
      return std::unexpected(w.error());
  }
  return sink->finish();
}

std::expected<std::optional<fs::path>, std::string> find(const fs::path& root, const fs::path& staging,
                                                         std::string_view id) {
  auto target = file(root, id);
  if (!target) return std::unexpected(target.error());
  if (is_file(*target)) return std::optional(*target);
  const fs::path staged = staging / std::string(id);
  // A lookup of the same id may move the staged file between these two checks: the move renames
  // it into place before the staged name goes, so the library file is there when the staged one
  // is not.
  if (!is_file(staged)) return is_file(*target) ? std::optional(*target) : std::optional<fs::path>();

  IdLock lock(target->string());
  // Another lookup of the same id may have moved it while this one waited.
  if (is_file(*target)) return std::optional(*target);
  if (!is_file(staged)) return std::optional<fs::path>();

  std::error_code ec;
  fs::create_directories(root / "media", ec);
  if (ec) return std::optional(staged);
  // Another running instance owns this store and its part files: the staged file is still
  // usable where it lies, so it is answered without being moved.
  if (!store::claim(root)) return std::optional(staged);
  if (fileio::rename(staged, *target)) return std::optional(*target);
  // Different file systems: copy through the part file, then drop the staged one.
  const fs::path part = part_of(*target);
  if (!fileio::copy_synced(staged, part)) {
    ::unlink(part.c_str());
    return std::optional(staged);
  }
  // The staged file is removed only after this rename succeeds, so one of the two names holds the
  // complete file throughout.
  if (!fileio::rename(part, *target)) {
    ::unlink(part.c_str());
    return std::optional(staged);
  }
  (void)fileio::sync_dir(target->parent_path());
  ::unlink(staged.c_str());
  return std::optional(*target);
}

std::vector<std::string> present(const fs::path& root, const fs::path& staging, const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    // The qualifier is needed: with std::string arguments an unqualified call would also consider
    // std::find, which matches better. The lookup can move staged files into the library, and an
    // invalid id is left out instead of failing the list.
    auto r = media::find(root, staging, id);
    if (r && *r) out.push_back(id);
  }
  return out;
}

}  // namespace media
