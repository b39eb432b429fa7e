// The media library: one file per media id in <store>/media, named by the id alone.
//
// Files arrive as a whole byte body (`put`), as a bounded stream (`put_reader`, or a `Sink` fed
// with pushed chunks), or by a move out of the staging folder on the first lookup of their id
// (`find`). `find` is the one way from an id to a file. Every write of an id goes through
// media/ID.part, and a per-id lock keeps two writers or lookups of one id off that file at once.
// A store that another running instance has claimed (`store::claim`) takes no writes from this
// one: `put` and `put_reader` answer the busy text, and `find` leaves staged files where they are.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace media {

namespace fs = std::filesystem;

// The library folder, root/media: with the staging folder, the only place media inputs may lie.
inline fs::path folder(const fs::path& root) { return root / "media"; }

// root/media/ID, or "素材编号无效". Touches nothing.
std::expected<fs::path, std::string> file(const fs::path& root, std::string_view id);

// Stores `bytes` as the id's library file (replacing an earlier one); answers the library path.
std::expected<fs::path, std::string> put(const fs::path& root, std::string_view id,
                                         std::span<const std::uint8_t> bytes);

// A byte stream read once: fills the buffer and answers how many bytes it gave (0 at the end),
// or an error text.
using Reader = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t> buffer)>;

// A reader over bytes held in memory.
Reader bytes_reader(std::span<const std::uint8_t> bytes);

// A library file being written from pushed chunks, at most `limit` bytes. Until `finish`
// succeeds nothing replaces the library file; a Sink dropped unfinished removes its part file.
// A Sink holds its id's lock for its whole life: the thread that holds one must not write or
// look up the same id until the Sink is finished or dropped.
class Sink {
 public:
  // Checks the id, creates the media folder and the part file.
  static std::expected<Sink, std::string> open(const fs::path& root, std::string_view id, std::uint64_t limit);
  Sink(Sink&&) noexcept;
  Sink& operator=(Sink&&) noexcept;
  ~Sink();

  // Appends a chunk; fails (and abandons the file) when the total passes the limit.
  std::expected<void, std::string> write(std::span<const std::uint8_t> chunk);
  // Syncs the part file and renames it over the library file; answers the library path.
  std::expected<fs::path, std::string> finish();
  // Abandons the file because the source failed with `error`; answers the prefixed text.
  std::string fail(std::string_view error);
  // Bytes taken so far.
  std::uint64_t size() const;

  struct State;

 private:
  explicit Sink(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Copies `reader` into the id's library file, reading at most `limit` + 1 bytes.
std::expected<fs::path, std::string> put_reader(const fs::path& root, std::string_view id, const Reader& reader,
                                                std::uint64_t limit);

// The id's media file: the library file, else the staged file moved (or copied) into the library,
// else the staged file itself when it cannot be moved; nothing when neither folder has it. The
// only error is "素材编号无效".
std::expected<std::optional<fs::path>, std::string> find(const fs::path& root, const fs::path& staging,
                                                         std::string_view id);

// The ids, in order and with repeats, for which `find` answers a path.
std::vector<std::string> present(const fs::path& root, const fs::path& staging, const std::vector<std::string>& ids);

inline constexpr std::string_view bad_id_text = "素材编号无效";
inline constexpr std::string_view empty_text = "素材内容为空";

}  // namespace media
