// The project index index.db: its schema, the statements run against it, and `store::open`.
#pragma once

#include "store/db.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace store {

inline constexpr const char* schema_sql =
    "CREATE TABLE IF NOT EXISTS projects(\n"
    "               id TEXT PRIMARY KEY, pos INTEGER NOT NULL, name TEXT, updated INTEGER, hash TEXT)";

inline constexpr std::string_view begin_sql = "BEGIN DEFERRED";
inline constexpr std::string_view hash_sql = "SELECT hash FROM projects WHERE id=?1";
inline constexpr std::string_view upsert_sql =
    "INSERT INTO projects(id,pos,name,updated,hash) VALUES(?1,?2,?3,?4,?5)\n"
    "             ON CONFLICT(id) DO UPDATE SET pos=?2, name=?3,\n"
    "               updated=CASE WHEN hash=?5 THEN updated ELSE ?4 END, hash=?5";
inline constexpr std::string_view ids_sql = "SELECT id FROM projects";
inline constexpr std::string_view delete_sql = "DELETE FROM projects WHERE id=?1";
inline constexpr std::string_view commit_sql = "COMMIT";
inline constexpr std::string_view rollback_sql = "ROLLBACK";
inline constexpr std::string_view ordered_ids_sql = "SELECT id FROM projects ORDER BY pos";

// Opens root/index.db and runs the schema. An index that SQLite reports as not a database or
// corrupt is moved to quarantine/index-MS.db and a new one is created; any other failure (busy,
// locked, out of memory or disk, cannot open) answers the database's text and leaves the file
// where it is, since moving a live index would lose the project order.
std::expected<sql::Db, std::string> open(const std::filesystem::path& root);

}  // namespace store
