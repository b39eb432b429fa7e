/*
 * Pins down what the assistant client sends and how it reads answers, in places down to exact
 * bytes. The first tests call the text builders alone; the `AiAsk` ones script answers on a fake
 * peer, call `ai::ask`, then read the peer's log to compare path, headers and body. Answers
 * scripted for a route are used in order, one per request. The log grows until `reset`, so a count
 * of logged requests covers everything since the test began or last reset.
 */
#include "ai/chat.h"
#include "ai/instruction.h"
#include "support/fake_peer.h"
#include "support/sha256.h"

#include <gtest/gtest.h>

namespace {

using ai::Ctx;
using ai::Settings;
using ai::Turn;
using json = nlohmann::json;

using support::sha256_hex;

// Digest of the whole instruction text, compared both with `ai::instruction()` and with what each
// route sends. An edit to that text has to update this value, and the size and line count below
// where they change.
constexpr std::string_view instruction_sha = "ef49876e5659e13738e9a06e1dd736f995b21e303b02f59891f1c151a96e40ae";

TEST(AiInstruction, ByteExact) {
  auto t = ai::instruction();
  EXPECT_EQ(t.size(), 7132u);
  EXPECT_EQ(sha256_hex(t), instruction_sha);
  EXPECT_TRUE(t.ends_with("\n"));
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 49);
}

// Each clip is source, start, end, caption, mute. The values hit edge cases: the second clip ends
// before it starts and has a caption of two spaces, and 12.25 and 7.25 are exact ties when rounded
// to one decimal.
Ctx sample() {
  Ctx c;
  c.materials = {{"a.mp4", 12.25}, {"b.mov", 3}};
  c.clips = {{0, 0, 5, "", false}, {1, 2, 1, "  ", true}, {0, 5.05, 7.25, "你好", false}};
  c.selected = 0;
  c.music = "song.mp3";
  c.layers = {"画中画 3 秒", "文字「早」"};
  return c;
}

TEST(AiChat, StatusText) {
  EXPECT_EQ(ai::status_text(Ctx{}), "项目里还没有素材。\n");
  Ctx only;
  only.materials = {{"x.mp4", 0.05}};
  EXPECT_EQ(ai::status_text(only), "素材：\n- 素材 1：x.mp4，0.1 秒\n");  // 0.05 is just above a tie in binary
  Ctx c = sample();
  // Positions are printed from 1 though the snapshot counts from 0. Exact ties go to the even
  // digit, so 12.25 reads 12.2, while 5.05 is stored just below the tie and reads 5.0. The
  // backwards clip counts as 0.0 seconds, so the total is 5 + 0 + 2.2 = 7.2, not 6.2.
  EXPECT_EQ(ai::status_text(c),
            "素材：\n- 素材 1：a.mp4，12.2 秒\n- 素材 2：b.mov，3.0 秒\n"
            "当前视频：横屏 16:9，保留原声，共 3 段 7.2 秒\n"
            "- 第 1 段：素材 1 的 0.0\u20135.0 秒（5.0 秒）（当前选中）\n"
            "- 第 2 段：素材 2 的 2.0\u20131.0 秒（0.0 秒），静音，字幕「  」\n"
            "- 第 3 段：素材 1 的 5.0\u20137.2 秒（2.2 秒），字幕「你好」\n"
            "配乐：song.mp3\n叠加层：画中画 3 秒；文字「早」\n");
  c.vertical = true;
  c.mute = true;
  c.music.reset();
  c.layers.clear();
  // Only three clips exist, so position 9 matches none and no line carries the selected mark.
  c.selected = 9;
  std::string t = ai::status_text(c);
  EXPECT_NE(t.find("当前视频：竖屏 9:16，整片静音，"), std::string::npos);
  EXPECT_NE(t.find("配乐：无\n"), std::string::npos);
  EXPECT_EQ(t.find("叠加层"), std::string::npos);
  EXPECT_EQ(t.find("当前选中"), std::string::npos);
  // An empty music name is still a name: the line stays with nothing after the colon, while an
  // absent one reads 无.
  c.music = "";
  EXPECT_TRUE(ai::status_text(c).ends_with("配乐：\n"));
}

TEST(AiChat, Conversation) {
  auto m = ai::conversation(Ctx{}, {}, " 剪短 ");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].role, "system");
  EXPECT_EQ(m[0].content, ai::instruction());
  EXPECT_EQ(m[1].role, "user");
  EXPECT_EQ(m[1].content, "【项目现状】\n项目里还没有素材。\n\n【用户说】 剪短 ");

  // A leading assistant greeting goes; "bot" and "system" count as assistant; blank turns are
  // skipped; two user turns join; the request joins a last user turn.
  std::vector<Turn> h = {{"assistant", "你好"}, {"user", "u1"},      {"user", "u2"}, {"bot", "b1"},
                         {"system", "s1"},      {"user", " \u3000"}, {"user", "u3"}};
  m = ai::conversation(Ctx{}, h, "t");
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1].content, "u1\nu2");
  EXPECT_EQ(m[2].role, "assistant");
  EXPECT_EQ(m[2].content, "b1\ns1");
  EXPECT_EQ(m[3].content, "u3\n【项目现状】\n项目里还没有素材。\n\n【用户说】t");

  // Only the last 12 turns, each cut to 600 characters.
  std::vector<Turn> many;
  // Even turns are the user's. The last 12 are t8 to t19, ending with the assistant, so the
  // request has no user turn to join and stands alone: 1 system + 12 + 1 = 14 messages.
  for (int i = 0; i < 20; ++i) many.push_back({i % 2 ? "assistant" : "user", "t" + std::to_string(i)});
  std::string longer;
  for (int i = 0; i < 1000; ++i) longer += "长";
  many.back().text = longer;
  m = ai::conversation(Ctx{}, many, "x");
  ASSERT_EQ(m.size(), 14u);
  EXPECT_EQ(m[1].content, "t8");
  // The last turn holds 1000 characters of 3 UTF-8 bytes each; the cut counts characters, so 1800
  // bytes remain and no character is split.
  EXPECT_EQ(m[12].content.size(), 600u * 3);
}

// The whole request against the fake peers, per route.
class AiAsk : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a peer without an address is
  // reported once, with its first output line.
  void SetUp() override { ASSERT_FALSE(peer.url().empty()) << peer.first_line(); }
  // The provider picks the route: "anthropic" goes to /v1/messages, "openai" and an empty name to
  // /chat/completions. The model name differs from the peer's "fake-gpt", so a test can tell which
  // of the two ended up in the result.
  Settings key(std::string provider) {
    Settings s;
    s.mode = "key";
    s.provider = std::move(provider);
    s.base_url = peer.url();
    s.model = "m-set";
    s.api_key = "sk-live-1";
    return s;
  }
  Settings server() {
    Settings s;
    s.mode = "server";
    // The trailing slash must not show up doubled in the logged path.
    s.server_url = peer.url() + "/";
    s.server_token = "tok-1";
    return s;
  }
  void reply(const std::string& route, const std::string& text) {
    peer.script(route, json::array({{{"reply", text}}}));
  }
  support::FakePeer peer;
};

// Prose surrounds the object and the reply is padded, so the JSON has to be found and the text
// trimmed. The model counts clips from 1: index 2 comes out as 1.
const std::string good =
    R"(好的：{"reply":" 改好了 ","ops":[{"op":"remove","index":2}],"need":"music","suggestions":["再短点"]} 完)";

// Keeps just the four headers the routes are checked on, in logged order, so transport headers
// such as Host cannot upset the comparison. Names are matched in lower case.
std::vector<std::string> our_headers(const json& entry) {
  std::vector<std::string> out;
  for (const auto& h : entry["headers"]) {
    std::string n = h[0];
    if (n == "authorization" || n == "x-api-key" || n == "anthropic-version" || n == "content-type")
      out.push_back(n + ": " + h[1].get<std::string>());
  }
  return out;
}

TEST_F(AiAsk, ChatCompletionsRoute) {
  reply("/chat/completions", good);
  auto r = ai::ask(key("openai"), sample(), {{"user", "早"}}, "删第二段");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ai::write(*r),
            R"({"reply":"改好了","ops":[{"op":"remove","index":1}],"need":"music","suggestions":["再短点"],)"
            R"("model":"fake-gpt","credits":null,"balance":null})");
  auto log = peer.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/chat/completions");
  EXPECT_EQ(our_headers(log[0]),
            (std::vector<std::string>{"authorization: Bearer sk-live-1", "content-type: application/json"}));
  std::string body = log[0]["body"];
  // Checked as raw text because parsing would hide the key order: `content` opens the message and
  // `messages` opens the body.
  EXPECT_TRUE(body.starts_with(R"({"messages":[{"content":")")) << body.substr(0, 80);
  EXPECT_NE(body.find(R"(],"model":"m-set","response_format":{"type":"json_object"},"temperature":0.2})"),
            std::string::npos);
  json sent = json::parse(body);
  EXPECT_EQ(sha256_hex(sent["messages"][0]["content"].get<std::string>()), instruction_sha);
  EXPECT_EQ(sent["messages"][0]["role"], "system");
}

TEST_F(AiAsk, AnthropicRoute) {
  // The text blocks are joined, skipping the tool block between them: neither half is valid JSON
  // alone, but together they are {"reply":"嗯"}.
  peer.script("/v1/messages", json::array({{{"body",
                                             {{"content", json::array({{{"type", "text"}, {"text", "{\"reply\":"}},
                                                                       {{"type", "tool"}},
                                                                       {{"type", "text"}, {"text", "\"嗯\"}"}}})}}}}}));
  auto r = ai::ask(key("anthropic"), sample(), {}, "你好");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reply, "嗯");
  EXPECT_EQ(r->model, "m-set");  // no "model" in the answer
  auto log = peer.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/v1/messages");
  EXPECT_EQ(our_headers(log[0]), (std::vector<std::string>{"x-api-key: sk-live-1", "anthropic-version: 2023-06-01",
                                                           "content-type: application/json"}));
  std::string body = log[0]["body"];
  EXPECT_TRUE(body.starts_with(R"({"max_tokens":2048,"messages":[{"content":"【项目现状】)")) << body.substr(0, 80);
  json sent = json::parse(body);
  EXPECT_EQ(sha256_hex(sent["system"].get<std::string>()), instruction_sha);
  // The instruction travels in the top-level `system` field on this route, so the user's turn is
  // the only message.
  EXPECT_EQ(sent["messages"].size(), 1u);

  // Blocks without text, or only white space, are no reply.
  peer.script("/v1/messages",
              json::array({{{"body", {{"content", json::array({{{"type", "text"}, {"text", " \n"}}})}}}},
                           {{"body", {{"content", json::array({{{"type", "image"}}})}}}}}));
  EXPECT_EQ(ai::ask(key("anthropic"), sample(), {}, "x").error(), ai::empty_answer_text);
  EXPECT_EQ(ai::ask(key("anthropic"), sample(), {}, "x").error(), ai::empty_answer_text);
}

TEST_F(AiAsk, ServerRoute) {
  // The second answer's 1.5 has a fraction and its 9223372036854775808 is one above the largest
  // signed 64-bit integer. Both come back unset while the reply still succeeds.
  peer.script("/api/client/ai/chat",
              json::array({{{"body", {{"content", "{\"reply\":\"ok\"}"}, {"credits_used", 3}, {"balance", 97}}}},
                           {{"body",
                             {{"content", "{\"reply\":\"ok\"}"},
                              {"credits_used", 1.5},
                              {"balance", 9223372036854775808ull},
                              {"model", "cloud-m"}}}}}));
  auto r = ai::ask(server(), sample(), {}, "x");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->credits, 3);
  EXPECT_EQ(r->balance, 97);
  EXPECT_EQ(r->model, "");
  r = ai::ask(server(), sample(), {}, "x");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->credits);
  EXPECT_FALSE(r->balance);
  EXPECT_EQ(r->model, "cloud-m");
  auto log = peer.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/api/client/ai/chat");
  EXPECT_EQ(our_headers(log[0]),
            (std::vector<std::string>{"authorization: Bearer tok-1", "content-type: application/json"}));
  std::string body = log[0]["body"];
  EXPECT_TRUE(body.starts_with(R"({"capability":"chat","json":true,"messages":[{"content":")"));
  EXPECT_EQ(sha256_hex(json::parse(body)["messages"][0]["content"].get<std::string>()), instruction_sha);
}

TEST_F(AiAsk, OneResendWithoutJsonModeOnlyForChatCompletions) {
  peer.config({{"reject_response_format", true}});
  auto r = ai::ask(key(""), sample(), {}, "x");
  ASSERT_TRUE(r) << r.error();
  auto log = peer.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(json::parse(log[0]["body"].get<std::string>()).contains("response_format"));
  EXPECT_FALSE(json::parse(log[1]["body"].get<std::string>()).contains("response_format"));

  // The resend's own failure is the answer; no third request.
  peer.reset();
  peer.script("/chat/completions",
              json::array({{{"status", 400}, {"body", {{"error", {{"message", "first"}}}}}}, {{"status", 429}}}));
  // The 429 of the second try decides the sentence; the message "first" from the 400 is dropped.
  EXPECT_EQ(ai::ask(key("openai"), sample(), {}, "x").error(), "请求太频繁或额度用完了，请稍后再试（429）");
  EXPECT_EQ(peer.log().size(), 2u);

  // Anthropic and the cloud service are asked once.
  peer.reset();
  peer.script("/v1/messages", json::array({{{"status", 400}, {"body", {{"error", {{"message", "bad"}}}}}}}));
  EXPECT_EQ(ai::ask(key("anthropic"), sample(), {}, "x").error(), "模型请求失败（400）：bad");
  peer.script("/api/client/ai/chat", json::array({{{"status", 400}}}));
  EXPECT_EQ(ai::ask(server(), sample(), {}, "x").error(), "模型请求失败（400）");
  // One request for each of the two routes: a resend on either would raise the count.
  EXPECT_EQ(peer.log().size(), 2u);
}

TEST_F(AiAsk, AnswersWithoutReplyText) {
  // Missing or empty choices, content that is a number or blank, and a body that is an array each
  // count as an empty answer, whatever the shape.
  const std::vector<json> bodies = {json::object(),
                                    {{"choices", json::array()}},
                                    {{"choices", {{{"message", {{"content", 5}}}}}}},
                                    {{"choices", {{{"message", {{"content", "  "}}}}}}},
                                    json::array({1})};
  for (const auto& b : bodies) {
    peer.script("/chat/completions", json::array({{{"body", b}}}));
    EXPECT_EQ(ai::ask(key(""), sample(), {}, "x").error(), ai::empty_answer_text) << b.dump();
  }
  // Text did arrive here but holds no JSON object, so the error is about the format instead of an
  // empty answer.
  reply("/chat/completions", "没有对象");
  EXPECT_EQ(ai::ask(key(""), sample(), {}, "x").error(), "AI 的回复格式不对，请重试");
}

}  // namespace
