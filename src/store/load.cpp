// Loading the store: indexed projects in order, then unindexed project files, with repairs.
#include "platform/fileio.h"
#include "platform/json_write.h"
#include "store/index.h"
#include "store/store.h"

#include "platform/utf8.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <vector>

namespace store {

namespace {

struct Orphan {
  std::string id;
  std::int64_t sec = 0;
  long nsec = 0;
};

// The project files in projects/ that the index does not know, newest modification first.
std::expected<std::vector<std::string>, std::string> orphans(const fs::path& folder,
                                                             const std::set<std::string, std::less<>>& indexed) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<Orphan> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    if (name.extension() != ".json") continue;
    const std::string stem = name.stem().string();
    if (!utf8::valid(stem) || !valid_id(stem) || indexed.contains(stem)) continue;
    Orphan o{stem};
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0) {
      o.sec = st.st_mtim.tv_sec;
      o.nsec = st.st_mtim.tv_nsec;
    }
    found.push_back(std::move(o));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Orphan& a, const Orphan& b) { return a.sec != b.sec ? a.sec > b.sec : a.nsec > b.nsec; });
  std::vector<std::string> ids;
  for (auto& o : found) ids.push_back(std::move(o.id));
  return ids;
}

// The newest readable backup of a project (MS-deleted.json copies never count), with its path.
std::optional<std::pair<json, fs::path>> recover(const fs::path& root, const std::string& id) {
  std::error_code ec;
  fs::directory_iterator it(root / "backups" / id, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string text = utf8::lossy(it->path().string());
    if (text.size() > 12 && text.ends_with("-deleted.json")) continue;
    candidates.push_back(it->path());
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  for (auto c = candidates.rbegin(); c != candidates.rend(); ++c)
    if (auto doc = read_project(*c)) return std::make_pair(std::move(*doc), *c);
  return std::nullopt;
}

// The index's project ids in order. Rows whose id breaks the id rule cannot have been written by a
// save and are dropped (never made a path); a row whose id is not a text stops the load.
std::expected<std::vector<std::string>, std::string> index_rows(sql::Db& db) {
  std::vector<std::string> list;
  std::vector<std::string> bad_rows;
  {
    auto st = sql::Stmt::prepare(db, ordered_ids_sql);
    if (!st) return std::unexpected(st.error().text);
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error().text);
      if (!*row) break;
      auto id = st->text(0);
      if (!id) return std::unexpected(std::string(st->is_null(0) ? null_id_text : non_text_id_text));
      if (!valid_id(*id)) {
        bad_rows.push_back(std::move(*id));
        continue;
      }
      list.push_back(std::move(*id));
    }
  }
  for (const auto& id : bad_rows) (void)sql::run(db, delete_sql, {std::string_view(id)});
  return list;
}

// One listed project, read or repaired: the document, nothing when it is gone (with its warning
// added), or the I/O error that stops the load.
std::expected<std::optional<json>, std::string> project_or_repair(const fs::path& root, sql::Db& db,
                                                                  const std::string& id, json& warnings) {
  const fs::path file = root / "projects" / (id + ".json");
  auto read = read_project_file(file);
  // An I/O error says nothing about the content: quarantining a healthy file for it and
  // restoring an older backup would lose work, so the load stops instead.
  if (read.kind == ProjectRead::failed)
    return std::unexpected("读取项目文件失败（" + file.string() + "）：" + read.error);
  if (read.kind == ProjectRead::ok) return std::optional<json>(std::move(read.doc));

  if (fileio::has_meta(file))
    (void)fileio::rename(file, root / "quarantine" / (id + "-" + std::to_string(now_ms()) + ".json"));
  auto restored = recover(root, id);
  if (!restored) {
    warnings.push_back("有一个项目文件损坏且没有可用备份，已移到 quarantine/" + id + "-*.json");
    (void)sql::run(db, delete_sql, {std::string_view(id)});
    return std::optional<json>();
  }
  // The copy back goes through a temporary file too; failing it only costs the next load.
  if (auto bytes = fileio::read_all(restored->second)) (void)fileio::replace(file, fileio::temp_of(file), *bytes);
  json doc = std::move(restored->first);
  auto name = doc.find("name");
  std::string shown = (name != doc.end() && name->is_string()) ? name->get<std::string>() : id;
  warnings.push_back("项目「" + shown + "」文件损坏，已从备份恢复");
  return std::optional<json>(std::move(doc));
}

// library.json as an object, or an empty one: a damaged file is quarantined with its warning.
std::expected<json, std::string> library(const fs::path& root, json& warnings) {
  const fs::path library_path = root / "library.json";
  auto text = fileio::read_all(library_path);
  std::optional<json> parsed;
  if (text) {
    parsed = parse_json(*text, library_depth);
  } else if (text.error().kind == fileio::ReadFail::error) {
    return std::unexpected("读取素材库索引失败（" + library_path.string() + "）：" + fileio::os_text(text.error().err));
  }
  if (parsed) return std::move(*parsed);
  if (fileio::has_meta(library_path)) {
    (void)fileio::rename(library_path, root / "quarantine" / ("library-" + std::to_string(now_ms()) + ".json"));
    warnings.push_back("素材库索引损坏，已隔离，素材列表暂时为空");
  }
  return json::object();
}

// Reads the whole store, handing each project document (its "id" set) to `take` in list order.
// False for a fresh store, where nothing is read; otherwise true, with the library value and the
// warnings filled in.
template <class Take>
std::expected<bool, std::string> read_store(const fs::path& root, Take&& take, json& lib, json& warnings) {
  if (auto r = dirs(root); !r) return std::unexpected(r.error());
  if (auto r = claim(root); !r) return std::unexpected(r.error());
  auto db = open(root);
  if (!db) return std::unexpected(db.error());

  auto list = index_rows(*db);
  if (!list) return std::unexpected(list.error());
  const std::set<std::string, std::less<>> indexed(list->begin(), list->end());
  auto extra = orphans(root / "projects", indexed);
  if (!extra) return std::unexpected(extra.error());
  list->insert(list->end(), extra->begin(), extra->end());

  if (list->empty() && !fileio::has_meta(root / "library.json")) return false;

  warnings = json::array();
  for (const std::string& id : *list) {
    auto doc = project_or_repair(root, *db, id, warnings);
    if (!doc) return std::unexpected(doc.error());
    if (!*doc) continue;
    (**doc)["id"] = id;
    take(std::move(**doc));
  }

  auto found = library(root, warnings);
  if (!found) return std::unexpected(found.error());
  lib = std::move(*found);
  return true;
}

// The library value's member `key`, taken out of it, or an empty array.
json member(json& lib, const char* key) {
  if (lib.is_object()) {
    auto it = lib.find(key);
    if (it != lib.end()) return std::move(*it);
  }
  return json::array();
}

}  // namespace

std::expected<json, std::string> load(const fs::path& root) {
  json projects = json::array();
  json lib, warnings;
  auto read = read_store(
      root, [&](json&& doc) { projects.push_back(std::move(doc)); }, lib, warnings);
  if (!read) return std::unexpected(read.error());
  if (!*read) return json(nullptr);
  json answer = json::object();
  answer["assets"] = member(lib, "assets");
  answer["projects"] = std::move(projects);
  answer["tasks"] = member(lib, "tasks");
  answer["warnings"] = std::move(warnings);
  return answer;
}

std::expected<std::string, std::string> load_text(const fs::path& root) {
  // Each project is written as soon as it is read; its tree goes before the next one is read.
  std::string projects = "[";
  json lib, warnings;
  auto read = read_store(
      root,
      [&](json&& doc) {
        if (projects.size() > 1) projects += ',';
        (void)json_write::append(projects, doc, json_write::Mode::lossy, 2);
      },
      lib, warnings);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::string("null");
  projects += ']';
  // The members in the answer's key order: assets, projects, tasks, warnings.
  std::string out = "{\"assets\":";
  (void)json_write::append(out, member(lib, "assets"), json_write::Mode::lossy, 1);
  out.reserve(out.size() + projects.size() + 64);
  out += ",\"projects\":";
  out += projects;
  out += ",\"tasks\":";
  (void)json_write::append(out, member(lib, "tasks"), json_write::Mode::lossy, 1);
  out += ",\"warnings\":";
  (void)json_write::append(out, warnings, json_write::Mode::lossy, 1);
  out += '}';
  return out;
}

}  // namespace store
