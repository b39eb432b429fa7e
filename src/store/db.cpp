/*
 * Owns SQLite connections and statements and turns failed calls into Error values. A Db comes from
 * Db::open; Stmt::prepare compiles and binds against it, then step walks the rows, while run does
 * all of that for a single step. A Stmt keeps a plain pointer to its Db and reads error texts
 * through it, so the Db must neither move nor die before its statements.
 */
#include "store/db.h"

#include "platform/fileio.h"
#include "store/store.h"

#include <sqlite3.h>

namespace store::sql {

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Db::~Db() {
  if (db_) sqlite3_close_v2(db_);
}

// The text describes the connection's latest failed call, so ask for it before making another call
// on that connection.
Error Db::error(int code) const {
  Error e;
  e.code = code;
  const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
  e.text = (msg && *msg) ? msg : sqlite3_errstr(code);
  return e;
}

std::expected<Db, Error> Db::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // Store paths are absolute, so SQLite never reads one of them as a "file:" URI.
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before the check because SQLite usually hands back a handle even when opening fails,
  // and that handle must be closed too.
  Db db(raw);
  if (rc != SQLITE_OK) {
    Error e;
    e.code = raw ? sqlite3_extended_errcode(raw) : rc;
    e.text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(raw, 1);
  rc = sqlite3_busy_timeout(raw, 5000);
  if (rc != SQLITE_OK) return std::unexpected(db.error(rc));
  return db;
}

std::expected<void, Error> Db::batch(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

bool Db::autocommit() const { return db_ && sqlite3_get_autocommit(db_) != 0; }

std::expected<Stmt, Error> Stmt::prepare(Db& db, std::string_view sql, std::initializer_list<Param> params) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    return std::unexpected(db.error(rc));
  }
  // Blank or comment-only SQL compiles without error but yields no statement.
  if (!st) {
    Error e;
    e.code = SQLITE_MISUSE;
    e.text = "空的 SQL 语句";
    return std::unexpected(e);
  }
  Stmt out(&db, st);
  // SQLite reports the highest parameter number, not the count of uses: upsert_sql repeats ?2 to
  // ?5 yet wants 5 values.
  int want = sqlite3_bind_parameter_count(st);
  if (want != static_cast<int>(params.size())) {
    Error e;
    e.code = SQLITE_RANGE;
    e.text = "参数数量不符：语句需要 " + std::to_string(want) + " 个，给了 " + std::to_string(params.size()) + " 个";
    return std::unexpected(e);
  }
  // Parameters are numbered from 1, columns from 0. SQLITE_TRANSIENT makes SQLite copy each text,
  // so the views need not outlive this call.
  int i = 1;
  for (const Param& p : params) {
    if (auto* s = std::get_if<std::string_view>(&p))
      rc = sqlite3_bind_text(st, i, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    else
      rc = sqlite3_bind_int64(st, i, std::get<std::int64_t>(p));
    if (rc != SQLITE_OK) return std::unexpected(db.error(rc));
    ++i;
  }
  return out;
}

Stmt::~Stmt() { finish(); }

void Stmt::finish() {
  if (st_) sqlite3_finalize(st_);
  st_ = nullptr;
}

std::expected<bool, Error> Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_->error(rc));
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

std::optional<std::string> Stmt::text(int col) const {
  // Checked first because SQLite would convert other types: an integer 7 gives nothing here, not
  // "7".
  if (sqlite3_column_type(st_, col) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  if (!p) return std::string();
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::expected<void, Error> run(Db& db, std::string_view sql, std::initializer_list<Param> params) {
  auto st = Stmt::prepare(db, sql, params);
  if (!st) return std::unexpected(st.error());
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  return {};
}

bool damaged(int code) {
  // The low byte of an extended code is its primary code: SQLITE_CORRUPT_INDEX, 779, is 3 * 256 +
  // 11, and 11 is SQLITE_CORRUPT.
  int primary = code & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

}  // namespace store::sql
