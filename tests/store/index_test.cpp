// The project index: schema, statements, and when a damaged index is set aside.
#include "fixture.h"
#include "store/index.h"

#include <sqlite3.h>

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
}
