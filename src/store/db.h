// A thin RAII layer over the SQLite C API for the project index: one connection per load or save,
// statements prepared anew each time and bound by position, extended result codes, no PRAGMA.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace store::sql {

// A failed SQLite call: its extended result code and the database's display text.
struct Error {
  int code = 0;
  std::string text;
};

using Param = std::variant<std::string_view, std::int64_t>;

class Db {
 public:
  // Read-write, created if missing, URI names, no per-connection mutex; extended result codes on
  // and a busy timeout of 5000 ms.
  static std::expected<Db, Error> open(const std::filesystem::path& path);
  Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  sqlite3* get() const { return db_; }
  // Runs a script of one or more statements.
  std::expected<void, Error> batch(const char* sql);
  // True when the connection is outside any transaction.
  bool autocommit() const;
  Error error(int code) const;

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  // Prepares `sql` and binds `params` by position (?1, ?2, ...); the count must match.
  static std::expected<Stmt, Error> prepare(Db& db, std::string_view sql, std::initializer_list<Param> params = {});
  Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // One step: true with a row, false when done.
  std::expected<bool, Error> step();
  // Column `col` of the current row as text; nothing when it is NULL or not text.
  std::optional<std::string> text(int col) const;
  bool is_null(int col) const;
  // Finishes the statement now.
  void finish();

 private:
  Stmt(Db* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  Db* db_;
  sqlite3_stmt* st_;
};

// Prepares, binds and steps a statement that changes data once.
std::expected<void, Error> run(Db& db, std::string_view sql, std::initializer_list<Param> params = {});

// True for the result codes that mean the file itself is damaged (not a database, corrupt), the
// only cases in which an index may be set aside and recreated.
bool damaged(int code);

}  // namespace store::sql
