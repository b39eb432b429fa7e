/*
 * Opens the index database under a store folder and makes sure its table exists, starting over
 * once with a new file if the old one is damaged.
 */
#include "store/index.h"

#include "platform/fileio.h"
#include "store/store.h"

namespace store {

namespace {

std::expected<sql::Db, sql::Error> attempt(const std::filesystem::path& path) {
  auto db = sql::Db::open(path);
  if (!db) return std::unexpected(db.error());
  // SQLite may not read the file until a first statement runs, so damage often shows up here, not
  // in Db::open.
  if (auto r = db->batch(schema_sql); !r) return std::unexpected(r.error());
  return db;
}

}  // namespace

std::expected<sql::Db, std::string> open(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::absolute(root, ec);
  if (ec) base = root;
  const auto path = base / "index.db";
  auto first = attempt(path);
  if (first) return std::move(*first);
  if (!sql::damaged(first.error().code)) return std::unexpected(first.error().text);
  // The connection of the first attempt is closed by now (it died with `first`'s error path).
  auto moved = base / "quarantine" / ("index-" + std::to_string(now_ms()) + ".db");
  (void)fileio::rename(path, moved);
  // If the move failed, this meets the same damaged file and its error is returned; there is no
  // third attempt.
  auto second = attempt(path);
  if (!second) return std::unexpected(second.error().text);
  return std::move(*second);
}

}  // namespace store
