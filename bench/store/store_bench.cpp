// How a save that changes one project of a 1000-project store compares with what SQLite alone
// needs for the same index statements, and with writing one project file; and the same for a load.
//
//   build/bench/store/store_bench [--benchmark_min_time=0.5]
//
// A save of an unchanged project costs a digest, one SELECT and one upsert inside the one
// transaction, so the whole save should come to about the SQLite figure plus one project write.
#include "commands/commands.h"
#include "platform/fileio.h"
#include "platform/json_read.h"
#include "platform/json_write.h"
#include "platform/runtime.h"
#include "shell/paths.h"
#include "shell/router.h"
#include "store/index.h"
#include "store/lock.h"
#include "store/store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>

namespace fs = std::filesystem;
using store::json;

namespace {

constexpr int kProjects = 1000;

json project(int i, int rev) {
  json clips = json::array();
  for (int c = 0; c < 8; ++c)
    clips.push_back({{"id", "m-" + std::to_string(i) + "-" + std::to_string(c)},
                     {"in", c * 1.5},
                     {"out", c * 1.5 + 3.25},
                     {"caption", "第" + std::to_string(c) + "段字幕"}});
  return {{"id", "p-" + std::to_string(i)}, {"name", "项目 " + std::to_string(i)}, {"rev", rev}, {"clips", clips}};
}

json document(int changed_rev) {
  json projects = json::array();
  for (int i = 0; i < kProjects; ++i) projects.push_back(project(i, i == 500 ? changed_rev : 0));
  return {{"projects", projects}, {"assets", json::array()}, {"tasks", json::array()}};
}

// One store folder for the whole run, under a temporary application data folder.
struct Fixture {
  fs::path base;
  fs::path root;
  shell::App app;
  rt::Runtime runtime{2};
  std::unique_ptr<shell::CommandRouter> router;

  Fixture() {
    std::string templ = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
    base = ::mkdtemp(templ.data());
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
    app.dirs = shell::platform_dirs();
    app.manage(std::make_shared<store::Lock>());
    root = *shell::store_root(app);
    router = shell::make_router(app, runtime, [](shell::Registry& r) { commands::install_project(r); });
    if (!store::save(root, document(0))) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  shell::Response call(const std::string& name, const std::string& body) {
    shell::Request r;
    r.name = name;
    r.content_type = "application/json";
    r.body.assign(body.begin(), body.end());
    std::promise<shell::Response> p;
    auto f = p.get_future();
    router->handle(std::move(r), [&p](shell::Response resp) { p.set_value(std::move(resp)); });
    return f.get();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SaveDbOneChanged(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::string> bodies;
  for (int rev = 1; rev <= 2; ++rev) bodies.push_back(json{{"db", document(rev)}}.dump());
  std::size_t n = 0;
  for (auto _ : state) {
    auto resp = f.call("save_db", bodies[n++ % 2]);
    if (resp.status != 200) state.SkipWithError("save_db failed");
  }
}
BENCHMARK(BM_SaveDbOneChanged)->Unit(benchmark::kMillisecond);

// What the router adds to a save before the store sees the document: reading the body's text.
void BM_ParseSaveBody(benchmark::State& state) {
  const std::string body = json{{"db", document(1)}}.dump();
  for (auto _ : state) benchmark::DoNotOptimize(json_read::parse(body));
}
BENCHMARK(BM_ParseSaveBody)->Unit(benchmark::kMillisecond);

void BM_StoreSaveOneChanged(benchmark::State& state) {
  auto& f = fixture();
  const json docs[2] = {document(1), document(2)};
  std::size_t n = 0;
  for (auto _ : state)
    if (!store::save(f.root, docs[n++ % 2])) state.SkipWithError("save failed");
}
BENCHMARK(BM_StoreSaveOneChanged)->Unit(benchmark::kMillisecond);

void BM_StoreSaveNoneChanged(benchmark::State& state) {
  auto& f = fixture();
  const json doc = document(7);
  (void)store::save(f.root, doc);
  for (auto _ : state)
    if (!store::save(f.root, doc)) state.SkipWithError("save failed");
}
BENCHMARK(BM_StoreSaveNoneChanged)->Unit(benchmark::kMillisecond);

// The same index statements as a save, with nothing else: open, schema, BEGIN, per project a
// SELECT and an upsert (each prepared anew), the id listing, COMMIT.
void BM_SqliteSameStatements(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::string> ids, names, hashes;
  for (int i = 0; i < kProjects; ++i) {
    ids.push_back("p-" + std::to_string(i));
    names.push_back("项目 " + std::to_string(i));
    hashes.push_back(store::digest(ids.back()));
  }
  const fs::path other = f.base / "sqlite-only";
  fs::create_directories(other / "quarantine");
  std::int64_t tick = 0;
  for (auto _ : state) {
    auto db = store::open(other);
    if (!db) return state.SkipWithError("open failed");
    (void)store::sql::run(*db, store::begin_sql);
    ++tick;
    for (int i = 0; i < kProjects; ++i) {
      auto st = store::sql::Stmt::prepare(*db, store::hash_sql, {std::string_view(ids[i])});
      if (st) (void)st->step();
      std::string_view hash = (i == 500 && tick % 2) ? std::string_view("changed") : std::string_view(hashes[i]);
      (void)store::sql::run(*db, store::upsert_sql,
                            {std::string_view(ids[i]), std::int64_t{i}, std::string_view(names[i]), tick, hash});
    }
    if (auto st = store::sql::Stmt::prepare(*db, store::ids_sql))
      while (st->step().value_or(false)) benchmark::DoNotOptimize(st->text(0));
    (void)store::sql::run(*db, store::commit_sql);
  }
}
BENCHMARK(BM_SqliteSameStatements)->Unit(benchmark::kMillisecond);

// The CPU part of every save, changed or not: each project's file bytes and their digest.
void BM_BodiesAndDigests(benchmark::State& state) {
  const json doc = document(1);
  for (auto _ : state)
    for (const json& p : doc["projects"]) benchmark::DoNotOptimize(store::digest(*store::project_bytes(p)));
}
BENCHMARK(BM_BodiesAndDigests)->Unit(benchmark::kMillisecond);

// What one changed project costs on disk: its backup copy and its atomic write.
void BM_OneProjectWrite(benchmark::State& state) {
  auto& f = fixture();
  const std::string body = *store::project_bytes(project(500, 3));
  const fs::path dir = f.base / "one";
  fs::create_directories(dir / "backups");
  const fs::path file = dir / "projects" / "p-500.json";
  fs::create_directories(file.parent_path());
  (void)store::write_atomic(file, body);
  for (auto _ : state) {
    if (!store::backup(dir, "p-500", file, "")) state.SkipWithError("backup failed");
    if (!store::write_atomic(file, body)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_OneProjectWrite)->Unit(benchmark::kMillisecond);

void BM_LoadDb(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto resp = f.call("load_db", "{}");
    if (resp.status != 200) state.SkipWithError("load_db failed");
    benchmark::DoNotOptimize(resp.body.size());
  }
}
BENCHMARK(BM_LoadDb)->Unit(benchmark::kMillisecond);

void BM_StoreLoad(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = store::load(f.root);
    if (!r) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);

void BM_SqliteLoadStatements(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto db = store::open(f.root);
    if (!db) return state.SkipWithError("open failed");
    auto st = store::sql::Stmt::prepare(*db, store::ordered_ids_sql);
    while (st && st->step().value_or(false)) benchmark::DoNotOptimize(st->text(0));
  }
}
BENCHMARK(BM_SqliteLoadStatements)->Unit(benchmark::kMillisecond);

// The floor of every load: the one SELECT above plus reading and parsing every project file and the
// library (no repair, no answer).
void BM_ReadAndParseFiles(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    for (int i = 0; i < kProjects; ++i) {
      auto bytes = fileio::read_all(f.root / "projects" / ("p-" + std::to_string(i) + ".json"));
      if (!bytes) return state.SkipWithError("read failed");
      benchmark::DoNotOptimize(json::parse(*bytes));
    }
    auto lib = fileio::read_all(f.root / "library.json");
    if (lib) benchmark::DoNotOptimize(json::parse(*lib));
  }
}
BENCHMARK(BM_ReadAndParseFiles)->Unit(benchmark::kMillisecond);

// The load answer's writer against the JSON library's own dump of the same document.
void BM_AnswerWriter(benchmark::State& state) {
  const json doc = document(1);
  for (auto _ : state) benchmark::DoNotOptimize(json_write::lossy(doc));
}
BENCHMARK(BM_AnswerWriter)->Unit(benchmark::kMillisecond);

void BM_LibraryDump(benchmark::State& state) {
  const json doc = document(1);
  for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
}
BENCHMARK(BM_LibraryDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
