// The project and media commands through the router, as the page calls them.
#include "commands/commands.h"
#include "../store/fixture.h"
#include "platform/runtime.h"
#include "shell/paths.h"
#include "shell/router.h"
#include "store/lock.h"
#include "support/router_call.h"

#include <sys/stat.h>

#include <condition_variable>
#include <future>

using fixture::read;
using fixture::write;
using shell::json;
namespace fs = std::filesystem;

namespace {

struct Answer {
  int status;
  std::string type;
  std::string body;
  json value() const { return json::parse(body); }
};

}  // namespace

// Each test gets its own temporary tree, app, runtime and router. The lock is shared between the
// fixture and the app, so a test can hold or poison the very lock that the store commands wait on.
struct Commands : fixture::Temp {
  shell::App app;
  std::unique_ptr<rt::Runtime> runtime;
  std::unique_ptr<shell::CommandRouter> router;
  std::shared_ptr<store::Lock> lock = std::make_shared<store::Lock>();

  void SetUp() override {
    Temp::SetUp();
    app.dirs = shell::platform_dirs();
    app.manage(lock);
    runtime = std::make_unique<rt::Runtime>(2);
    router = shell::make_router(app, *runtime, [](shell::Registry& r) {
      commands::install_project(r);
      commands::install_media(r);
    });
    ASSERT_TRUE(router->refused().empty());
  }
  void TearDown() override {
    // The router was built on a reference to the runtime, so it goes first, and both are gone
    // before the base class tears down.
    router.reset();
    runtime.reset();
    Temp::TearDown();
  }

  // A call that gets no answer comes back as status 0 with the error text as its body. Tests that
  // check the status then fail with the reason in view, for example "<status 0: ...>" from
  // error_of.
  Answer send(shell::Request r) {
    auto a = support::send(*router, std::move(r), std::chrono::seconds(10));
    if (!a.error.empty()) return {0, "", a.error};
    return {a.status, a.content_type, a.text};
  }
  Answer call(std::string name, const json& args) {
    shell::Request r;
    r.name = std::move(name);
    r.content_type = "application/json";
    auto text = args.dump();
    r.body.assign(text.begin(), text.end());
    return send(std::move(r));
  }
  // The body travels as bare bytes, so everything else a command needs, such as x-id or
  // x-extension, has to go in the headers.
  Answer raw(std::string name, std::string_view body, std::map<std::string, std::string> headers) {
    shell::Request r;
    r.name = std::move(name);
    r.content_type = "application/octet-stream";
    r.body.assign(body.begin(), body.end());
    r.headers = std::move(headers);
    return send(std::move(r));
  }
  // The staging folder is a sibling of the store root, while the library is root / "media". Both
  // end in "media", so take care which one a path is built from.
  fs::path staging() const { return root.parent_path() / "media"; }
  fs::path downloads() const { return base / "Downloads"; }
};

// The error answer of a call: status 400 and the text as a JSON string.
static std::string error_of(const Answer& a) {
  // Any other status yields a marker that matches no expected text, so the comparison fails and
  // prints what really came back.
  if (a.status != 400) return "<status " + std::to_string(a.status) + ": " + a.body + ">";
  return a.value().get<std::string>();
}

TEST_F(Commands, SaveThenLoadAnswersTheDocumentWithWarnings) {
  // Before anything has been saved, loading answers null and not an empty document.
  EXPECT_EQ(call("load_db", json::object()).body, "null");
  auto saved = call("save_db", {{"db", json::parse(R"({"projects":[{"id":"p1","name":"片","x":2.0}],"assets":[1]})")}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, "null");
  // This compares text, so it pins the key order, the unescaped character and the 2.0. The
  // comparison of parsed values below would not notice 2.0 turning into 2, since the JSON library
  // treats the two as equal.
  EXPECT_EQ(read(root / "projects" / "p1.json"), R"({"project":{"id":"p1","name":"片","x":2.0},"schema":1})");
  auto loaded = call("load_db", json::object());
  ASSERT_EQ(loaded.status, 200);
  EXPECT_EQ(loaded.value(),
            json::parse(R"({"assets":[1],"projects":[{"id":"p1","name":"片","x":2.0}],"tasks":null,"warnings":[]})"));
}

TEST_F(Commands, SaveErrors) {
  // Only the name of the missing argument is pinned here, not the wording around it.
  EXPECT_NE(error_of(call("save_db", json::object())).find("db"), std::string::npos);
  EXPECT_EQ(error_of(call("save_db", {{"db", {{"projects", 1}}}})), "缺少 projects");
  // The nested braces build an array of two objects, both with id "a". One pair of braces fewer
  // around an entry would turn it into a plain array of two strings.
  EXPECT_EQ(error_of(call("save_db", {{"db", {{"projects", {{{"id", "a"}}, {{"id", "a"}}}}}}})), "项目 id 重复：a");
}

TEST_F(Commands, PoisonedLockRefusesLoadAndSave) {
  // The guard is destroyed by stack unwinding and not by a normal end of scope, and that is what
  // poisons the lock for later callers.
  try {
    auto held = lock->acquire();
    throw std::runtime_error("a holder failed inside");
  } catch (const std::runtime_error&) {}
  EXPECT_EQ(error_of(call("load_db", json::object())), "poisoned lock: another task failed inside");
  EXPECT_EQ(error_of(call("save_db", {{"db", {{"projects", json::array()}}}})),
            "poisoned lock: another task failed inside");
  // The refusal comes before the store touches the disk: not even the root folder has been made.
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(Commands, LoadWaitsForARunningSave) {
  auto held = lock->acquire();
  ASSERT_TRUE(held);
  // A promise cannot be copied, so the callback shares it by pointer. That also keeps it alive if
  // an assertion leaves the test before the answer arrives.
  auto promise = std::make_shared<std::promise<shell::Response>>();
  auto future = promise->get_future();
  shell::Request r;
  r.name = "load_db";
  r.content_type = "application/json";
  r.body = {'{', '}'};
  // The router accepts the request at once although the answer is still pending, so this thread
  // stays free to release the lock later.
  ASSERT_TRUE(router->handle(std::move(r), [promise](shell::Response resp) { promise->set_value(std::move(resp)); }));
  // No answer within 50 ms shows that the load is waiting for the lock. The block that follows
  // moves the guard into a scope that ends immediately, which releases it.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  { auto released = std::move(*held); }
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get().status, 200);
}

TEST_F(Commands, RawBodyCommandsRefuseJson) {
  // These calls carry no x-id or x-extension either, yet the error is about the body type, so that
  // check comes before the headers are judged.
  for (const char* name : {"put_media", "stage_media", "export_file"})
    EXPECT_EQ(error_of(call(name, json::object())), "需要二进制数据") << name;
}

TEST_F(Commands, PutMediaHeaderTable) {
  // The second row fixes the order of the checks: with neither an id nor a body, the answer is the
  // empty-body error, so the body is looked at before the id.
  struct Case {
    std::optional<std::string> header;
    std::string body;
    std::string error;  // "" for success
  } cases[] = {
      {std::nullopt, "x", "素材编号无效"},
      {std::nullopt, "", "素材内容为空"},
      {"", "x", "素材编号无效"},
      {"a\tb", "x", "素材编号无效"},
      {"caf\xC3\xA9", "x", "素材编号无效"},
      {"a b", "x", "素材编号无效"},
      {"clip-1", "", "素材内容为空"},
      {"clip-1", "bytes", ""},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> h;
    // No header at all and an empty header are different requests, and the table covers both.
    if (c.header) h["x-id"] = *c.header;
    auto a = raw("put_media", c.body, h);
    if (c.error.empty()) {
      ASSERT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(a.value(), (root / "media" / "clip-1").string());
      EXPECT_EQ(read(root / "media" / "clip-1"), "bytes");
    } else {
      EXPECT_EQ(error_of(a), c.error) << c.header.value_or("<none>");
    }
  }
}

TEST_F(Commands, StageMediaIdsAndEmptyBodies) {
  // Eighty characters is the longest id accepted; the loop below adds one more and expects a
  // refusal.
  const std::string id80(80, 'k');
  auto a = raw("stage_media", "frame", {{"x-id", id80}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.value(), (staging() / id80).string());
  EXPECT_EQ(read(staging() / id80), "frame");
  // The bytes may pass through a ".part" name on the way, but none may remain once the call has
  // answered.
  EXPECT_FALSE(fs::exists(staging() / (id80 + ".part")));
  for (std::string bad : {id80 + "k", std::string("a.b"), std::string()})
    EXPECT_EQ(error_of(raw("stage_media", "x", {{"x-id", bad}})), "素材编号无效") << bad;
  EXPECT_EQ(error_of(raw("stage_media", "x", {})), "素材编号无效");
  // Unlike put_media, staging accepts an empty body and leaves a file of zero bytes.
  ASSERT_EQ(raw("stage_media", "", {{"x-id", "empty"}}).status, 200);
  EXPECT_EQ(fs::file_size(staging() / "empty"), 0u);
}

TEST_F(Commands, ExportFileExtensionTable) {
  // The extension must match exactly: no trimming, no change of case, no leading dot. The last two
  // rows show that it is checked before the body, the reverse of put_media: "mov" with no body is
  // an unsupported format, and only "mp4" with no body is an empty export.
  struct Case {
    std::optional<std::string> ext;
    std::string body;
    std::string error;
  } cases[] = {
      {std::nullopt, "x", "不支持该格式"}, {"", "x", "不支持该格式"},      {"MP4", "x", "不支持该格式"},
      {"mp4 ", "x", "不支持该格式"},       {"mp4\t", "x", "不支持该格式"}, {"\tmp4", "x", "不支持该格式"},
      {"mp\xC3\xB6", "x", "不支持该格式"}, {".mp4", "x", "不支持该格式"},  {"mov", "", "不支持该格式"},
      {"mp4", "", "导出内容为空"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> h;
    if (c.ext) h["x-extension"] = *c.ext;
    EXPECT_EQ(error_of(raw("export_file", c.body, h)), c.error) << c.ext.value_or("<none>");
  }
  // A refused export must not create the Downloads folder as a side effect.
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(Commands, ExportFileWritesANewFileInDownloads) {
  fs::create_directories(downloads());
  for (const char* ext : {"mp4", "csv", "srt", "png", "webm"}) {
    auto a = raw("export_file", std::string("data-") + ext, {{"x-extension", ext}});
    ASSERT_EQ(a.status, 200) << a.body;
    fs::path p = a.value().get<std::string>();
    EXPECT_EQ(p.parent_path(), downloads());
    EXPECT_TRUE(p.filename().string().starts_with("Orvane-")) << p;
    EXPECT_EQ(p.extension().string(), std::string(".") + ext);
    EXPECT_EQ(read(p), std::string("data-") + ext);
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The umask can only be read by setting it, so it is set to 0 and put straight back. With a
    // umask of 022 the export must have mode 0644, like any ordinarily created file, and not a
    // private 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

TEST_F(Commands, ExportFileNeverOverwrites) {
  fs::create_directories(downloads());
  // Export names carry a millisecond time, so the test occupies the names from now to now + 1999.
  // An export started in that window must step past all of them.
  auto now = store::now_ms();
  for (std::uint64_t ms = now; ms < now + 2000; ++ms)
    write(downloads() / ("Orvane-" + std::to_string(ms) + ".srt"), "earlier");
  auto a = raw("export_file", "new", {{"x-extension", "srt"}});
  ASSERT_EQ(a.status, 200) << a.body;
  // The first free millisecond after the taken ones; every earlier file is as it was.
  fs::path p = a.value().get<std::string>();
  auto ms = std::stoull(p.stem().string().substr(std::string("Orvane-").size()));
  // At least, not exactly: writing 2000 files takes time, and the clock may already have left the
  // occupied range.
  EXPECT_GE(ms, now + 2000) << p;
  EXPECT_EQ(read(p), "new");
  for (std::uint64_t m = now; m < now + 2000; ++m)
    ASSERT_EQ(read(downloads() / ("Orvane-" + std::to_string(m) + ".srt")), "earlier") << m;
}

// A disk that fills up half-way: the answer is the system's text and no half-written file is left
// in Downloads looking like a finished export.
TEST_F(Commands, ExportFileFailingHalfWayLeavesNothing) {
  fs::create_directories(downloads());
  fixture::Tmpfs tmpfs(downloads(), "64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // One MiB cannot fit in the 64 KiB file system, so the write fails after it has begun.
  EXPECT_EQ(error_of(raw("export_file", std::string(1 << 20, 'v'), {{"x-extension", "webm"}})),
            fileio::os_text(ENOSPC));
  EXPECT_EQ(fixture::names(downloads()), std::vector<std::string>{});
  // A small export succeeds afterwards, so the failed one gave its space back.
  EXPECT_EQ(raw("export_file", "small", {{"x-extension", "csv"}}).status, 200);
}

TEST_F(Commands, MediaPathStatusAndRead) {
  ASSERT_EQ(raw("stage_media", "staged bytes", {{"x-id", "s1"}}).status, 200);
  auto path = call("media_path", {{"id", "s1"}});
  ASSERT_EQ(path.status, 200) << path.body;
  // Asking for the path of a staged item moves it into the library: the answer names the library
  // file, and the staged one is gone.
  EXPECT_EQ(path.value(), (root / "media" / "s1").string());
  EXPECT_FALSE(fs::exists(staging() / "s1"));
  // An unknown id is a null answer here, while read_media below reports it as an error.
  EXPECT_EQ(call("media_path", {{"id", "nothing"}}).body, "null");
  EXPECT_EQ(error_of(call("media_path", {{"id", "a/b"}})), "素材编号无效");
  EXPECT_NE(error_of(call("media_path", {{"id", 5}})).find("id"), std::string::npos);

  // The result keeps the order and the repeats of the request. Malformed and unknown ids are
  // dropped without an error.
  EXPECT_EQ(call("media_status", {{"ids", {"s1", "x/y", "s1", "gone"}}}).value(), json::parse(R"(["s1","s1"])"));

  auto bytes = call("read_media", {{"id", "s1"}});
  ASSERT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.type, "application/octet-stream");
  EXPECT_EQ(bytes.body, "staged bytes");
  EXPECT_EQ(error_of(call("read_media", {{"id", "gone"}})), "素材缺失");
  EXPECT_EQ(error_of(call("read_media", {{"id", ""}})), "素材编号无效");
}

// A link planted in the library or the staging folder that leads out of them is refused as an
// export refuses it; a link to another library file still counts.
TEST_F(Commands, MediaLookupsRefuseLinksThatLeaveTheMediaFolders) {
  write(base / "secret", "not media");
  fs::create_directories(root / "media");
  fs::create_directories(staging());
  write(root / "media" / "real", "library bytes");
  fs::create_symlink(base / "secret", root / "media" / "out");
  fs::create_symlink(base / "secret", staging() / "staged-out");
  fs::create_symlink(root / "media" / "real", root / "media" / "alias");
  const std::string refused = "只能使用媒体库或暂存文件夹中的素材文件：";
  for (const char* id : {"out", "staged-out"}) {
    SCOPED_TRACE(id);
    auto path = call("media_path", {{"id", id}});
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the message is left open.
    EXPECT_EQ(error_of(path).rfind(refused, 0), 0u) << path.body;
    auto bytes = call("read_media", {{"id", id}});
    EXPECT_EQ(error_of(bytes).rfind(refused, 0), 0u) << bytes.body;
    EXPECT_EQ(bytes.body.find("not media"), std::string::npos);
  }
  // The status query leaves out links that lead outside, where the two calls above answer with an
  // error.
  EXPECT_EQ(call("media_status", {{"ids", {"out", "real", "staged-out", "alias"}}}).value(),
            json::parse(R"(["real","alias"])"));
  // The answer is the path of the link itself, not of the file it points to.
  EXPECT_EQ(call("media_path", {{"id", "alias"}}).value(), (root / "media" / "alias").string());
  EXPECT_EQ(call("read_media", {{"id", "alias"}}).body, "library bytes");
}

TEST_F(Commands, ExportFileCreatesAMissingDownloadsFolder) {
  ASSERT_FALSE(fs::exists(downloads()));
  auto a = raw("export_file", "cues", {{"x-extension", "srt"}});
  ASSERT_EQ(a.status, 200) << a.body;
  fs::path p = a.value().get<std::string>();
  EXPECT_EQ(p.parent_path(), downloads());
  EXPECT_EQ(read(p), "cues");
}

TEST_F(Commands, PathErrorsComeFromTheShell) {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // The expected text is taken from the shell under the same environment, so the test holds
  // whatever the wording is.
  auto expected = shell::store_root(app);
  ASSERT_FALSE(expected);
  EXPECT_EQ(error_of(call("load_db", json::object())), expected.error());
  // Even an empty id list needs the store root, so the path error still comes through.
  EXPECT_EQ(error_of(call("media_status", {{"ids", json::array()}})), expected.error());
}
