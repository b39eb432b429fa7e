// Saving the store document, and the project backups taken on the way.
#include "platform/fileio.h"
#include "platform/json_read.h"
#include "platform/json_write.h"
#include "store/index.h"
#include "store/store.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

namespace store {

void prune(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::string> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path().string());
  }
  if (entries.size() < 6) return;
  std::sort(entries.begin(), entries.end());
  // unlink, not remove: a folder among the oldest entries stays rather than being emptied.
  for (std::size_t i = 0; i + 5 < entries.size(); ++i) ::unlink(entries[i].c_str());
}

std::expected<void, std::string> backup(const fs::path& root, std::string_view id, const fs::path& file,
                                        std::string_view suffix) {
  if (!fileio::has_meta(file)) return {};
  const fs::path folder = root / "backups" / std::string(id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path target = folder / (std::to_string(now_ms()) + std::string(suffix) + ".json");
  auto bytes = fileio::read_all(file);
  if (!bytes) return std::unexpected(fileio::os_text(bytes.error().err));
  // Through a temporary file like every store write: a backup is what a load falls back on.
  if (auto r = fileio::replace(target, fileio::temp_of(target), *bytes); !r)
    return std::unexpected(fileio::os_text(r.error()));
  prune(folder);
  return {};
}

namespace {

// Rolls the save's transaction back on every early end once BEGIN succeeded.
struct Transaction {
  sql::Db& db;
  bool open = false;
  ~Transaction() {
    if (open && !db.autocommit()) (void)sql::run(db, rollback_sql);
  }
};

// The index's name of a project. The empty name is a text that points somewhere: a view with no
// data would be bound as NULL.
std::string_view name_of(const json& project) {
  auto it = project.find("name");
  if (it != project.end() && it->is_string()) return it->get_ref<const std::string&>();
  return "";
}

// One project of the document, with where the bytes of its file lie in `Entries::bytes`.
struct Entry {
  const std::string* id;
  const json* project;
  std::size_t at = 0;
  std::size_t size = 0;
  std::string hash;
};

// The document's projects and all their file bytes, one after another in one buffer.
struct Entries {
  std::string bytes;
  std::vector<Entry> list;
  std::string_view body(const Entry& e) const { return std::string_view(bytes).substr(e.at, e.size); }
};

// The document's projects, checked whole (every id valid, none twice, every file's bytes
// writable) before any file is written, so a refused save leaves nothing behind.
std::expected<Entries, std::string> entries_of(const json& doc) {
  const json* projects = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("projects");
    if (it != doc.end() && it->is_array()) projects = &*it;
  }
  if (!projects) return std::unexpected(std::string("缺少 projects"));
  Entries out;
  out.list.reserve(projects->size());
  std::set<std::string_view> seen;
  for (const json& element : *projects) {
    const json* id_value = nullptr;
    if (element.is_object()) {
      auto it = element.find("id");
      if (it != element.end()) id_value = &*it;
    }
    if (!id_value || !id_value->is_string() || !valid_id(id_value->get_ref<const std::string&>()))
      return std::unexpected(std::string("项目缺少有效 id"));
    const std::string& id = id_value->get_ref<const std::string&>();
    if (!seen.insert(id).second) return std::unexpected("项目 id 重复：" + id);
    out.list.push_back(Entry{&id, &element, 0, 0, {}});
  }
  for (Entry& e : out.list) {
    e.at = out.bytes.size();
    if (auto r = append_project_bytes(out.bytes, *e.project); !r) return std::unexpected(r.error());
    e.size = out.bytes.size() - e.at;
    const std::string_view body = out.body(e);
    // A file the load would set aside as too deep must not be written as if it were kept.
    if (!json_read::within_depth(body, project_depth)) return std::unexpected(std::string(json_write::too_deep_text));
    e.hash = digest(body);
  }
  return out;
}

// Changed project files are backed up and replaced; every project's row takes its place.
std::expected<void, std::string> save_projects(const fs::path& root, sql::Db& db, const Entries& entries) {
  std::int64_t pos = 0;
  for (const Entry& e : entries.list) {
    const std::string& id = *e.id;
    const fs::path file = root / "projects" / (id + ".json");
    std::optional<std::string> stored;
    if (auto st = sql::Stmt::prepare(db, hash_sql, {std::string_view(id)})) {
      if (auto row = st->step(); row && *row) stored = st->text(0);
    }
    if (!(stored && *stored == e.hash && fileio::has_meta(file))) {
      if (auto r = backup(root, id, file, ""); !r) return r;
      if (auto r = write_atomic(file, entries.body(e)); !r) return r;
    }
    const std::string_view name = name_of(*e.project);
    if (auto r =
            sql::run(db, upsert_sql,
                     {std::string_view(id), pos, name, static_cast<std::int64_t>(now_ms()), std::string_view(e.hash)});
        !r)
      return std::unexpected(r.error().text);
    ++pos;
  }
  return {};
}

// Projects that left the document: each is backed up as its "-deleted" copy and its row goes.
// Answers the files to remove once the index has committed: a crash before then leaves the
// project as it was, a crash after leaves it gone (or, as an unindexed file, back as its last
// version), never an older backup in its place.
std::expected<std::vector<fs::path>, std::string> drop_removed(const fs::path& root, sql::Db& db,
                                                               const Entries& entries) {
  std::set<std::string_view> kept;
  for (const Entry& e : entries.list) kept.insert(*e.id);
  std::vector<std::string> stale;
  {
    auto st = sql::Stmt::prepare(db, ids_sql);
    if (!st) return std::unexpected(st.error().text);
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      auto id = st->text(0);
      if (id && !kept.contains(*id)) stale.push_back(std::move(*id));
    }
  }
  std::vector<fs::path> files;
  for (const std::string& id : stale) {
    // Rows come back from a file that may have been copied or damaged: an id that would not pass
    // as a name inside the store must never become a path to back up or delete.
    if (valid_id(id)) {
      fs::path file = root / "projects" / (id + ".json");
      if (auto r = backup(root, id, file, "-deleted"); !r) return std::unexpected(r.error());
      files.push_back(std::move(file));
    }
    if (auto r = sql::run(db, delete_sql, {std::string_view(id)}); !r) return std::unexpected(r.error().text);
  }
  return files;
}

// library.json, rewritten only when its bytes change.
std::expected<void, std::string> save_library(const fs::path& root, const std::string& bytes) {
  const fs::path library_path = root / "library.json";
  auto current = fileio::read_all(library_path);
  if (!current || *current != bytes) return write_atomic(library_path, bytes);
  return {};
}

}  // namespace

std::expected<void, std::string> save(const fs::path& root, const json& doc) {
  if (auto r = dirs(root); !r) return r;
  if (auto r = claim(root); !r) return r;
  auto entries = entries_of(doc);
  if (!entries) return std::unexpected(entries.error());
  auto library = library_bytes(doc);
  if (!library) return std::unexpected(library.error());
  if (!json_read::within_depth(*library, library_depth)) return std::unexpected(std::string(json_write::too_deep_text));

  auto db = open(root);
  if (!db) return std::unexpected(db.error());
  if (auto r = sql::run(*db, begin_sql); !r) return std::unexpected(r.error().text);
  Transaction tx{*db, true};

  if (auto r = save_projects(root, *db, *entries); !r) return r;
  auto removed = drop_removed(root, *db, *entries);
  if (!removed) return std::unexpected(removed.error());
  if (auto r = save_library(root, *library); !r) return r;

  if (auto r = sql::run(*db, commit_sql); !r) return std::unexpected(r.error().text);
  tx.open = false;
  for (const fs::path& file : *removed) ::unlink(file.c_str());
  return {};
}

}  // namespace store
