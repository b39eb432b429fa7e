// Starts the real orvane-testhost over a temp data folder and drives it over HTTP.
#include "shell/router.h"

#include "support/http_client.h"
#include "support/testhost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using testing_http::Options;
using testing_http::request;

namespace {

// The host under `root`: its own home, data and Downloads folders, and the test-only emit route.
class TestHost : public support::TestHostProcess {
 public:
  explicit TestHost(const fs::path& root) : TestHostProcess((point_at(root), ORVANE_TESTHOST)) {}

 private:
  static void point_at(const fs::path& root) {
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DOWNLOAD_DIR", (root / "downloads").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("ORVANE_TESTHOST_ECHO", "1", 1);
  }
};

struct TestHostTest : ::testing::Test {
  static inline fs::path root;
  static inline std::unique_ptr<TestHost> host;
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/orvane-testhost-XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "home");
    host = std::make_unique<TestHost>(root);
  }
  static void TearDownTestSuite() {
    host.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void SetUp() override { ASSERT_FALSE(host->base().empty()) << "first line: " << host->first_line(); }

  testing_http::Reply post(const std::string& name, const std::string& body,
                           const std::string& type = "application/json", std::vector<std::string> headers = {}) {
    Options o;
    o.method = "POST";
    o.body = body;
    o.headers = std::move(headers);
    o.headers.push_back("Content-Type: " + type);
    return request(host->base() + "/ipc/" + name, o);
  }
};

}  // namespace

TEST_F(TestHostTest, FirstLineNamesTheAddress) {
  EXPECT_TRUE(host->first_line().starts_with("listening on http://127.0.0.1:")) << host->first_line();
}

TEST_F(TestHostTest, EveryCommandAnswers) {
  const std::set<std::string> raw = {"put_media", "stage_media", "export_file"};
  for (auto info : shell::command_table()) {
    std::string name(info.name);
    auto r = raw.count(name) ? post(name, "abc", "application/octet-stream", {"x-id: t-1", "x-extension: txt"})
                             : post(name, "{}");
    ASSERT_TRUE(r.error.empty()) << name << ": " << r.error;
    // A real answer (JSON or bytes), or one error text as a JSON string.
    if (r.status == 200) {
      if (r.headers["content-type"].starts_with("application/json")) {
        EXPECT_FALSE(json::parse(r.body, nullptr, false).is_discarded()) << name;
      }
    } else {
      EXPECT_EQ(r.status, 400) << name;
      auto text = json::parse(r.body, nullptr, false);
      ASSERT_TRUE(text.is_string()) << name << ": " << r.body;
      EXPECT_FALSE(text.get<std::string>().empty()) << name;
    }
  }
  // Nothing was written outside the temp folders, and a JSON body to a raw command does not crash it.
  auto again = post("put_media", "{\"id\":\"x\"}");
  EXPECT_TRUE(again.status == 200 || again.status == 400);
}

TEST_F(TestHostTest, UnknownNamesAndForeignPages) {
  for (const char* name : {"Load_db", "load_db%20", "load", "nope"}) {
    auto r = post(name, "{}");
    EXPECT_EQ(r.status, 404) << name;
    auto text = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(text.is_string()) << r.body;
    EXPECT_TRUE(text.get<std::string>().starts_with("找不到命令 ")) << text;
  }
  auto r = post("load_db", "{}", "application/json", {"Origin: http://evil.example"});
  EXPECT_EQ(r.status, 403);
  Options get;
  EXPECT_EQ(request(host->base() + "/ipc/load_db", get).status, 405);
}

TEST_F(TestHostTest, ServesThePageWithTheBridge) {
  auto page = request(host->base() + "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("window.__ORVANE__"), std::string::npos);
  EXPECT_NE(page.body.find("\"events\": \"/events\""), std::string::npos);
  EXPECT_NE(page.body.find("<title>澜岑 Orvane"), std::string::npos);
  EXPECT_EQ(request(host->base() + "/index.html").body, page.body);
  EXPECT_EQ(request(host->base() + "/no-such.js").status, 404);

  // Library media through the media address the bridge was given.
  auto at = page.body.find("\"media\": \"");
  ASSERT_NE(at, std::string::npos);
  at += 10;
  std::string media_base = page.body.substr(at, page.body.find('"', at) - at);
  fs::path media = root / "data" / "app.orvane.studio" / "store" / "media";
  fs::create_directories(media);
  std::ofstream(media / "m-1", std::ios::binary) << "ID3 fake mp3";
  char* e = curl_easy_escape(nullptr, (media / "m-1").c_str(), 0);
  std::string url = media_base + e;
  curl_free(e);
  auto m = request(url);
  EXPECT_EQ(m.status, 200) << url;
  EXPECT_EQ(m.body, "ID3 fake mp3");
  EXPECT_EQ(m.headers["content-type"], "audio/mpeg");
  Options same;
  same.headers = {"Origin: " + host->base()};
  EXPECT_EQ(request(url, same).headers["access-control-allow-origin"], host->base());
}

TEST_F(TestHostTest, EventsArriveAsServerSentEvents) {
  auto stream = std::async(std::launch::async, [&] {
    Options o;
    o.timeout_ms = 8000;
    o.stop_after = "render-progress";
    // Read until the event has arrived (then the transfer is cut short on purpose).
    return request(host->base() + "/events", o);
  });
  // Emit until the stream has attached (the stream may open a moment after the first emit).
  Options emit;
  emit.method = "POST";
  emit.body = R"({"event":"render-progress","payload":{"id":7,"seconds":0.001298}})";
  for (int i = 0; i < 40 && stream.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i)
    EXPECT_EQ(request(host->base() + "/test/emit", emit).status, 200);
  auto r = stream.get();
  EXPECT_EQ(r.headers["content-type"], "text/event-stream");
  EXPECT_NE(r.body.find(R"(data: {"event":"render-progress","payload":{"id":7,"seconds":0.001298}})"),
            std::string::npos)
      << r.body;
}

// The local parser as the page reaches it without a model: the written operations byte for byte,
// a message as the error text, and the help text or null from local_answer.
TEST_F(TestHostTest, LocalParserCommands) {
  auto ops = post("parse_chat", R"({"text":"第 3 段放到最前，第 1 段静音","count":3})");
  EXPECT_EQ(ops.status, 200);
  EXPECT_EQ(ops.body, R"([{"op":"move","from":2,"to":0},{"op":"clipSound","index":1,"mute":true}])");

  auto question = post("parse_chat", R"({"text":"删掉","count":3})");
  EXPECT_EQ(question.status, 400);
  EXPECT_EQ(json::parse(question.body), "要删掉哪一段？可以先点选镜头再说「删掉这段」，或者说「删掉第 2 段」");

  EXPECT_EQ(post("parse_chat", R"({"text":"静音","count":-1})").status, 400);

  auto help = post("local_answer", R"({"text":"你好！"})");
  EXPECT_EQ(help.status, 200);
  auto text = json::parse(help.body);
  ASSERT_TRUE(text.is_string()) << help.body;
  EXPECT_TRUE(text.get<std::string>().starts_with("我是澜岑的剪辑助手。")) << text;
  auto none = post("local_answer", R"({"text":"删掉第 2 段"})");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null");
}

// The store commands end to end: the files on disk in their byte form, and the document back with
// its warnings.
TEST_F(TestHostTest, SaveThenLoadTheStore) {
  const fs::path store = root / "data" / "app.orvane.studio" / "store";
  auto saved = post("save_db", R"({"db":{"projects":[{"name":"片头","id":"h-1","x":2.0,"z":{"b":"\n","a":1}}],)"
                               R"("assets":[{"id":"m-1"}]}})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, "null");
  std::ifstream in(store / "projects" / "h-1.json", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, R"({"project":{"id":"h-1","name":"片头","x":2.0,"z":{"a":1,"b":"\n"}},"schema":1})");
  std::ifstream lib(store / "library.json", std::ios::binary);
  std::string library((std::istreambuf_iterator<char>(lib)), std::istreambuf_iterator<char>());
  EXPECT_EQ(library, R"({"assets":[{"id":"m-1"}],"schema":1,"tasks":null})");

  auto loaded = post("load_db", "{}");
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_EQ(loaded.body,
            R"({"assets":[{"id":"m-1"}],"projects":[{"id":"h-1","name":"片头","x":2.0,"z":{"a":1,"b":"\n"}}],)"
            R"("tasks":null,"warnings":[]})");
}

// A second running instance on the same data folder is turned away by the store commands, and
// the first one's files stay as they were.
TEST_F(TestHostTest, ASecondInstanceOnTheSameStoreIsRefused) {
  ASSERT_EQ(post("load_db", "{}").status, 200);  // the first instance holds the store from here on
  TestHost second(root);
  ASSERT_FALSE(second.base().empty()) << second.first_line();
  auto send = [&](const std::string& name, const std::string& body, std::vector<std::string> headers = {}) {
    Options o;
    o.method = "POST";
    o.body = body;
    o.headers = std::move(headers);
    return request(second.base() + "/ipc/" + name, o);
  };
  const std::string busy = "项目库正被另一个正在运行的澜岑 Orvane 使用，请先关闭它再试";
  for (auto r : {send("load_db", "{}", {"Content-Type: application/json"}),
                 send("save_db", R"({"db":{"projects":[]}})", {"Content-Type: application/json"}),
                 send("put_media", "bytes", {"Content-Type: application/octet-stream", "x-id: m-2"})}) {
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false), json(busy)) << r.body;
  }
  EXPECT_EQ(post("load_db", "{}").status, 200);
}

namespace {

// `depth` brackets open at once, innermost empty.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::size_t open_descriptors(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace

// Nesting is bounded before any tree is built, for every JSON command: one level past the limit is
// the argument's error (or the body's, when no argument holds it), at the limit the command reads
// its arguments as usual, and the host goes on answering after each.
TEST_F(TestHostTest, NestingPastTheLimitIsRefusedForEveryCommand) {
  const std::set<std::string> raw = {"put_media", "stage_media", "export_file"};
  const std::string deep_text = "请求内容层级太深";
  for (auto info : shell::command_table()) {
    const std::string name(info.name);
    if (raw.count(name)) continue;
    struct Case {
      std::string body;
      std::string refusal;  // empty: the channel takes it
    };
    const Case cases[] = {
        {R"({"db":)" + nested(511) + "}", ""},
        {R"({"db":)" + nested(512) + "}", "命令 " + name + " 的参数 db 无效：" + deep_text},
        {R"({"a":1,"text":)" + nested(200000) + "}", "命令 " + name + " 的参数 text 无效：" + deep_text},
        {nested(512), ""},
        {nested(513), deep_text},
        // Not even valid JSON: the depth is what it is refused for, before any parse.
        {R"({"x":)" + std::string(513, '['), "命令 " + name + " 的参数 x 无效：" + deep_text},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      auto r = post(name, c.body);
      ASSERT_TRUE(r.error.empty()) << name << " #" << i << ": " << r.error;
      auto text = json::parse(r.body, nullptr, false);
      if (c.refusal.empty()) {
        EXPECT_NE(text, json(deep_text)) << name << " #" << i;
        if (text.is_string()) {
          EXPECT_EQ(text.get<std::string>().find(deep_text), std::string::npos) << name << " #" << i;
        }
      } else {
        EXPECT_EQ(r.status, 400) << name << " #" << i;
        EXPECT_EQ(text, json(c.refusal)) << name << " #" << i;
      }
      ASSERT_EQ(post("cancel_render", "{}").error, "") << name << " #" << i;
    }
  }
  EXPECT_EQ(post("load_db", "{}").status, 200);
}

// A JSON body past the size bound is refused unread; the next request is answered.
TEST_F(TestHostTest, OversizedJsonBodiesAreRefused) {
  std::string big = R"({"text":")" + std::string(32u * 1024 * 1024, 'a') + R"("})";
  auto r = post("parse_chat", big);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body, nullptr, false), json("命令 parse_chat 的请求内容太大：JSON 内容不能超过 32 MB"));
  EXPECT_EQ(post("load_db", "{}").status, 200);
}

// Only requests addressed to the host itself are answered: another name that resolves to the
// loopback address gets neither the page (with its media token) nor the commands.
TEST_F(TestHostTest, AnswersOnlyItsOwnHostName) {
  const std::string port = host->base().substr(host->base().rfind(':') + 1);
  struct Case {
    std::string host;
    long status;
  };
  for (const Case& c :
       {Case{"127.0.0.1:" + port, 200}, Case{"localhost:" + port, 200}, Case{"evil.example:" + port, 421},
        Case{"evil.example", 421}, Case{"127.0.0.1", 421}, Case{"localhost:1", 421}}) {
    Options o;
    o.headers = {"Host: " + c.host};
    auto page = request(host->base() + "/", o);
    EXPECT_EQ(page.status, c.status) << c.host;
    if (c.status != 200) {
      EXPECT_EQ(page.body.find("/events"), std::string::npos) << c.host;
    }
    auto r = post("load_db", "{}", "application/json", {"Host: " + c.host});
    EXPECT_EQ(r.status, c.status) << c.host;
  }
}

// Clients that close their connections leave no descriptors behind, on the command port and the
// media server alike, and both still answer afterwards.
TEST_F(TestHostTest, ClosedConnectionsAreReleased) {
  ASSERT_NE(host->child(), nullptr);
  const pid_t pid = host->child()->pid();
  auto page = request(host->base() + "/");
  ASSERT_EQ(page.status, 200);
  // The media server's base address, as the bridge hands it to the page.
  auto at = page.body.find("http://127.0.0.1:");
  std::string media;
  for (; at != std::string::npos; at = page.body.find("http://127.0.0.1:", at + 1)) {
    auto end = page.body.find_first_of("\"'", at);
    std::string candidate = page.body.substr(at, end - at);
    if (!candidate.starts_with(host->base())) {
      media = candidate;
      break;
    }
  }
  ASSERT_FALSE(media.empty()) << "no media address in the page";
  const std::size_t before = open_descriptors(pid);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(post("load_db", "{}").status, 200) << i;
    ASSERT_NE(request(media + "nothing-here").status, 0) << i;
  }
  // libsoup closes on its main loop after the answer; give it a moment to catch up.
  std::size_t after = open_descriptors(pid);
  for (int i = 0; i < 50 && after > before + 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = open_descriptors(pid);
  }
  EXPECT_LE(after, before + 8) << "before " << before;
  EXPECT_EQ(post("load_db", "{}").status, 200);
  EXPECT_NE(request(media + "nothing-here").status, 0);
}

// SIGTERM ends the host cleanly (exit status 0), as closing the window ends the app.
TEST(TestHostSignals, TermEndsTheHostCleanly) {
  char tmpl[] = "/tmp/orvane-testhost-term-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  fs::create_directories(dir / "home");
  {
    TestHost host(dir);
    ASSERT_FALSE(host.base().empty()) << host.first_line();
    Options o;
    o.method = "POST";
    o.body = "{}";
    o.headers = {"Content-Type: application/json"};
    ASSERT_EQ(request(host.base() + "/ipc/load_db", o).status, 200);
    ASSERT_EQ(::kill(host.child()->pid(), SIGTERM), 0);
    auto exit = host.child()->wait();
    ASSERT_TRUE(exit) << exit.error();
    EXPECT_TRUE(exit->exited) << "signal " << exit->signal;
    EXPECT_EQ(exit->code, 0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
