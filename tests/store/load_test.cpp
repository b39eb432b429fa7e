// Loading the store: order, orphans, recovery from backups, quarantine and warnings.
#include "fixture.h"
#include "platform/json_read.h"
#include "platform/json_write.h"
#include "store/index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <functional>
#include <utility>
#include <vector>

using fixture::read;
using fixture::write;
using store::json;
namespace fs = std::filesystem;

namespace {

// Builds store folders on disk, through store::save or by writing raw bytes, then loads them and
// checks both the JSON answer and the files left behind. A load also repairs: it restores or drops
// damaged projects, sets bad files aside in quarantine and cleans the index. That is why several
// tests load twice, expecting the second answer to carry no warnings. Failures the store cannot
// repair must come back as errors and leave the files where they were.
json doc(std::string_view text) { return json::parse(text); }

// Wraps raw JSON text in the envelope of a stored project file. The text is pasted in unchecked,
// and the result matches the bytes a save writes, keys in sorted order and no spaces, so it also
// serves for comparing whole files.
std::string project_file(std::string_view project) {
  return std::string(R"({"project":)") + std::string(project) + R"(,"schema":1})";
}

// Sets access and modification time alike. A failed ASSERT in here ends only this helper, not the
// test that called it.
void set_mtime(const fs::path& p, std::int64_t sec, long nsec = 0) {
  timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Keeps the answer's order, so comparing the result checks order as well as membership. The answer
// must be an object whose projects have text ids.
std::vector<std::string> ids_of(const json& answer) {
  std::vector<std::string> out;
  for (const auto& p : answer["projects"]) out.push_back(p["id"].get<std::string>());
  return out;
}

// Quarantined files get a varying part after their stem, so tests look them up by prefix and count
// them instead of naming them.
std::vector<std::string> starting(const fs::path& dir, std::string_view prefix) {
  std::vector<std::string> out;
  for (auto& n : fixture::names(dir))
    if (n.starts_with(prefix)) out.push_back(n);
  return out;
}

}  // namespace

struct Load : fixture::Temp {
  // On an error this records a test failure and returns a JSON string, which is neither null nor
  // an object. Tests that expect the load to fail call store::load directly.
  json load() {
    auto r = store::load(root);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json("failed");
  }
};

// Null stands for a store that holds nothing. The first load creates the folders and the index,
// and their presence alone must not turn the second answer into an object.
TEST_F(Load, FreshStoreIsNullAndLeavesAnEmptyIndex) {
  EXPECT_TRUE(load().is_null());
  EXPECT_EQ(fixture::names(root), (std::vector<std::string>{"backups", "index.db", "projects", "quarantine"}));
  EXPECT_TRUE(load().is_null());
}

// The save stores the absent lists as null and the load hands that null back. A member missing
// from library.json itself reads as an empty list instead, as LibraryTable shows.
TEST_F(Load, LibraryAloneMakesAnObject) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[]})")));
  EXPECT_EQ(load(), doc(R"({"assets":null,"projects":[],"tasks":null,"warnings":[]})"));
}

// "b" is saved ahead of "a", so sorting by id would fail here; only the saved position gives this
// order.
TEST_F(Load, RoundTripInIndexOrderWithIds) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"b","name":"乙","k":[1,2.5]},{"id":"a"}],)"
                                    R"("assets":[{"id":"m"}],"tasks":[]})")));
  EXPECT_EQ(load(), doc(R"({"assets":[{"id":"m"}],"projects":[{"id":"b","k":[1,2.5],"name":"乙"},{"id":"a"}],)"
                        R"("tasks":[],"warnings":[]})"));
  // A document whose "id" is missing or differs answers the id of its file.
  write(project("a"), project_file(R"({"id":"zzz","v":1})"));
  // Neither file matches the digest its row got from the save any more, yet both load: a project
  // file is judged by its envelope, not by the digest.
  write(project("b"), project_file(R"({"v":2})"));
  EXPECT_EQ(ids_of(load()), (std::vector<std::string>{"b", "a"}));
}

TEST_F(Load, OrphansComeAfterIndexedProjectsNewestFirst) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"z"}]})")));
  // The indexed "z" gets the oldest time of all and must still come first. The orphans then follow
  // by time: "new" (3000), the two at 2000, "old" (1000).
  for (const char* id : {"old", "new", "same1", "same2"}) write(project(id), project_file("{}"));
  set_mtime(project("old"), 1000);
  set_mtime(project("new"), 3000, 5);
  set_mtime(project("same1"), 2000);
  set_mtime(project("same2"), 2000);
  set_mtime(project("z"), 1);
  auto ids = ids_of(load());
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[0], "z");
  EXPECT_EQ(ids[1], "new");
  EXPECT_EQ(ids[4], "old");
  // Equal times keep the listing's order, whichever it is.
  std::vector<std::string> listed;
  // Reads the folder again to learn the order the load saw, which must survive sorting by time.
  for (auto& e : fs::directory_iterator(root / "projects")) {
    auto s = e.path().stem().string();
    if (s.starts_with("same")) listed.push_back(s);
  }
  EXPECT_EQ((std::vector<std::string>{ids[2], ids[3]}), listed);
}

TEST_F(Load, NamesThatAreNotProjectFilesAreLeftAlone) {
  // Made of letters only, so nothing but its length keeps this stem from being an id.
  const std::string long_stem(81, 'a');
  const char* names[] = {"abc.JSON", "a.b.json", "x_y.json", ".json", "abc.tmp", "abc"};
  for (const char* n : names) write(root / "projects" / n, project_file("{}"));
  write(root / "projects" / (long_stem + ".json"), project_file("{}"));
  // A single accepted name would turn this null into an object with a project or a warning.
  auto answer = load();
  EXPECT_TRUE(answer.is_null()) << answer.dump();
  for (const char* n : names) EXPECT_TRUE(fs::exists(root / "projects" / n)) << n;
  EXPECT_TRUE(fixture::names(root / "quarantine").empty());
}

// Backups are tried from the newest name down. Here ...0003 is damaged and skipped, ...0002 is
// good and taken, and ...0001 is never needed. The "-deleted" copy has the highest number and
// reads well, but it records a removal and must not bring content back.
TEST_F(Load, DamagedProjectIsRestoredFromTheNewestGoodBackup) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a","name":"片一","v":1}]})")));
  const auto dir = root / "backups" / "a";
  write(dir / "1000000000001.json", project_file(R"({"name":"片一","v":"older"})"));
  write(dir / "1000000000002.json", project_file(R"({"name":"片一","v":"good"})"));
  write(dir / "1000000000003.json", "damaged backup");
  write(dir / "1000000000004-deleted.json", project_file(R"({"v":"deleted"})"));
  write(project("a"), R"({"project":{},"schema":2})");
  auto answer = load();
  EXPECT_EQ(answer["projects"], doc(R"([{"id":"a","name":"片一","v":"good"}])"));
  EXPECT_EQ(answer["warnings"], doc(R"(["项目「片一」文件损坏，已从备份恢复"])"));
  auto moved = starting(root / "quarantine", "a-");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(read(root / "quarantine" / moved[0]), R"({"project":{},"schema":2})");
  // The backup is restored byte for byte, without an "id" inside; the id in the answer above comes
  // from the file name.
  EXPECT_EQ(read(project("a")), project_file(R"({"name":"片一","v":"good"})"));
  EXPECT_FALSE(fs::exists(root / "projects" / "a.tmp"));
  // Repaired: the next load has nothing to say.
  EXPECT_EQ(load()["warnings"], json::array());
}

TEST_F(Load, WarningNamesTheProjectByItsIdWithoutATextName) {
  // One restored document has no name and the other has a number for one; both must fall back to
  // the id in the warning.
  for (const char* restored : {R"({"v":1})", R"({"name":5})"}) {
    ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"p-1"}]})")));
    write(root / "backups" / "p-1" / "1000000000000.json", project_file(restored));
    write(project("p-1"), "garbage");
    EXPECT_EQ(load()["warnings"], doc(R"(["项目「p-1」文件损坏，已从备份恢复"])")) << restored;
  }
}

TEST_F(Load, ProjectWithoutUsableBackupIsDropped) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"},{"id":"b"}]})")));
  // The content is valid, but the "-deleted" suffix rules it out for recovery, so "a" counts as
  // having no backup. The byte order mark on the next line is enough to make an otherwise good
  // project file damaged.
  write(root / "backups" / "a" / "1000000000000-deleted.json", project_file("{}"));
  write(project("a"), "\xEF\xBB\xBF" + project_file("{}"));
  auto answer = load();
  EXPECT_EQ(ids_of(answer), std::vector<std::string>{"b"});
  EXPECT_EQ(answer["warnings"], doc(R"(["有一个项目文件损坏且没有可用备份，已移到 quarantine/a-*.json"])"));
  EXPECT_EQ(starting(root / "quarantine", "a-").size(), 1u);
  // Its row is gone: the next load neither lists it nor warns again.
  EXPECT_EQ(load()["warnings"], json::array());
}

// A row whose file is gone takes the same path as damage without a backup and gives the same
// warning, but with no file to move the quarantine stays empty. The row is dropped, so the second
// load is quiet.
TEST_F(Load, MissingFileWithoutBackupsWarnsOnce) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"}]})")));
  fs::remove(project("a"));
  auto answer = load();
  EXPECT_EQ(answer["projects"], json::array());
  EXPECT_EQ(answer["warnings"], doc(R"(["有一个项目文件损坏且没有可用备份，已移到 quarantine/a-*.json"])"));
  EXPECT_TRUE(fixture::names(root / "quarantine").empty());
  EXPECT_EQ(load()["warnings"], json::array());
}

TEST_F(Load, DamagedProjectFilesTable) {
  // Each entry breaks one rule: schema must be present and be the integer 1 (1.0 is already
  // refused), project must be an object, the bytes must be valid UTF-8, and no byte order mark may
  // come first.
  const char* damaged[] = {
      R"({"project":{},"schema":1.0})",
      R"({"project":{},"schema":-1})",
      R"({"project":{},"schema":2})",
      R"({"project":{}})",
      R"({"project":{},"schema":"1"})",
      R"({"project":[],"schema":1})",
      "{\"project\":{\"n\":\"\xC3\"},\"schema\":1}",
      "\xEF\xBB\xBF{\"project\":{},\"schema\":1}",
  };
  for (const char* bytes : damaged) {
    // The load of the round before dropped the project, so each round has to save it again.
    ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"}]})")));
    write(project("a"), bytes);
    auto answer = load();
    EXPECT_EQ(answer["projects"], json::array()) << bytes;
    EXPECT_EQ(answer["warnings"].size(), 1u) << bytes;
  }
  // All the files were set aside under the same id, so this also checks that a later one never
  // overwrites an earlier one.
  EXPECT_EQ(starting(root / "quarantine", "a-").size(), std::size(damaged));
}

// The library is read more leniently than a project: schema is not checked and members may be of
// any kind. A missing member, or a top level that is not an object, gives empty lists, while an
// explicit null stays null.
TEST_F(Load, LibraryTable) {
  struct Case {
    const char* bytes;
    const char* assets;
    const char* tasks;
  } cases[] = {
      {"[1,2]", "[]", "[]"},
      {R"({"schema":99,"assets":[1],"tasks":{"t":1}})", "[1]", R"({"t":1})"},
      {R"({"assets":null})", "null", "[]"},
      {R"( {"tasks":"x"} )", "[]", R"("x")"},
  };
  for (const auto& c : cases) {
    write(root / "library.json", c.bytes);
    auto answer = load();
    EXPECT_EQ(answer["assets"], doc(c.assets)) << c.bytes;
    EXPECT_EQ(answer["tasks"], doc(c.tasks)) << c.bytes;
    EXPECT_EQ(answer["warnings"], json::array()) << c.bytes;
    EXPECT_TRUE(fs::exists(root / "library.json"));
  }
}

TEST_F(Load, DamagedLibraryIsQuarantinedAfterProjectWarnings) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"}],"assets":[1]})")));
  write(project("a"), "garbage");
  for (const char* bad : {"{not json", "\xEF\xBB\xBF{}", "{\"assets\":\"\xFF\"}"}) {
    write(root / "library.json", bad);
    fixture::next_ms();
    auto answer = load();
    // The library is not recovered from a backup: the saved [1] is lost from the answer and the
    // list is empty.
    EXPECT_EQ(answer["assets"], json::array());
    EXPECT_EQ(answer["tasks"], json::array());
    // In the first round the warning about "a" comes before this one. That load drops the project,
    // so later rounds have the library warning alone.
    EXPECT_EQ(answer["warnings"].back(), "素材库索引损坏，已隔离，素材列表暂时为空");
    EXPECT_FALSE(fs::exists(root / "library.json"));
  }
  EXPECT_EQ(starting(root / "quarantine", "library-").size(), 3u);
}

TEST_F(Load, WarningsComeInRepairOrder) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"}]})")));
  write(project("a"), "garbage");
  write(root / "library.json", "garbage");
  // Comparing the whole array fixes the number of warnings as well as their order.
  EXPECT_EQ(load()["warnings"], doc(R"(["有一个项目文件损坏且没有可用备份，已移到 quarantine/a-*.json",)"
                                    R"("素材库索引损坏，已隔离，素材列表暂时为空"])"));
}

// An id that is not text fails the whole load, unlike a text id that is merely invalid, whose row
// is dropped.
TEST_F(Load, NullIdRowFailsTheLoad) {
  ASSERT_TRUE(store::dirs(root));
  {
    // The inner scope closes this connection before the load opens its own.
    auto db = store::open(root);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->batch("INSERT INTO projects(id,pos) VALUES(NULL,0)"));
  }
  auto r = store::load(root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), store::null_id_text);
  {
    auto db = store::open(root);
    // A blob holding the bytes of "ab": as text it would be a valid id, so the column type alone
    // causes the refusal.
    ASSERT_TRUE(db->batch("UPDATE projects SET id=x'6162'"));
  }
  EXPECT_EQ(fixture::err(store::load(root)), store::non_text_id_text);
  EXPECT_TRUE(fixture::names(root / "quarantine").empty());
}

TEST_F(Load, InvalidIdRowsAreDroppedAndTouchNothing) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"}]})")));
  // This is where "projects/../evil.json" would lead if the row's id were used as a path.
  write(root / "evil.json", "keep");
  {
    auto db = store::open(root);
    ASSERT_TRUE(store::sql::run(*db, store::upsert_sql, {"../evil", std::int64_t{1}, "", std::int64_t{1}, "h"}));
  }
  auto answer = load();
  EXPECT_EQ(ids_of(answer), std::vector<std::string>{"a"});
  EXPECT_EQ(answer["warnings"], json::array());
  EXPECT_EQ(read(root / "evil.json"), "keep");
  EXPECT_TRUE(fixture::names(root / "quarantine").empty());
  // The bad row is gone from the index.
  auto db = store::open(root);
  // An id that cannot be read is listed as "?", so it would fail the comparison below.
  auto st = store::sql::Stmt::prepare(*db, store::ids_sql);
  std::vector<std::string> left;
  while (st && st->step().value_or(false)) left.push_back(st->text(0).value_or("?"));
  EXPECT_EQ(left, std::vector<std::string>{"a"});
}

// An I/O error is not damage: the healthy file must not be set aside for an old backup.
TEST_F(Load, IoErrorFailsTheLoadAndMovesNothing) {
  // Two saves leave a backup with v 1. If the failed read were taken for damage, the load would
  // restore that copy and succeed.
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a","v":1}]})")));
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a","v":2}]})")));
  fs::rename(project("a"), base / "a.json");
  // On Linux this file opens normally, but reading from offset 0 fails because nothing is mapped
  // there. That gives a read error without depending on permissions.
  fs::create_symlink("/proc/self/mem", project("a"));
  auto r = store::load(root);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("读取项目文件失败（" + project("a").string() + "）：")) << r.error();
  EXPECT_TRUE(fs::is_symlink(project("a")));
  EXPECT_TRUE(fixture::names(root / "quarantine").empty());
}

TEST_F(Load, LibraryIoErrorFailsTheLoadAndMovesNothing) {
  // No project is saved, so the library is the only file whose reading can fail.
  ASSERT_TRUE(store::dirs(root));
  fs::create_symlink("/proc/self/mem", root / "library.json");
  auto r = store::load(root);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("读取素材库索引失败（")) << r.error();
  EXPECT_TRUE(fs::is_symlink(root / "library.json"));
  EXPECT_TRUE(fixture::names(root / "quarantine").empty());
}

TEST_F(Load, FolderNamedLikeAProjectIsQuarantined) {
  // "dir" is a valid id, so the folder is picked up as an orphan. It cannot be read as a file, yet
  // this counts as damage rather than an I/O error, and the folder is moved away whole.
  fs::create_directories(root / "projects" / "dir.json");
  auto answer = load();
  EXPECT_EQ(answer["projects"], json::array());
  EXPECT_EQ(answer["warnings"].size(), 1u);
  EXPECT_EQ(starting(root / "quarantine", "dir-").size(), 1u);
}

// The index can be rebuilt from the project files, so losing it loses no project and gives no
// warning. With no rows left, "a" is found as an orphan.
TEST_F(Load, GarbageIndexIsReplacedAndProjectsBecomeOrphans) {
  ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a"}]})")));
  write(root / "index.db", std::string(2048, 'x'));
  auto answer = load();
  EXPECT_EQ(ids_of(answer), std::vector<std::string>{"a"});
  EXPECT_EQ(answer["warnings"], json::array());
  EXPECT_EQ(starting(root / "quarantine", "index-").size(), 1u);
}

namespace {

// `depth` brackets open at once, innermost empty.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// What the page sends back to save_db for a loaded document, nested within the channel's limit.
bool fits_the_channel(const json& answer) { return json_read::within_depth(json_write::lossy(json{{"db", answer}})); }

}  // namespace

// Store files are read with the nesting limit: a file one level past it is a damaged file (set
// aside with the usual warnings, never a crash), and whatever loads goes back through the command
// channel and saves again.
TEST_F(Load, NestingLimitOfProjectFiles) {
  struct Case {
    std::size_t depth;  // brackets of the project document itself
    // The limit is exclusive: project_depth itself is refused and one less loads. The 200000 case
    // would exhaust the stack of a parser that recursed without a limit.
    bool loads;
  } cases[] = {{store::project_depth, false}, {200000, false}, {store::project_depth - 1, true}};
  for (const auto& c : cases) {
    // The project object is one level itself, hence the minus one: a depth of 3 gives {"a":[[]]},
    // an object around two arrays.
    const std::string project = R"({"a":)" + nested(c.depth - 1) + R"(,"id":"a","name":"深"})";
    ASSERT_TRUE(store::save(root, doc(R"({"projects":[{"id":"a","name":"深"}]})")));
    // Written directly because a save refuses a document this deep. The save before it supplies
    // the index row.
    write(root / "projects" / "a.json", project_file(project));
    auto answer = load();
    ASSERT_TRUE(answer.is_object()) << c.depth;
    if (c.loads) {
      ASSERT_EQ(answer["projects"].size(), 1u);
      EXPECT_EQ(answer["warnings"], json::array());
      // The answer wraps each project in further levels, so a project at the limit must leave room
      // for them.
      EXPECT_TRUE(fits_the_channel(answer));
      auto again = store::save(root, json{{"projects", answer["projects"]}});
      EXPECT_TRUE(again) << again.error();
      EXPECT_EQ(load()["projects"], answer["projects"]);
    } else {
      // A single save keeps no backup, so the damaged file is set aside and the project dropped.
      EXPECT_EQ(answer["projects"], json::array()) << c.depth;
      EXPECT_EQ(answer["warnings"], doc(R"(["有一个项目文件损坏且没有可用备份，已移到 quarantine/a-*.json"])"))
          << c.depth;
    }
  }
  EXPECT_EQ(starting(root / "quarantine", "a-").size(), 2u);
}

TEST_F(Load, NestingLimitOfTheLibrary) {
  struct Case {
    // Unlike the project case, the enclosing object is not counted here, so nested() gets the
    // depth unchanged.
    std::size_t depth;  // brackets of the assets list
    bool loads;
  } cases[] = {{store::library_depth - 1, true}, {store::library_depth, false}, {200000, false}};
  for (const auto& c : cases) {
    write(root / "library.json", R"({"assets":)" + nested(c.depth) + R"(,"schema":1,"tasks":[]})");
    fixture::next_ms();
    auto answer = load();
    ASSERT_TRUE(answer.is_object()) << c.depth;
    if (c.loads) {
      EXPECT_EQ(answer["warnings"], json::array());
      EXPECT_TRUE(fits_the_channel(answer));
      auto again = store::save(root, json{{"projects", json::array()}, {"assets", answer["assets"]}});
      EXPECT_TRUE(again) << again.error();
    } else {
      EXPECT_EQ(answer["assets"], json::array()) << c.depth;
      EXPECT_EQ(answer["warnings"], doc(R"(["素材库索引损坏，已隔离，素材列表暂时为空"])")) << c.depth;
      EXPECT_FALSE(fs::exists(root / "library.json"));
    }
  }
  EXPECT_EQ(starting(root / "quarantine", "library-").size(), 2u);
}

// The load_db command sends the load's text without ever holding the whole answer as one tree:
// byte for byte the text of the tree that the load answers, in every state a store can be in.
TEST_F(Load, TextIsTheAnswerWrittenOut) {
  using Setup = std::function<void(const fs::path&)>;
  // The setups run on two stores of their own, so paths are built from the root passed in, not
  // from the fixture's.
  auto file = [](const fs::path& r, const std::string& id) { return r / "projects" / (id + ".json"); };
  const std::vector<std::pair<const char*, Setup>> states = {
      {"fresh", [](const fs::path&) {}},
      {"library only", [](const fs::path& r) { ASSERT_TRUE(store::save(r, doc(R"({"projects":[]})"))); }},
      {"projects, orphans, tricky values",
       [&](const fs::path& r) {
         // The values are ones a second writer could easily print differently: escapes, a negative
         // zero, very large and small numbers, and the largest unsigned 64-bit integer.
         ASSERT_TRUE(store::save(
             r,
             doc(R"({"projects":[{"id":"b","name":"乙\n\"\u0001/","k":[1,-0,2.5,1e300,0.001298,18446744073709551615]},)"
                 R"({"id":"a","z":{"y":{},"x":[]}}],"assets":[{"id":"m","t":1.5e-7}],"tasks":[null,true]})")));
         // The "id" inside differs from the file name, so the text must carry the replaced id too.
         write(file(r, "o1"), project_file(R"({"id":"other","v":"孤"})"));
         write(file(r, "o2"), project_file("{}"));
         // Distinct times fix the order of the orphans. With equal times the two folders could
         // list them differently and the texts would not match.
         set_mtime(file(r, "o1"), 2000);
         set_mtime(file(r, "o2"), 1000);
       }},
      {"repairs",
       [&](const fs::path& r) {
         // One store with every project outcome: "a" is restored, "b" is dropped and "c" is
         // healthy.
         ASSERT_TRUE(store::save(r, doc(R"({"projects":[{"id":"a","name":"片"},{"id":"b"},{"id":"c"}]})")));
         write(r / "backups" / "a" / "1000000000001.json", project_file(R"({"name":"片","v":"good"})"));
         write(file(r, "a"), "garbage");
         write(file(r, "b"), "garbage");
         write(r / "library.json", "{not json");
       }},
      {"library members of any kind",
       [](const fs::path& r) { write(r / "library.json", R"({"schema":99,"assets":"x","tasks":{"t":[1]}})"); }},
  };
  for (const auto& [what, setup] : states) {
    // Loading repairs the store, so each call gets its own copy; on a shared one the second call
    // would find the damage already gone and answer without the warnings.
    const fs::path one = base / "one" / what, two = base / "two" / what;
    setup(one);
    setup(two);
    auto tree = store::load(one);
    auto text = store::load_text(two);
    ASSERT_TRUE(tree && text) << what;
    EXPECT_EQ(*text, json_write::lossy(*tree)) << what;
  }
}
