// The project store: project files, the SQLite project index, library.json, backups, quarantine.
//
// Layout under the store folder `root`:
//   index.db                     project index (order, names, digests of the project files)
//   library.json                 {"assets":...,"schema":1,"tasks":...}
//   projects/ID.json             {"project":DOC,"schema":1}
//   backups/ID/MS.json           a project file just before a save replaced it
//   backups/ID/MS-deleted.json   the last version of a project that left the document
//   quarantine/...               index, project and library files that could not be read
//   media/ID                     the media library (media/library.h)
//
// Every write of a store file goes through a temporary sibling, a file sync, a rename and a sync
// of the folder, so a crash leaves either the old or the new file. Loads and saves run under
// `store::Lock` (lock.h); the store keeps nothing in memory between calls.
#pragma once

#include "platform/json_read.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace store {

using json = nlohmann::json;
namespace fs = std::filesystem;

// ---- ids, clock, digest -----------------------------------------------------------------------

// 1 to 80 bytes, each an ASCII letter, digit or "-". Project and media ids both follow it; an id
// that passes is used unchanged as a file name.
bool valid_id(std::string_view id);

// Milliseconds since the UNIX epoch (0 for a clock before it). Read anew on every call.
std::uint64_t now_ms();
std::uint64_t ms_of(std::chrono::system_clock::time_point t);

// FNV-1a 64-bit of `bytes` as 16 lower-case hexadecimal digits.
std::string digest(std::string_view bytes);

// ---- the byte form of store files ----------------------------------------------------------------

// Compact JSON, object keys in ascending byte order at every depth, minimal escapes, integers in
// decimal and other numbers in their shortest round-trip form with ".0" on whole values. The same
// value always gives the same bytes, which the digests rely on. Fails only for a text that is not
// valid UTF-8 or a value nested too deeply (neither can come from parsed JSON of the page).
std::expected<std::string, std::string> json_bytes(const json& value);
// The shortest round-trip form of a float as written into store files ("2.0", "0.1", "1e21").
std::string float_text(double v);

// {"project":DOC,"schema":1}
std::expected<std::string, std::string> project_bytes(const json& doc);
// The same bytes appended to `out` (a partial text on failure).
std::expected<void, std::string> append_project_bytes(std::string& out, const json& doc);
// {"assets":A,"schema":1,"tasks":T}; a member missing from the store document is null.
std::expected<std::string, std::string> library_bytes(const json& store_doc);

// ---- files ---------------------------------------------------------------------------------------

// Creates projects, backups and quarantine under `root` (and `root` itself), in that order. The
// first failure answers the operating system's text.
std::expected<void, std::string> dirs(const fs::path& root);

// Replaces `path` with `bytes` through the sibling with the extension "tmp": write, sync, rename,
// sync the folder. Failure: "保存失败（PATH）：ERROR" with the target untouched and no temporary file.
std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes);

// Nesting allowed in store files: deeper files are damaged files. The page sends a loaded
// document back inside {"db":{"projects":[...]}}, two levels deeper than a project inside its
// file and one deeper than the library's members, so a file that loads can always be saved again
// within the command channel's limit.
inline constexpr std::size_t project_depth = json_read::max_depth - 2;
inline constexpr std::size_t library_depth = json_read::max_depth - 1;

// One strict JSON value from valid UTF-8 text (white space around it allowed, no byte-order
// mark) nested at most `limit` deep, or nothing.
std::optional<json> parse_json(std::string_view text, std::size_t limit = json_read::max_depth);

// The project document of a project file, or nothing for a file that is missing, unreadable, not
// UTF-8, not strict JSON, nested deeper than `project_depth`, or whose "schema" is not the integer 0 or 1 or "project"
// not an object.
std::optional<json> read_project(const fs::path& path);

// What reading a project file found, for the load, which treats each outcome differently.
struct ProjectRead {
  enum Kind { ok, missing, damaged, failed } kind = missing;
  json doc;           // ok: the project document
  std::string error;  // failed: the operating system's text of an I/O error
};
ProjectRead read_project_file(const fs::path& path);

// ---- saving and loading --------------------------------------------------------------------------

// Copies `file` to root/backups/ID/MS{suffix}.json (through a temporary file) and prunes that
// folder to its five last names. A missing `file` is no error and creates nothing.
std::expected<void, std::string> backup(const fs::path& root, std::string_view id, const fs::path& file,
                                        std::string_view suffix);
// Removes all but the five last entries (by name) of a backups folder; failures are ignored.
void prune(const fs::path& folder);

// Writes the whole store document: changed project files (backed up first), the index in one
// transaction, removal of projects that left the document, and library.json when it changed.
std::expected<void, std::string> save(const fs::path& root, const json& doc);

// Reads the whole store: {"assets","projects","tasks","warnings"}, or null for a fresh store.
// Damaged project files are quarantined and restored from backups; a damaged library.json is
// quarantined; each repair adds a warning.
std::expected<json, std::string> load(const fs::path& root);
// The same load, answered as the JSON text of that value exactly as the answer writer writes it
// (json_write lossy; "null" for a fresh store). Each project's tree is written and freed as soon
// as it is read, so the whole store never stands in memory as one tree.
std::expected<std::string, std::string> load_text(const fs::path& root);

// Claims the store folder for this process with an advisory lock, so that a second running
// instance on the same store is refused instead of sharing temporary file names and the index.
// The claim lasts for the life of the process; claiming again is free.
std::expected<void, std::string> claim(const fs::path& root);
// A load that meets an index row whose id is not a text stops: the index cannot be trusted for
// the project order, and nothing has been moved yet.
inline constexpr std::string_view null_id_text = "项目索引损坏：有一行的 id 为空";
inline constexpr std::string_view non_text_id_text = "项目索引损坏：有一行的 id 不是文本";
inline constexpr std::string_view busy_store_text = "项目库正被另一个正在运行的澜岑 Orvane 使用，请先关闭它再试";

}  // namespace store
