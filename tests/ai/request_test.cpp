/*
 * Follows a model request from settings to answer: the URL, headers and body that ai::build makes,
 * the sentence a failed status turns into, the masking of secrets in peer text, and ai::send over
 * a real local connection. The build, sentence and masking tests need no network and compare whole
 * strings. The sending tests script an answer on a fake peer, send a built request and check the
 * status and sentence that come back. Masking is tested alone first and then through a peer that
 * echoes the key.
 */
#include "ai/request.h"
#include "ai/address.h"
#include "support/fake_peer.h"

#include <gtest/gtest.h>

namespace {

using ai::Message;
using ai::Settings;
using json = nlohmann::json;

// With an empty base the address is left for ai::build to choose; an empty provider then gets the
// OpenAI one.
Settings key_mode(std::string provider, std::string base = "") {
  Settings s;
  s.mode = "key";
  s.provider = std::move(provider);
  s.base_url = std::move(base);
  s.model = "m-1";
  s.api_key = "sk-test";
  return s;
}

// The system messages are kept apart by a user message, so the tests can tell a builder that
// leaves them in place from one that gathers them.
const std::vector<Message> two_systems = {{"system", "S1"}, {"user", "U1"}, {"system", "S2"}, {"assistant", "A1"}};

TEST(AiBuild, ChatCompletions) {
  auto r = ai::build(key_mode("openai", "https://h/v1"), two_systems, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://h/v1/chat/completions");
  EXPECT_EQ(r->headers,
            (decltype(r->headers){{"authorization", "Bearer sk-test"}, {"content-type", "application/json"}}));
  // nlohmann::json keeps object keys sorted, so the dumped text does not depend on the order in
  // which the builder sets the fields. The messages are an array and must keep their order.
  EXPECT_EQ(r->body.dump(), R"({"messages":[{"content":"S1","role":"system"},{"content":"U1","role":"user"},)"
                            R"({"content":"S2","role":"system"},{"content":"A1","role":"assistant"}],"model":"m-1",)"
                            R"("response_format":{"type":"json_object"},"temperature":0.2})");
  // The last argument of build asks for JSON output here; with false the response_format field is
  // absent, not set to another value.
  auto plain = ai::build(key_mode(""), two_systems, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->url, "https://api.openai.com/v1/chat/completions");
  EXPECT_FALSE(plain->body.contains("response_format"));
}

TEST(AiBuild, AnthropicJoinsSystemMessages) {
  auto r = ai::build(key_mode("anthropic"), two_systems, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(r->headers,
            (decltype(r->headers){
                {"x-api-key", "sk-test"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}}));
  // S1 and S2 leave the message list and become one system field joined by a newline, while U1 and
  // A1 keep their order. The JSON flag is true here too but adds no field to this body.
  EXPECT_EQ(r->body.dump(),
            R"({"max_tokens":2048,"messages":[{"content":"U1","role":"user"},{"content":"A1","role":"assistant"}],)"
            R"("model":"m-1","system":"S1\nS2","temperature":0.2})");
}

TEST(AiBuild, ServerAndRefusals) {
  Settings s;
  s.mode = "server";
  // The slash at the end must not be doubled when the path is added.
  s.server_url = "https://cloud.example/";
  s.server_token = "tok";
  auto r = ai::build(s, {{"system", "S"}}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://cloud.example/api/client/ai/chat");
  EXPECT_EQ(r->body.dump(), R"({"capability":"chat","json":true,"messages":[{"content":"S","role":"system"}]})");
  // Each refusal has its own sentence: server mode without a token, key mode without a model, and
  // default settings with nothing connected.
  s.server_token = "";
  EXPECT_EQ(ai::build(s, {}, true).error(), ai::server_missing_text);
  auto k = key_mode("");
  k.model = "";
  EXPECT_EQ(ai::build(k, {}, true).error(), ai::key_missing_text);
  Settings off = Settings::defaults();
  EXPECT_EQ(ai::build(off, {}, true).error(), ai::not_connected_text);
  // A hand-edited file cannot send the key in clear text to another host either.
  EXPECT_EQ(ai::build(key_mode("", "http://evil.example"), {}, true).error(), ai::address_refused_text);
}

TEST(AiSentences, StatusAndDetail) {
  struct Case {
    std::uint16_t status;
    std::string body, message;
  };
  const std::string long_text(200, 'x');
  const std::string long_cn = [] {
    std::string s;
    for (int i = 0; i < 170; ++i) s += "字";
    return s;
  }();
  std::string cut_cn;
  for (int i = 0; i < 160; ++i) cut_cn += "字";
  // The detail after the colon comes from error.message, from error itself when that is a string,
  // or from the top-level message. An empty error.message still counts as found, so "top" is not
  // used there, whereas a number in that place is passed over and "top" is shown. A body that is
  // not JSON adds nothing. The cut is at 160 characters, not bytes: 170 three-byte characters
  // become 160 whole ones.
  const std::vector<Case> cases = {
      {401, R"({"error":{"message":"bad key"}})", "密钥或令牌无效，或者没有权限（401）：bad key"},
      {403, "", "密钥或令牌无效，或者没有权限（403）"},
      {402, R"({"error":"no credit"})", "额度不足，请到「充值」页加购（402）：no credit"},
      {404, R"({"message":"nope"})", "接口地址或模型名不对（404）：nope"},
      {408, "", "模型响应超时，请重试（408）"},
      {504, "<html>gateway</html>", "模型响应超时，请重试（504）"},
      {503, "", "模型服务暂时出错，请稍后重试（503）"},
      {500, "<html><body>oops</body></html>", "模型服务暂时出错，请稍后重试（500）"},
      {429, "", "请求太频繁或额度用完了，请稍后再试（429）"},
      {400, R"({"error":{"message":""},"message":"top"})", "模型请求失败（400）"},
      {400, R"({"error":{"message":5},"message":"top"})", "模型请求失败（400）：top"},
      {400, R"({"error":{"code":1}})", "模型请求失败（400）"},
      {307, "", "模型请求失败（307）"},
      {418, R"({"error":{"message":")" + long_cn + R"("}})", "模型请求失败（418）：" + cut_cn},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::status_message(c.status, c.body, {}), c.message) << c.status << c.body;
  EXPECT_EQ(ai::error_detail(R"({"message":")" + long_text + R"("})", {}), std::string(160, 'x'));
  // The detail is not trimmed; spaces around it stay.
  EXPECT_EQ(ai::error_detail(R"({"message":"  padded "})", {}), "  padded ");
  EXPECT_EQ(ai::error_detail("[[[[", {}), "");
}

// What a peer writes back passes the secrets only as their masks, wherever they stand.
TEST(AiSecrets, PeerTextsShowOnlyMasks) {
  const std::string key = "sk-live-0123456789abcd";  // masked "sk-****abcd"
  const std::string token = "tok-cloud-98765";       // masked "tok****8765"
  const std::string password = "hunter2";            // 7 characters: "****"
  Settings s;
  s.api_key = key;
  s.server_token = token;
  // The key and token come from the settings; with adds a secret that s does not hold.
  const auto secrets = ai::Secrets::of(s).with(password);
  struct Case {
    std::string text, shown;
  };
  const std::vector<Case> cases = {
      {"invalid key " + key, "invalid key sk-****abcd"},
      {key + key, "sk-****abcdsk-****abcd"},
      {"token " + token + " expired; password " + password, "token tok****8765 expired; password ****"},
      {"nothing secret here", "nothing secret here"},
      {"", ""},
      // A token that holds the password is replaced whole, not around the password.
      {"x" + token + "y", "xtok****8765y"},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets.hide(c.text), c.shown) << c.text;
  EXPECT_EQ(ai::Secrets::of(Settings{}).hide("a b"), "a b") << "empty secrets replace nothing";
  // An empty string matches at every position, so an empty secret must be left out of the
  // replacing.
  EXPECT_EQ(ai::Secrets().with("").hide("abc"), "abc");

  // The detail is masked before it is cut, so a key across the 160th character leaves no part.
  const std::string pad(150, 'x');
  // The mask has 11 characters, so 150 + 11 = 161 and the cut takes only its last letter. Cutting
  // first would have left "sk-live-01", ten characters of the real key.
  const std::string body = R"({"error":{"message":")" + pad + key + R"("}})";
  EXPECT_EQ(ai::error_detail(body, secrets), pad + "sk-****abc");
  EXPECT_EQ(ai::status_message(401, R"({"error":"bad token )" + token + R"("})", secrets),
            "密钥或令牌无效，或者没有权限（401）：bad token tok****8765");
  // Written with JSON escapes, the key is still found once the text is read.
  EXPECT_EQ(ai::error_detail(R"({"message":"\u0073k-live-0123456789abcd"})", secrets), "sk-****abcd");
}

// ai::send against the fake peers: each fault gives its one sentence, quickly.
class AiSend : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test has its own peer, script and log.
  // A failed assertion here keeps the test body from running, and the peer's first line tells why
  // it did not start.
  void SetUp() override { ASSERT_FALSE(peer.url().empty()) << peer.first_line(); }
  // With the peer's URL as base the request goes to /chat/completions below it, the path the tests
  // script.
  ai::HttpReq chat_request() { return *ai::build(key_mode("", peer.url()), {{"user", "hi"}}, true); }
  support::FakePeer peer;
};

TEST_F(AiSend, Faults) {
  // The redirect case points here. It is a separate peer on another loopback address, so a
  // followed redirect would show in its log.
  support::FakePeer sink("127.0.0.2");
  ASSERT_FALSE(sink.url().empty());
  struct Case {
    json answer;
    // Empty where the failure is not an HTTP error status: an answer that cannot be read as JSON,
    // or a connection that breaks.
    std::optional<std::uint16_t> status;
    std::string message;  // exact, or a prefix when it ends with "…"
  };
  const std::string not_json(ai::not_json_prefix);
  // An oversized body is judged by its status first: 11 MiB with a 502 still gives the plain 502
  // sentence, while 50 MiB with no error status fails as unreadable JSON. Rows ending in "…" leave
  // out the rest of the reader's wording, which is not compared.
  const std::vector<Case> cases = {
      {{{"status", 401}, {"body", {{"error", {{"message", "Incorrect API key"}}}}}},
       401,
       "密钥或令牌无效，或者没有权限（401）：Incorrect API key"},
      {{{"status", 500}, {"body", "<html>down</html>"}}, 500, "模型服务暂时出错，请稍后重试（500）"},
      {{{"status", 307}, {"location", sink.url() + "/v1/chat/completions"}}, 307, "模型请求失败（307）"},
      {{{"status", 502}, {"generate", 11 << 20}}, 502, "模型服务暂时出错，请稍后重试（502）"},
      {{{"generate", 50 << 20}}, std::nullopt, not_json + "Failed to read JSON: …"},
      {{{"deep", 100000}}, std::nullopt, not_json + "Failed to read JSON: nesting deeper than 512 levels"},
      {{{"body", "plain words"}}, std::nullopt, not_json + "Failed to read JSON: [json.exception.parse_error.101]…"},
      {{{"body", "{\"choices\": ["}}, std::nullopt, not_json + "Failed to read JSON: …"},
      {{{"reset", true}}, std::nullopt, "连不上模型服务，请检查网络和接口地址（Network Error）"},
  };
  for (const auto& c : cases) {
    // One answer is scripted for one send. A send that quietly tried again would get the peer's
    // normal reply and fail the assertion below.
    peer.script("/chat/completions", json::array({c.answer}));
    auto start = std::chrono::steady_clock::now();
    auto r = ai::send(chat_request(), {});
    ASSERT_FALSE(r) << c.answer.dump().substr(0, 100);
    EXPECT_EQ(r.error().status, c.status) << c.message;
    if (c.message.ends_with("…")) {
      // The ellipsis is several bytes in UTF-8, so its length is measured rather than taken as
      // one.
      std::string prefix = c.message.substr(0, c.message.size() - std::string("…").size());
      EXPECT_TRUE(r.error().message.starts_with(prefix)) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.message;
  }
  // The key never followed the redirect.
  EXPECT_TRUE(sink.log().empty()) << sink.log().dump();
  // After all of it the peer still answers a normal request.
  auto ok = ai::send(chat_request(), {});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ((*ok)["model"], "fake-gpt");
}

TEST_F(AiSend, KeyEchoedByThePeerIsMasked) {
  Settings s = key_mode("", peer.url());
  s.api_key = "sk-echoed-key-000111";
  auto request = *ai::build(s, {{"user", "hi"}}, true);
  // The secrets must come from the same settings as the request, since only values listed there
  // are masked.
  const auto secrets = ai::Secrets::of(s);
  peer.script("/chat/completions", json::array({{{"status", 500}, {"body", {{"error", "invalid key " + s.api_key}}}}}));
  auto refused = ai::send(request, secrets);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "模型服务暂时出错，请稍后重试（500）：invalid key sk-****0111");
  // A body that is not JSON is quoted by the reader's words: masked as well.
  peer.script("/chat/completions", json::array({{{"body", "\"" + s.api_key}}}));
  auto broken = ai::send(request, secrets);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with(ai::not_json_prefix)) << broken.error().message;
  // "echoed" is in the middle of the key and not in its mask, so finding it would mean that part
  // of the real key got through. The scripted body opens a string and never closes it, which makes
  // the reader fail while holding the key.
  EXPECT_EQ(broken.error().message.find("echoed"), std::string::npos) << broken.error().message;
}

TEST(AiSendTransport, SelfSignedAndClosedPort) {
  support::FakePeer tls("127.0.0.1", {"--tls"});
  ASSERT_FALSE(tls.url().empty()) << tls.first_line();
  // Filled by hand instead of by ai::build, so only the transport is tested and no settings or
  // address rule take part.
  ai::HttpReq r;
  r.url = tls.url() + "/v1/chat/completions";
  EXPECT_EQ(ai::send(r, {}).error().message, "连不上模型服务，请检查网络和接口地址（Connection Failed）");
  // The connection fails before any HTTP answer, so there is no status to report, and the peer's
  // log must show no request.
  EXPECT_FALSE(ai::send(r, {}).error().status.has_value());
  EXPECT_TRUE(tls.log().empty());
  // Relies on nothing listening on port 1 of the loopback address. A refused connection gives the
  // same sentence as the failed TLS one, unlike the reset above, which reads "Network Error".
  r.url = "http://127.0.0.1:1/v1/chat/completions";
  EXPECT_EQ(ai::send(r, {}).error().message, "连不上模型服务，请检查网络和接口地址（Connection Failed）");
}

}  // namespace
