// The project index: schema, statements, and when a damaged index is set aside.
#include "store/index.h"
#include "fixture.h"

#include <sqlite3.h>

#include <chrono>

using fixture::read;
using fixture::write;
namespace fs = std::filesystem;

struct Index : fixture::Temp {};

namespace {
std::vector<std::string> quarantined(const fs::path& root, const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& n : fixture::names(root / "quarantine"))
    if (n.starts_with(prefix)) out.push_back(n);
  return out;
}
}  // namespace

TEST_F(Index, CreatesExactlyTheSchema) {
  ASSERT_TRUE(store::dirs(root));
  auto db = store::open(root);
  ASSERT_TRUE(db) << db.error();
  auto st = store::sql::Stmt::prepare(*db, "SELECT type, name, sql FROM sqlite_master");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->text(0).value_or(""), "table");
  EXPECT_EQ(st->text(1).value_or(""), "projects");
  // SQLite keeps the statement without its "IF NOT EXISTS".
  EXPECT_EQ(st->text(2).value_or(""),
            "CREATE TABLE projects(\n               id TEXT PRIMARY KEY, pos INTEGER NOT NULL, name TEXT, "
            "updated INTEGER, hash TEXT)");
  // The primary key's automatic index is SQLite's own; nothing else is created.
  while (st->step().value_or(false)) EXPECT_EQ(st->text(0).value_or(""), "index");
}

TEST_F(Index, ExistingIndexOpensUnchanged) {
  ASSERT_TRUE(store::dirs(root));
  {
    auto db = store::open(root);
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::sql::run(*db, store::upsert_sql, {"a", std::int64_t{0}, "n", std::int64_t{5}, "h"}));
  }
  auto db = store::open(root);
  ASSERT_TRUE(db);
  auto st = store::sql::Stmt::prepare(*db, store::ordered_ids_sql);
  ASSERT_TRUE(st && st->step().value_or(false));
  EXPECT_EQ(st->text(0).value_or(""), "a");
  EXPECT_TRUE(quarantined(root, "index-").empty());
}

TEST_F(Index, GarbageIndexIsQuarantinedAndRecreated) {
  ASSERT_TRUE(store::dirs(root));
  write(root / "index.db", std::string(4096, 'g'));
  auto db = store::open(root);
  ASSERT_TRUE(db) << db.error();
  auto moved = quarantined(root, "index-");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(moved[0].ends_with(".db"));
  EXPECT_EQ(read(root / "quarantine" / moved[0]), std::string(4096, 'g'));
  auto st = store::sql::Stmt::prepare(*db, store::ordered_ids_sql);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->step().value_or(true));
}

// With nowhere to move the damaged file, the second attempt meets it again and answers its error.
TEST_F(Index, FailedQuarantineAnswersTheSecondError) {
  fs::create_directories(root);
  write(root / "index.db", std::string(4096, 'g'));
  auto db = store::open(root);
  ASSERT_FALSE(db);
  EXPECT_FALSE(db.error().empty());
  EXPECT_EQ(read(root / "index.db"), std::string(4096, 'g'));
}

// An index that cannot be opened for any other reason stays where it is.
TEST_F(Index, OtherFailuresLeaveTheIndexInPlace) {
  ASSERT_TRUE(store::dirs(root));
  fs::create_directories(root / "index.db" / "x");
  auto db = store::open(root);
  ASSERT_FALSE(db);
  EXPECT_FALSE(db.error().empty());
  EXPECT_TRUE(fs::is_directory(root / "index.db" / "x"));
  EXPECT_TRUE(quarantined(root, "index-").empty());
}

// A database that another connection holds locked is busy, not damaged: after the busy timeout
// the open answers SQLite's text and the index stays where it is, rows and all.
TEST_F(Index, BusyIndexIsNeverQuarantined) {
  ASSERT_TRUE(store::dirs(root));
  {
    auto db = store::open(root);
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::sql::run(*db, store::upsert_sql, {"a", std::int64_t{0}, "", std::int64_t{1}, "h"}));
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((root / "index.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto start = std::chrono::steady_clock::now();
  auto db = store::open(root);
  auto waited = std::chrono::steady_clock::now() - start;
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_TRUE(quarantined(root, "index-").empty());
  auto again = store::open(root);
  ASSERT_TRUE(again);
  auto st = store::sql::Stmt::prepare(*again, store::ids_sql);
  ASSERT_TRUE(st && st->step().value_or(false));
  EXPECT_EQ(st->text(0).value_or(""), "a");
}

// SQLite is opened with URI names on; a store folder given relative to the working folder and
// named like a URI must still be the folder it names.
TEST_F(Index, UriLikeFolderNameIsAPlainPath) {
  struct Back {
    fs::path was = fs::current_path();
    ~Back() { fs::current_path(was); }
  } back;
  fs::current_path(base);
  const fs::path rel = "file:st?mode=ro";
  ASSERT_TRUE(store::dirs(rel));
  auto db = store::open(rel);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(store::sql::run(*db, store::upsert_sql, {"a", std::int64_t{0}, "", std::int64_t{1}, "h"}));
  EXPECT_TRUE(fs::is_regular_file(base / "file:st?mode=ro" / "index.db"));
  EXPECT_FALSE(fs::exists(base / "st"));
}

TEST(IndexCodes, OnlyDamageCountsAsDamage) {
  for (int code : {SQLITE_NOTADB, SQLITE_CORRUPT, SQLITE_CORRUPT_VTAB, SQLITE_CORRUPT_SEQUENCE})
    EXPECT_TRUE(store::sql::damaged(code)) << code;
  for (int code : {SQLITE_BUSY, SQLITE_BUSY_SNAPSHOT, SQLITE_LOCKED, SQLITE_NOMEM, SQLITE_FULL, SQLITE_CANTOPEN,
                   SQLITE_IOERR_READ, SQLITE_READONLY, SQLITE_PERM})
    EXPECT_FALSE(store::sql::damaged(code)) << code;
}

TEST_F(Index, UpsertKeepsUpdatedWhileTheDigestHolds) {
  ASSERT_TRUE(store::dirs(root));
  auto db = store::open(root);
  ASSERT_TRUE(db);
  using P = std::int64_t;
  ASSERT_TRUE(store::sql::run(*db, store::upsert_sql, {"a", P{0}, "one", P{100}, "h1"}));
  ASSERT_TRUE(store::sql::run(*db, store::upsert_sql, {"a", P{3}, "two", P{200}, "h1"}));
  auto row = [&](std::string_view sql) {
    auto s = store::sql::Stmt::prepare(*db, sql);
    EXPECT_TRUE(s && s->step().value_or(false));
    return s->text(0).value_or("<null>");
  };
  EXPECT_EQ(row("SELECT CAST(pos AS TEXT) || '|' || name || '|' || CAST(updated AS TEXT) FROM projects"), "3|two|100");
  ASSERT_TRUE(store::sql::run(*db, store::upsert_sql, {"a", P{1}, "two", P{300}, "h2"}));
  EXPECT_EQ(row("SELECT CAST(updated AS TEXT) || '|' || hash FROM projects"), "300|h2");
  ASSERT_TRUE(store::sql::run(*db, "UPDATE projects SET hash=NULL"));
  ASSERT_TRUE(store::sql::run(*db, store::upsert_sql, {"a", P{1}, "two", P{400}, "h2"}));
  EXPECT_EQ(row("SELECT CAST(updated AS TEXT) FROM projects"), "400");
}

TEST_F(Index, ParameterCountMustMatch) {
  ASSERT_TRUE(store::dirs(root));
  auto db = store::open(root);
  ASSERT_TRUE(db);
  auto r = store::sql::run(*db, store::delete_sql, {"a", std::int64_t{1}});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_FALSE(store::sql::run(*db, store::delete_sql));
  EXPECT_TRUE(store::sql::run(*db, store::delete_sql, {"a"}));
  EXPECT_FALSE(store::sql::run(*db, ""));
}
