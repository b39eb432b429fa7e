/*
 * Feeds reply texts to ai::parse_reply and compares what comes out with exact text. Most refusals
 * and all table rows go through one helper that turns a result into a single string, the written
 * operations or the error sentence. The table test reads its rows from the file named by
 * AI_REPLY_TABLE and picks a prepared timeline by name for each, while the other tests use one of
 * those timelines with texts written in place.
 */
#include "ai/reply.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

using ai::Ctx;
using json = nlohmann::json;

// Complaints about the operations stand between these two. The tail is compared only where the
// whole sentence is known; the unknown-operation check stops at the head and its first words.
const std::string wrap_head = "AI 给的剪辑方案有问题：";
const std::string wrap_tail = "。可以点「重试」或换个说法";

// The other contexts derive from c4, so c4 must be filled before they are made: c2 keeps its first
// two clips, sel adds a selection, and none has the materials but no clips.
std::map<std::string, Ctx> snapshots() {
  Ctx c4;
  c4.materials = {{"a.mp4", 20}, {"b.mp4", 12}};
  c4.clips = {{0, 0, 6, "", false}, {1, 0, 3, "", false}, {0, 6, 18, "", false}, {1, 3, 5, "", false}};
  Ctx c2 = c4;
  c2.clips.resize(2);
  Ctx sel = c4;
  sel.selected = 2;
  Ctx none;
  none.materials = c4.materials;
  return {{"c4", c4}, {"c2", c2}, {"sel", sel}, {"none", none}};
}

// On success only the operations are shown, so a test of the reply, need or suggestions has to
// call parse_reply itself.
std::string outcome(std::string_view text, const Ctx& ctx) {
  auto r = ai::parse_reply(text, ctx);
  return r ? chat::write(r->ops) : r.error();
}

TEST(AiReply, CaseTable) {
  std::ifstream in(AI_REPLY_TABLE);
  ASSERT_TRUE(in) << AI_REPLY_TABLE;
  auto ctxs = snapshots();
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A row is context, operations and expected outcome, split at the first two tabs. With no tab
    // at all t1 is npos, t1 + 1 wraps to 0 and the second search fails too, so checking t2 covers
    // both.
    auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos) << line;
    std::string ctx = line.substr(0, t1), ops = line.substr(t1 + 1, t2 - t1 - 1), want = line.substr(t2 + 1);
    // Checked first because operator[] below would quietly add an empty context for a misspelt
    // name.
    ASSERT_TRUE(ctxs.count(ctx)) << ctx;
    // The operations are spliced in as raw text, so a row may also hold something that is not
    // valid JSON.
    std::string text = R"({"reply":"r","ops":)" + ops + "}";
    EXPECT_EQ(outcome(text, ctxs[ctx]), want) << ops;
    ++rows;
  }
  // Keeps a table that was emptied or cut short from passing with hardly any rows run.
  EXPECT_GT(rows, 70);
}

TEST(AiReply, Extraction) {
  Ctx c = snapshots()["c4"];
  auto r = ai::parse_reply("好的，方案如下：\n{\"reply\":\"x\"}\n希望有用", c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reply, "x");
  // Two objects in one text are refused; neither is picked.
  EXPECT_EQ(outcome(R"({"reply":"a"} {"reply":"b"})", c), ai::bad_format_text);
  EXPECT_EQ(outcome(R"({"reply":"a")", c), ai::bad_format_text);
  EXPECT_EQ(outcome("} {", c), ai::bad_format_text);
  EXPECT_EQ(outcome("no braces", c), ai::bad_format_text);
  // A reply nested past the depth limit is refused before a tree is built.
  std::string deep = R"({"reply":"x","ops":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(outcome(deep, c), ai::bad_format_text);

  // Operations that are not an array count as none, and a blank reply then gets the "did not
  // understand" sentence. With an operation present, a missing reply gets the "done" sentence
  // instead.
  r = ai::parse_reply(R"({"ops":{"op":"undo"},"reply":"  "})", c);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ops.empty());
  EXPECT_EQ(r->reply, "我没太明白，可以换个说法吗？");
  r = ai::parse_reply(R"({"ops":[{"op":"undo"}]})", c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reply, "好的，已经按你的要求改好。");

  // The limit is 40: 41 operations are refused as a whole, and erasing one makes the same list
  // pass.
  json many = json::array();
  for (int i = 0; i < 41; ++i) many.push_back({{"op", "musicOff"}});
  EXPECT_EQ(outcome(json{{"ops", many}}.dump(), c), wrap_head + "一次的修改太多了" + wrap_tail);
  many.erase(many.begin());
  EXPECT_TRUE(ai::parse_reply(json{{"ops", many}}.dump(), c));

  auto unknown = ai::parse_reply(R"({"ops":[{"op":"zoom"}]})", c);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with(wrap_head + "第 1 条指令看不懂（zoom）：")) << unknown.error();
}

TEST(AiReply, ReplyNeedAndSuggestions) {
  Ctx c = snapshots()["c4"];
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "字";
  std::string long_reply;
  for (int i = 0; i < 1500; ++i) long_reply += "话";
  json reply = {{"reply", long_reply},
                {"need", "Media"},
                {"suggestions", json::array({"  再短点 ", "", 5, thirty, "a", "b", "c"})}};
  // Sizes are in bytes and each of these characters takes three in UTF-8, so 1500 characters cut
  // to 1000 give 3000. Of the seven suggestions the empty one and the number are dropped, the
  // first is trimmed, the thirty characters are cut to 24, and the first four left are kept, so
  // "c" falls away.
  auto r = ai::parse_reply(reply.dump(), c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reply.size(), 1000u * 3);
  EXPECT_FALSE(r->need);
  ASSERT_EQ(r->suggestions.size(), 4u);
  EXPECT_EQ(r->suggestions[0], "再短点");
  EXPECT_EQ(r->suggestions[1].size(), 24u * 3);
  EXPECT_EQ(r->suggestions[3], "b");
  r = ai::parse_reply(R"({"need":"music"})", c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->need, "music");
}

TEST(AiReply, ZeroBasedAndFinite) {
  json o = {{"index", 3}, {"from", 2.0}, {"to", nullptr}};
  EXPECT_TRUE(ai::to_zero_based(o, "index"));
  EXPECT_TRUE(ai::to_zero_based(o, "from"));
  EXPECT_TRUE(ai::to_zero_based(o, "to"));
  EXPECT_TRUE(ai::to_zero_based(o, "absent"));
  // The object is changed in place: 3 becomes 2, and 2.0 becomes the integer 1, not 1.0. Null
  // stays null and the absent key is not added.
  EXPECT_EQ(o.dump(), R"({"from":1,"index":2,"to":null})");
  json bad = {{"index", -2}};
  EXPECT_EQ(ai::to_zero_based(bad, "index").error(), "index 应该是从 1 开始的整数");
  EXPECT_EQ(ai::finite("时长", std::numeric_limits<double>::infinity()).error(), "时长不是有效数字");
  EXPECT_TRUE(ai::finite("时长", 1.5));
}

}  // namespace
