// The assistant commands end to end: the real orvane-testhost under a private keyring
// (with-keyring.sh unlocked), the page's requests over HTTP, the model and cloud routes served by
// the fake peers on loopback.
#include "ai/address.h"
#include "ai/instruction.h"
#include "ai/request.h"
#include "ai/settings.h"
#include "platform/vault.h"
#include "support/fake_peer.h"
#include "support/http_client.h"
#include "support/sha256.h"
#include "support/testhost.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using support::FakePeer;

using support::sha256_hex;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path settings_path() { return fs::path(std::getenv("XDG_DATA_HOME")) / "app.orvane.studio" / "ai-settings.json"; }

// Files under the private folders (the keyring's encrypted files included) whose bytes hold `text`.
std::vector<std::string> files_holding(const std::string& text) {
  std::vector<std::string> out;
  const fs::path root = fs::path(std::getenv("HOME")).parent_path();
  for (const auto& e : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied))
    if (e.is_regular_file() && bytes_of(e.path()).find(text) != std::string::npos) out.push_back(e.path().string());
  return out;
}

const std::string secret_key = "sk-host-secret-31337";

struct AssistantHost : ::testing::Test {
  static inline std::unique_ptr<support::TestHostProcess> host;
  static inline std::unique_ptr<FakePeer> peer, sink;

  static void SetUpTestSuite() {
    const char* state = std::getenv("ORVANE_TEST_KEYRING");
    if (!state || std::string(state) != "unlocked") return;
    std::error_code ec;
    fs::remove_all(settings_path().parent_path(), ec);
    (void)vault::write(vault::Entry::api_key, "");
    (void)vault::write(vault::Entry::server_token, "");
    host = std::make_unique<support::TestHostProcess>(ORVANE_TESTHOST);
    peer = std::make_unique<FakePeer>("127.0.0.1");
    sink = std::make_unique<FakePeer>("127.0.0.2");
  }
  static void TearDownTestSuite() {
    host.reset();
    peer.reset();
    sink.reset();
  }
  void SetUp() override {
    if (!host) GTEST_SKIP() << "needs with-keyring.sh (unlocked)";
    ASSERT_FALSE(host->base().empty()) << host->first_line();
    ASSERT_FALSE(peer->url().empty()) << peer->first_line();
    ASSERT_FALSE(sink->url().empty()) << sink->first_line();
    peer->reset();
    sink->reset();
  }

  static testing_http::Reply post(const std::string& name, const json& args) {
    testing_http::Options o;
    o.method = "POST";
    o.body = args.dump();
    o.headers = {"Content-Type: application/json"};
    o.timeout_ms = 60000;
    return testing_http::request(host->base() + "/ipc/" + name, o);
  }
  // The answer body of a successful call (status 200), or the error text of a refused one.
  static std::string ok(const std::string& name, const json& args) {
    auto r = post(name, args);
    EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    return r.body;
  }
  static std::string refused(const std::string& name, const json& args) {
    auto r = post(name, args);
    EXPECT_EQ(r.status, 400) << name << ": " << r.body;
    auto text = json::parse(r.body, nullptr, false);
    return text.is_string() ? text.get<std::string>() : r.body;
  }

  static json key_settings(const std::string& key = secret_key) {
    return {{"mode", "key"},       {"provider", "openai"}, {"base_url", " " + peer->url() + "/v1/ "},
            {"model", " m-host "}, {"api_key", key},       {"server_account", "from-page"}};
  }
  static json chat_args(json ctx = nullptr) {
    if (ctx.is_null())
      ctx = {{"materials", {{{"name", "a.mp4"}, {"duration", 20}}}},
             {"clips", {{{"source", 0}, {"start", 0}, {"end", 6}}, {{"source", 0}, {"start", 6}, {"end", 9}}}},
             {"selected", 1}};
    return {{"ctx", ctx},
            {"history", {{{"role", "assistant"}, {"text", "你好"}}, {{"role", "user"}, {"text", "早"}}}},
            {"text", "删掉第 2 段"}};
  }
};

TEST_F(AssistantHost, SettingsAreStoredMaskedAndOnlyTheKeyringHoldsTheKey) {
  EXPECT_EQ(ok("ai_settings", json::object()),
            R"({"mode":"off","provider":"","base_url":"","model":"","api_key":"","server_url":"","server_token":"",)"
            R"("server_account":"","ready":false})");

  const std::string view = R"({"mode":"key","provider":"openai","base_url":")" + peer->url() +
                           R"(/v1","model":"m-host","api_key":"sk-****1337","server_url":"","server_token":"",)"
                           R"("server_account":"","ready":true})";
  EXPECT_EQ(ok("save_ai_settings", {{"settings", key_settings()}}), view);
  EXPECT_EQ(ok("ai_settings", json::object()), view);

  const std::string file = bytes_of(settings_path());
  EXPECT_EQ(file, "{\n  \"mode\": \"key\",\n  \"provider\": \"openai\",\n  \"base_url\": \"" + peer->url() +
                      "/v1\",\n  \"model\": \"m-host\",\n  \"server_url\": \"\",\n  \"server_account\": \"\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(vault::read(vault::Entry::api_key).value_or("?"), secret_key);
  EXPECT_EQ(files_holding(secret_key), std::vector<std::string>{});

  // The masked key the page was shown keeps the stored one.
  EXPECT_EQ(ok("save_ai_settings", {{"settings", key_settings("sk-****1337")}}), view);
  EXPECT_EQ(vault::read(vault::Entry::api_key).value_or("?"), secret_key);

  // Refusals answer their sentence and change nothing.
  struct Bad {
    json settings;
    std::string error;
  };
  json upper = key_settings();
  upper["mode"] = "Key";
  json lookalike = key_settings("sk-other-key-0002");
  lookalike["base_url"] = "http://127.0.0.1.evil.example/v1";
  json injected = key_settings("sk-x\r\nx-evil: 1");
  const std::vector<Bad> bad = {
      {upper, std::string(ai::unknown_mode_text)},
      {lookalike, std::string(ai::address_refused_text)},
      {injected, std::string(ai::control_text)},
      {{{"mode", nullptr}}, "命令 save_ai_settings 的参数 settings 无效："},
      {{{"model", "a"}, {"api_key", 5}}, "命令 save_ai_settings 的参数 settings 无效："},
  };
  for (const auto& b : bad) {
    std::string text = refused("save_ai_settings", {{"settings", b.settings}});
    EXPECT_TRUE(text.starts_with(b.error)) << text;
    EXPECT_EQ(bytes_of(settings_path()), file);
    EXPECT_EQ(vault::read(vault::Entry::api_key).value_or("?"), secret_key);
  }
  // A key given twice in the page's record is refused too.
  testing_http::Options o;
  o.method = "POST";
  o.body = R"({"settings":{"mode":"key","mode":"off"}})";
  o.headers = {"Content-Type: application/json"};
  auto dup = testing_http::request(host->base() + "/ipc/save_ai_settings", o);
  EXPECT_EQ(dup.status, 400) << dup.body;
  EXPECT_EQ(bytes_of(settings_path()), file);
  EXPECT_TRUE(peer->log().empty());
}

TEST_F(AssistantHost, ChatThroughEachRoute) {
  // Not ready: no request leaves the host.
  ASSERT_EQ(post("save_ai_settings", {{"settings", {{"mode", "off"}}}}).status, 200);
  EXPECT_EQ(refused("ai_chat", chat_args()), "还没有接入 AI");
  json no_model = key_settings();
  no_model["model"] = " ";
  ASSERT_EQ(post("save_ai_settings", {{"settings", no_model}}).status, 200);
  EXPECT_EQ(refused("ai_chat", chat_args()), "还没有接入 AI");
  EXPECT_TRUE(peer->log().empty());

  // A snapshot the channel cannot read is refused before the settings matter.
  ASSERT_EQ(post("save_ai_settings", {{"settings", key_settings()}}).status, 200);
  json broken = {{"clips", {{{"source", 0}, {"end", 1}}}}};
  EXPECT_TRUE(refused("ai_chat", chat_args(broken)).starts_with("命令 ai_chat 的参数 ctx 无效："));
  EXPECT_TRUE(peer->log().empty());

  // Chat Completions: the reply checked against the snapshot, positions 0-based.
  peer->script(
      "/v1/chat/completions",
      json::array({{{"reply", R"({"reply":"删好了","ops":[{"op":"remove","index":2}],"suggestions":["再短点"]})"}}}));
  EXPECT_EQ(ok("ai_chat", chat_args()),
            R"({"reply":"删好了","ops":[{"op":"remove","index":1}],"need":null,"suggestions":["再短点"],)"
            R"("model":"fake-gpt","credits":null,"balance":null})");
  auto log = peer->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/v1/chat/completions");
  std::vector<std::string> auth;
  for (const auto& h : log[0]["headers"])
    if (h[0] == "authorization") auth.push_back(h[1]);
  EXPECT_EQ(auth, std::vector<std::string>{"Bearer " + secret_key});
  json sent = json::parse(log[0]["body"].get<std::string>());
  EXPECT_EQ(sha256_hex(sent["messages"][0]["content"].get<std::string>()),
            "ef49876e5659e13738e9a06e1dd736f995b21e303b02f59891f1c151a96e40ae");
  // The leading assistant greeting is dropped; the request joins the user turn.
  ASSERT_EQ(sent["messages"].size(), 2u);
  EXPECT_TRUE(sent["messages"][1]["content"].get<std::string>().starts_with("早\n【项目现状】\n素材：\n"));

  // A plan that fails the checks is one sentence.
  peer->script("/v1/chat/completions", json::array({{{"reply", R"({"ops":[{"op":"remove","index":9}]})"}}}));
  EXPECT_EQ(refused("ai_chat", chat_args()),
            "AI 给的剪辑方案有问题：现在只有 2 段，没有第 9 段。可以点「重试」或换个说法");

  // The cloud route: the account's token as the bearer, credits and balance passed on.
  ASSERT_EQ(post("save_ai_settings",
                 {{"settings", {{"mode", "server"}, {"server_url", peer->url() + "/"}, {"server_token", "tok-1"}}}})
                .status,
            200);
  EXPECT_EQ(ok("ai_chat", chat_args()),
            R"({"reply":"好的","ops":[],"need":null,"suggestions":[],"model":"fake-cloud","credits":1,"balance":99})");
  EXPECT_EQ(vault::read(vault::Entry::server_token).value_or("?"), "tok-1");
  EXPECT_EQ(files_holding("Bearer tok-1"), std::vector<std::string>{});
}

// Hostile or broken answers: each is one sentence, quickly, and the host answers afterwards.
TEST_F(AssistantHost, FaultsAreSentencesAndTheHostSurvives) {
  ASSERT_EQ(post("save_ai_settings", {{"settings", key_settings()}}).status, 200);
  const std::string not_json = std::string(ai::not_json_prefix) + "Failed to read JSON: ";
  const std::string deep_reply = R"({"reply":"x","ops":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Case {
    json answer;
    std::string error;  // a prefix
  };
  const std::vector<Case> cases = {
      {{{"status", 307}, {"location", sink->url() + "/v1/chat/completions"}}, "模型请求失败（307）"},
      {{{"status", 401}, {"body", {{"error", {{"message", "Incorrect API key"}}}}}},
       "密钥或令牌无效，或者没有权限（401）：Incorrect API key"},
      {{{"status", 503}, {"body", "<html>busy</html>"}}, "模型服务暂时出错，请稍后重试（503）"},
      {{{"status", 504}}, "模型响应超时，请重试（504）"},
      {{{"status", 500}, {"generate", 11 << 20}}, "模型服务暂时出错，请稍后重试（500）"},
      {{{"generate", 50 << 20}}, not_json},
      {{{"deep", 100000}}, not_json + "nesting deeper than 512 levels"},
      {{{"body", "plain text"}}, not_json},
      {{{"body", "{\"choices\":[{\"message\":"}}, not_json},
      {{{"reply", deep_reply}}, "AI 的回复格式不对，请重试"},
      {{{"body", {{"choices", json::array()}}}}, "模型没有返回内容"},
      {{{"reset", true}}, "连不上模型服务，请检查网络和接口地址（Network Error）"},
  };
  for (const auto& c : cases) {
    peer->script("/v1/chat/completions", json::array({c.answer}));
    auto start = std::chrono::steady_clock::now();
    std::string text = refused("ai_chat", chat_args());
    EXPECT_TRUE(text.starts_with(c.error)) << c.error << " / " << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.error;
    EXPECT_EQ(post("ai_settings", json::object()).status, 200) << "after " << c.error;
  }
  // Nothing followed the redirect to the other host.
  EXPECT_TRUE(sink->log().empty()) << sink->log().dump();
  // A 400 refusing JSON mode is asked once more without it.
  peer->reset();
  peer->config({{"reject_response_format", true}});
  EXPECT_TRUE(ok("ai_chat", chat_args()).starts_with(R"({"reply":"好的",)"));
  auto log = peer->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(json::parse(log[1]["body"].get<std::string>()).contains("response_format"));
}

// A provider that echoes the key in its refusal shows the user only the key's mask.
TEST_F(AssistantHost, EchoedKeyIsMasked) {
  ASSERT_EQ(post("save_ai_settings", {{"settings", key_settings()}}).status, 200);
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"status", 500}, {"body", {{"error", "invalid key " + secret_key}}}},
       "模型服务暂时出错，请稍后重试（500）：invalid key sk-****1337"},
      {{{"status", 401}, {"body", {{"error", {{"message", "Incorrect API key: " + secret_key}}}}}},
       "密钥或令牌无效，或者没有权限（401）：Incorrect API key: sk-****1337"},
  };
  for (const auto& [answer, shown] : cases) {
    peer->script("/v1/chat/completions", json::array({answer}));
    EXPECT_EQ(refused("ai_chat", chat_args()), shown);
  }
  peer->script("/v1/chat/completions", json::array({{{"body", "\"" + secret_key}}}));
  std::string broken = refused("ai_chat", chat_args());
  EXPECT_TRUE(broken.starts_with(ai::not_json_prefix)) << broken;
  EXPECT_EQ(broken.find(secret_key), std::string::npos) << broken;
}

// Under a keyring daemon that holds its bus name and never answers (with-keyring.sh stalled): a
// settings save waits for the keyring once, and meanwhile the host answers other commands.
TEST(StalledKeyringHost, OtherCommandsAreAnsweredWhileASaveWaits) {
  const char* state = std::getenv("ORVANE_TEST_KEYRING");
  if (!state || std::string(state) != "stalled") GTEST_SKIP() << "needs with-keyring.sh (stalled)";
  support::TestHostProcess host(ORVANE_TESTHOST);
  ASSERT_FALSE(host.base().empty()) << host.first_line();
  auto post = [&](const std::string& name, const json& args) {
    testing_http::Options o;
    o.method = "POST";
    o.body = args.dump();
    o.headers = {"Content-Type: application/json"};
    o.timeout_ms = 60000;
    return testing_http::request(host.base() + "/ipc/" + name, o);
  };
  ASSERT_EQ(post("load_db", json::object()).status, 200);
  // A settings file already there: loading it asks the keyring too.
  const std::string file = R"({"mode":"off"})";
  fs::create_directories(settings_path().parent_path());
  std::ofstream(settings_path(), std::ios::binary | std::ios::trunc) << file;
  using clock = std::chrono::steady_clock;
  const json settings = {
      {"mode", "key"}, {"base_url", "https://api.example.test/v1"}, {"model", "m"}, {"api_key", "sk-stalled-000111"}};
  const auto start = clock::now();
  auto save = std::async(std::launch::async, [&] {
    auto r = post("save_ai_settings", {{"settings", settings}});
    return std::make_pair(r, clock::now() - start);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto asked = clock::now();
  auto loaded = post("load_db", json::object());
  const auto waited = clock::now() - asked;
  EXPECT_EQ(loaded.status, 200) << loaded.body;
  // Well under a second on any machine; the bound is loose so that only a real wait fails it.
  EXPECT_LT(waited, std::chrono::seconds(2));
  auto [saved, took] = save.get();
  EXPECT_EQ(saved.status, 400) << saved.body;
  EXPECT_EQ(json::parse(saved.body, nullptr, false),
            json(std::string(vault::unavailable_text) + std::string(vault::no_answer_text)));
  // One bounded wait (about ten seconds, two more for the cancel), not one per keyring call.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(bytes_of(settings_path()), file) << "a failed save leaves the file as it was";
}

}  // namespace
