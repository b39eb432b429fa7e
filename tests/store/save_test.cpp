// Saving the store document, and the backups a save takes.
#include "fixture.h"
#include "store/index.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

using fixture::read;
using fixture::write;
using store::json;
namespace fs = std::filesystem;

namespace {

struct Row {
  std::string id;
  std::int64_t pos;
  std::string name;
  std::int64_t updated;
  std::string hash;
  bool operator==(const Row&) const = default;
};

struct FileStamp {
  ino_t ino;
  std::int64_t sec;
  long nsec;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {0, -1, -1};
  return {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

json doc(std::string_view text) { return json::parse(text); }

// `depth` arrays, one inside the other.
json nested(std::size_t depth) { return json::parse(std::string(depth, '[') + std::string(depth, ']')); }

// A project whose own nesting is `depth` (its object counted).
json deep_project(const std::string& id, std::size_t depth) { return json{{"id", id}, {"a", nested(depth - 1)}}; }

using fixture::next_ms;

}  // namespace

struct Save : fixture::Temp {
  std::vector<Row> rows() {
    std::vector<Row> out;
    auto db = store::open(root);
    if (!db) return out;
    auto st = store::sql::Stmt::prepare(
        *db, "SELECT id, CAST(pos AS TEXT), name, CAST(updated AS TEXT), hash FROM projects ORDER BY pos");
    while (st && st->step().value_or(false))
      out.push_back({st->text(0).value_or("?"), std::stoll(st->text(1).value_or("-1")), st->text(2).value_or("<null>"),
                     std::stoll(st->text(3).value_or("-1")), st->text(4).value_or("<null>")});
    return out;
  }
  std::vector<std::string> backups(std::string_view id) { return fixture::names(root / "backups" / std::string(id)); }
};

TEST_F(Save, WritesProjectFilesIndexAndLibrary) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"b","name":"乙","x":2.0},{"id":"a"}],"assets":[1]})")));
  const std::string b = R"({"project":{"id":"b","name":"乙","x":2.0},"schema":1})";
  EXPECT_EQ(read(project("b")), b);
  EXPECT_EQ(read(project("a")), R"({"project":{"id":"a"},"schema":1})");
  EXPECT_EQ(read(root / "library.json"), R"({"assets":[1],"schema":1,"tasks":null})");
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].id, "b");
  EXPECT_EQ(r[0].pos, 0);
  EXPECT_EQ(r[0].name, "乙");
  EXPECT_EQ(r[0].hash, store::digest(b));
  EXPECT_EQ(r[1].id, "a");
  EXPECT_EQ(r[1].name, "");
  EXPECT_GT(r[1].updated, 1'600'000'000'000);
  EXPECT_FALSE(fs::exists(root / "backups" / "a"));
}

TEST_F(Save, ProjectsMustBeAnArray) {
  for (const char* text :
       {R"({})", R"({"projects":null})", R"({"projects":{}})", R"({"projects":"x"})", R"([])", R"("projects")"}) {
    auto r = store::save(root, doc(text));
    EXPECT_EQ(fixture::err(r), "缺少 projects") << text;
  }
  EXPECT_FALSE(fs::exists(root / "index.db"));
  EXPECT_FALSE(fs::exists(root / "library.json"));
}

TEST_F(Save, BadIdsTable) {
  struct Case {
    const char* projects;
    std::string error;
  } cases[] = {
      {R"([1])", "项目缺少有效 id"},
      {R"([{"name":"x"}])", "项目缺少有效 id"},
      {R"([{"id":12}])", "项目缺少有效 id"},
      {R"([{"id":"a.b"}])", "项目缺少有效 id"},
      {R"([{"id":""}])", "项目缺少有效 id"},
      {R"([{"id":"../x"}])", "项目缺少有效 id"},
      {R"([{"id":"a"},{"id":"b"},{"id":"a","v":2}])", "项目 id 重复：a"},
  };
  for (const auto& c : cases) {
    auto r = store::save(root, doc(std::string(R"({"projects":)") + c.projects + "}"));
    EXPECT_EQ(fixture::err(r), c.error) << c.projects;
    EXPECT_TRUE(rows().empty()) << c.projects;
  }
  // The whole document is checked before any file is written: the first occurrence of the
  // repeated id left no file that a later save would never remove.
  EXPECT_FALSE(fs::exists(project("a")));
  EXPECT_FALSE(fs::exists(project("b")));
}

// A refusal found late in the document (a repeated id, a text that is not UTF-8, in a project
// or in the library) still comes before any write: the stored projects are as they were and the
// new one never appears.
TEST_F(Save, RefusedDocumentWritesNothing) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"old","v":1}],"assets":[1]})")));
  const auto before = rows();
  const std::string old_bytes = read(project("old"));
  const std::vector<std::pair<json, std::string>> cases = {
      {doc(R"({"projects":[{"id":"old","v":2},{"id":"new"},{"id":"new"}]})"), "项目 id 重复：new"},
      {json{{"projects", {{{"id", "old"}, {"v", 2}}, {{"id", "new"}, {"t", "\xFF"}}}}},
       "JSON 写入失败：文本不是有效的 UTF-8"},
      {json{{"projects", {{{"id", "new"}}}}, {"assets", {"\xFF"}}}, "JSON 写入失败：文本不是有效的 UTF-8"},
      // Deeper than a load would read back: the file would be set aside as damaged.
      {json{{"projects", {{{"id", "old"}, {"v", 2}}, deep_project("new", store::project_depth)}}},
       "JSON 写入失败：层级太深"},
      {json{{"projects", {{{"id", "new"}}}}, {"assets", nested(store::library_depth)}}, "JSON 写入失败：层级太深"},
  };
  for (const auto& [document, error] : cases) {
    EXPECT_EQ(fixture::err(store::save(root, document)), error);
    EXPECT_FALSE(fs::exists(project("new"))) << error;
    EXPECT_EQ(read(project("old")), old_bytes) << error;
    EXPECT_TRUE(backups("old").empty()) << error;
    EXPECT_EQ(rows(), before) << error;
  }
  auto loaded = store::load(root);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["projects"], json::parse(R"([{"id":"old","v":1}])"));
}

TEST_F(Save, SecondIdenticalSaveTouchesNothing) {
  const auto d = doc(R"({"projects":[{"id":"a","name":"A"},{"id":"b"}],"assets":[],"tasks":[{"t":1}]})");
  ASSERT_TRUE(store::save(root, d));
  auto before = std::vector{stamp(project("a")), stamp(project("b")), stamp(root / "library.json")};
  auto rows_before = rows();
  next_ms();
  ASSERT_TRUE(store::save(root, d));
  EXPECT_EQ((std::vector{stamp(project("a")), stamp(project("b")), stamp(root / "library.json")}), before);
  EXPECT_EQ(rows(), rows_before);
  EXPECT_FALSE(fs::exists(root / "backups" / "a"));
}

TEST_F(Save, ReorderingRewritesNoFile) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"},{"id":"b"}]})")));
  auto a = stamp(project("a"));
  auto b = stamp(project("b"));
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"b"},{"id":"a"}]})")));
  EXPECT_EQ(stamp(project("a")), a);
  EXPECT_EQ(stamp(project("b")), b);
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].id, "b");
  EXPECT_EQ(r[1].id, "a");
}

TEST_F(Save, ChangedProjectIsBackedUpAndRewrittenAlone) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a","v":1},{"id":"b"}]})")));
  const std::string old_a = read(project("a"));
  auto b = stamp(project("b"));
  auto updated_before = rows()[0].updated;
  next_ms();
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a","v":2},{"id":"b"}]})")));
  EXPECT_EQ(read(project("a")), R"({"project":{"id":"a","v":2},"schema":1})");
  EXPECT_EQ(stamp(project("b")), b);
  auto names = backups("a");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read(root / "backups" / "a" / names[0]), old_a);
  EXPECT_FALSE(fs::exists(root / "backups" / "b"));
  EXPECT_GT(rows()[0].updated, updated_before);
}

TEST_F(Save, SevenChangesKeepTheFiveNewestBackups) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a","v":0}]})")));
  for (int v = 1; v <= 7; ++v) {
    next_ms();
    ASSERT_TRUE(store::save(root, json{{"projects", json::array({json{{"id", "a"}, {"v", v}}})}}));
  }
  auto names = backups("a");
  ASSERT_EQ(names.size(), 5u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(names[i].ends_with(".json") && !names[i].ends_with("-deleted.json")) << names[i];
    auto kept = store::read_project(root / "backups" / "a" / names[i]);
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["v"], static_cast<int>(i) + 2);  // versions 2..6; 0 and 1 were pruned
  }
}

TEST_F(Save, FilesChangedBehindTheStoresBack) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"},{"id":"b"}]})")));
  fs::remove(project("a"));
  write(project("b"), "edited elsewhere");
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"},{"id":"b"}]})")));
  // A missing file is written again, with nothing to back up...
  EXPECT_EQ(read(project("a")), R"({"project":{"id":"a"},"schema":1})");
  EXPECT_FALSE(fs::exists(root / "backups" / "a"));
  // ...while a file whose stored digest still matches the document is left alone.
  EXPECT_EQ(read(project("b")), "edited elsewhere");
}

TEST_F(Save, NamesInTheIndex) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a","name":"甲"},{"id":"b","name":7},{"id":"c"}]})")));
  auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].name, "甲");
  EXPECT_EQ(r[1].name, "");
  EXPECT_EQ(r[2].name, "");
}

TEST_F(Save, EmptyListRemovesEveryProject) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"},{"id":"b"}]})")));
  const std::string a = read(project("a"));
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[]})")));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(fixture::names(root / "projects").empty());
  for (const char* id : {"a", "b"}) {
    auto names = backups(id);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with("-deleted.json"));
  }
  EXPECT_EQ(read(root / "backups" / "a" / backups("a")[0]), a);
  EXPECT_EQ(read(root / "library.json"), R"({"assets":null,"schema":1,"tasks":null})");
}

TEST_F(Save, LibraryIsRewrittenOnlyWhenItsBytesDiffer) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[],"assets":[1]})")));
  auto s = stamp(root / "library.json");
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[],"assets":[1]})")));
  EXPECT_EQ(stamp(root / "library.json"), s);
  write(root / "library.json", "\xFF\xFE");
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[],"assets":[1]})")));
  EXPECT_EQ(read(root / "library.json"), R"({"assets":[1],"schema":1,"tasks":null})");
}

// An upsert that fails for the third project leaves the index exactly as it was.
TEST_F(Save, UpsertFailureRollsTheIndexBack) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"old"}]})")));
  auto before = rows();
  {
    auto db = store::open(root);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->batch("CREATE TRIGGER refuse BEFORE INSERT ON projects WHEN NEW.id='c' "
                  "BEGIN SELECT RAISE(ABORT, 'refused c'); END"));
  }
  auto r = store::save(root, doc(R"({"projects":[{"id":"a"},{"id":"b"},{"id":"c"}]})"));
  EXPECT_EQ(fixture::err(r), "refused c");
  EXPECT_EQ(rows(), before);
  // Files written before the failure stay; the next good save repairs the index.
  EXPECT_TRUE(fs::exists(project("a")));
  EXPECT_TRUE(fs::exists(project("old")));
  {
    auto db = store::open(root);
    ASSERT_TRUE(db->batch("DROP TRIGGER refuse"));
  }
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"},{"id":"b"},{"id":"c"}]})")));
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_FALSE(fs::exists(project("old")));
}

// A COMMIT that fails (a reader holds the index past the busy timeout) rolls the open
// transaction back: the files written on the way stay, the index is as before the save.
TEST_F(Save, FailedCommitLeavesFilesAndRollsTheIndexBack) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a","v":1}],"assets":[1]})")));
  auto before = rows();
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open((root / "index.db").c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM projects;", nullptr, nullptr, nullptr), SQLITE_OK);
  next_ms();
  auto r = store::save(root, doc(R"({"projects":[{"id":"b"},{"id":"a","v":2}],"assets":[2]})"));
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(fixture::err(r), "database is locked");
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(read(project("a")), R"({"project":{"id":"a","v":2},"schema":1})");
  EXPECT_TRUE(fs::exists(project("b")));
  EXPECT_EQ(read(root / "library.json"), R"({"assets":[2],"schema":1,"tasks":null})");
  EXPECT_EQ(backups("a").size(), 1u);
  // The connection is closed and nothing holds the index: the next save goes through.
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"b"},{"id":"a","v":2}],"assets":[2]})")));
  EXPECT_EQ(rows().size(), 2u);
}

// A row that names no valid id (a copied or damaged index) is dropped without touching files.
TEST_F(Save, BadIndexRowsNeverBecomePaths) {
  ASSERT_TRUE(store::dirs(root));
  write(root / "outside.json", "keep me");
  write(root / "backups" / "x", "keep me too");
  {
    auto db = store::open(root);
    ASSERT_TRUE(db);
    for (const char* id : {"../outside", "../backups/x", "a b"})
      ASSERT_TRUE(store::sql::run(*db, store::upsert_sql, {id, std::int64_t{0}, "", std::int64_t{1}, "h"}));
  }
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[]})")));
  EXPECT_EQ(read(root / "outside.json"), "keep me");
  EXPECT_EQ(read(root / "backups" / "x"), "keep me too");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(fixture::names(root / "backups"), std::vector<std::string>{"x"});
}

TEST_F(Save, FailedBackupStopsBeforeTheFileIsReplaced) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a","v":1}]})")));
  write(root / "backups" / "a", "a file where the backups folder must go");
  auto r = store::save(root, doc(R"({"projects":[{"id":"a","v":2}]})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(read(project("a")), R"({"project":{"id":"a","v":1},"schema":1})");
  r = store::save(root, doc(R"({"projects":[]})"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::exists(project("a")));
}

TEST_F(Save, BackupOfAMissingFileCreatesNothing) {
  ASSERT_TRUE(store::dirs(root));
  ASSERT_TRUE(store::backup(root, "a", project("a"), ""));
  EXPECT_FALSE(fs::exists(root / "backups" / "a"));
}

TEST_F(Save, PruneCountsEveryEntryAndKeepsTheLastFiveNames) {
  ASSERT_TRUE(store::dirs(root));
  const auto dir = root / "backups" / "a";
  fs::create_directories(dir / "0-folder");  // oldest name, cannot be removed as a file
  write(dir / "0-folder" / "inside", "x");
  for (const char* n : {"1000000000000.json", "1000000000001-deleted.json", "1000000000001.json", "1000000000002.json",
                        "1000000000003.json"})
    write(dir / n, "x");
  write(project("a"), R"({"project":{},"schema":1})");
  ASSERT_TRUE(store::backup(root, "a", project("a"), "-deleted"));
  auto names = fixture::names(dir);
  // Seven entries: the two oldest were tried; the folder stays beside the five newest.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "0-folder");
  EXPECT_EQ(names[1], "1000000000001-deleted.json");
  EXPECT_TRUE(names[5].ends_with("-deleted.json"));
  EXPECT_EQ(read(dir / names[5]), R"({"project":{},"schema":1})");
  // No temporary file is left behind by the copy.
  for (const auto& n : names) EXPECT_FALSE(n.ends_with(".tmp")) << n;
}

// The deepest project and library a load reads back are saved, and load as they were.
TEST_F(Save, DeepestReadableDocumentRoundTrips) {
  const json document = {{"projects", {deep_project("p", store::project_depth - 1)}},
                         {"assets", nested(store::library_depth - 1)}};
  ASSERT_EQ(fixture::err(store::save(root, document)), "");
  auto loaded = store::load(root);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)["warnings"], json::array());
  EXPECT_EQ((*loaded)["projects"], document["projects"]);
  EXPECT_EQ((*loaded)["assets"], document["assets"]);
}
