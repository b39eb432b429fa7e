#include "platform/json_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

}  // namespace

TEST(JsonRead, DepthLimitCountsOnlyRealBrackets) {
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {nested(512), true},
      {nested(513), false},
      {"{\"a\":" + nested(511) + "}", true},
      {"{\"a\":" + nested(512) + "}", false},
      {"\"" + std::string(5000, '[') + "\"", true},       // brackets inside a string
      {"[\"\\\"" + std::string(600, '{') + "\"]", true},  // escaped quote keeps the string open
      {std::string(600, ']') + nested(3), true},          // stray closers never go negative
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_read::within_depth(c.text), c.within) << c.text.substr(0, 40);
}

TEST(JsonRead, ParseRefusesDeepTextBeforeBuildingATree) {
  EXPECT_EQ(json_read::parse(nested(200000)).error(), json_read::Fault::too_deep);
  // Unbalanced and deep is still "too deep": nothing is parsed.
  EXPECT_EQ(json_read::parse(std::string(100000, '[')).error(), json_read::Fault::too_deep);
  EXPECT_EQ(json_read::parse("{\"a\":").error(), json_read::Fault::invalid);
  auto ok = json_read::parse(nested(512));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->is_array());
  EXPECT_EQ(json_read::parse("{\"a\":[1,2]}")->at("a").size(), 2u);
}

// The member a refusal names: the top-level key inside which the limit is first passed.
TEST(JsonRead, DeepMemberNamesTheTopLevelKey) {
  struct Case {
    std::string text;
    std::optional<std::string> key;
  } cases[] = {
      {"{\"db\":" + nested(512) + "}", "db"},
      {"{\"db\":" + nested(511) + "}", std::nullopt},                                // within the limit
      {"{\"a\":1,\"b\":[2],\"c\":" + nested(600) + "}", "c"},                        // a later member
      {"{\"a\":{\"inner\":" + nested(600) + "}}", "a"},                              // a nested key is not named
      {"{\"k\\u00e9\\\"\":" + nested(600) + "}", "k\xC3\xA9\""},                     // the key decoded
      {"{\"a\":\"" + std::string(700, '[') + "\",\"b\":" + nested(513) + "}", "b"},  // brackets in strings
      {nested(513), std::nullopt},                                                   // no object to name a key in
      {"{" + nested(600) + "}", std::nullopt},                                       // no key before the depth
  };
  for (const auto& c : cases) EXPECT_EQ(json_read::deep_member(c.text), c.key) << c.text.substr(0, 40);
}

namespace {

// Equal trees with equal number kinds: the library's own == holds 1 and 1u and 1.0 for equal.
bool same_tree(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case nlohmann::json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_tree(a[i], b[i])) return false;
      return true;
    case nlohmann::json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i.key() != j.key() || !same_tree(i.value(), j.value())) return false;
      return true;
    }
    case nlohmann::json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;  // -0.0 is not 0.0
    }
    default: return a == b;
  }
}

// What the reader must answer for `text`: the JSON library's tree, refused as too deep whenever
// the text nests past the limit, valid or not.
void expect_library_result(const std::string& text, std::size_t limit = json_read::max_depth) {
  auto got = json_read::parse(text, limit);
  if (!json_read::within_depth(text, limit)) {
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), json_read::Fault::too_deep) << text;
    return;
  }
  auto want = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (want.is_discarded()) {
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), json_read::Fault::invalid) << text;
    return;
  }
  ASSERT_TRUE(got) << text;
  EXPECT_TRUE(same_tree(*got, want)) << text << " read as " << got->dump();
}

}  // namespace

// The reader builds the very tree the JSON library builds, and refuses exactly what it refuses.
TEST(JsonRead, SameTreesAndRefusalsAsTheLibrary) {
  const std::vector<std::string> texts = {
      // numbers: kinds, limits of 64 bits, floats, overflow, underflow, bad forms
      "0",
      "-0",
      "1",
      "-1",
      "18446744073709551615",
      "18446744073709551616",
      "9223372036854775807",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "1.0",
      "-0.0",
      "0.1",
      "1e2",
      "1E+2",
      "1e-2",
      "2.5e-308",
      "4.9e-324",
      "1e-400",
      "-1e-400",
      "1.7976931348623157e308",
      "1.8e308",
      "1e400",
      "-1e400",
      "01",
      "-",
      "-a",
      "1.",
      ".5",
      "+1",
      "1e",
      "1e+",
      "0x10",
      "1.5e3.2",
      "[1,-0,0.0,1e0]",
      "00",
      "-01",
      "9007199254740993",
      "0.30000000000000004",
      // literals and blanks
      "true",
      "false",
      "null",
      " \t\r\n null \n",
      "nul",
      "truex",
      "True",
      "[true,false,null]",
      "\v1",
      "1 2",
      "\xEF\xBB\xBF[1]",
      "\xEF\xBB[1]",
      "\xEF\xBB\xBF\xEF\xBB\xBF[1]",
      " \xEF\xBB\xBF[1]",
      "",
      " ",
      // strings: escapes, surrogates, control characters, UTF-8 rules
      R"("")",
      R"("a\"b\\c\/d\b\f\n\r\t")",
      R"("\u0000")",
      R"("\u00e9\u00C9")",
      R"("\u4e2d")",
      R"("\ud83d\ude00")",
      R"("\ud83d")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      R"("\ude00")",
      R"("\u12")",
      R"("\u12g4")",
      R"("\x41")",
      R"("\'")",
      "\"a\nb\"",
      "\"a\tb\"",
      "\"\x1f\"",
      "\"\x7f\"",
      "\"中文字幕\"",
      "\"\xC3\xA9\"",
      "\"\xC0\xAF\"",
      "\"\xC2\"",
      "\"\xE0\x9F\x80\"",
      "\"\xED\xA0\x80\"",
      "\"\xED\x9F\xBF\"",
      "\"\xF0\x90\x80\x80\"",
      "\"\xF4\x8F\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\xFF\"",
      "\"abc",
      "\"abc\\",
      "\"\\",
      // containers
      "[]",
      "{}",
      "[ ]",
      "{ }",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1,\"a\":2}",
      "{\"b\":1,\"a\":{\"d\":[],\"c\":{}}}",
      "{\"a\":[1,{\"b\":null}],\"\":\"\"}",
      "[[[]]]",
      "[[[]]",
      "[]]",
      "{\"a\"}",
      "{\"a\":}",
      "{1:2}",
      "[\"a\",{\"x\":\"\\u0041\"}]",
      "{\"\\u0000\":1}",
      "{\"k\\u00e9\":{\"k\\u00e9\":2}}",
  };
  for (const auto& text : texts) expect_library_result(text);
  // Nesting around the limit, valid and not.
  expect_library_result(nested(512));
  expect_library_result(nested(513));
  expect_library_result("[" + nested(511) + ",x]");
  expect_library_result("x" + nested(600));
  expect_library_result("[1," + std::string(520, '[') + "}");
  expect_library_result("{\"a\":" + nested(3) + "}", 3);
  expect_library_result("{\"a\":" + nested(2) + "}", 3);
}

// Byte-level damage to a realistic document: every variant must come out as the library says.
TEST(JsonRead, DamagedDocumentsAsTheLibraryReadsThem) {
  const std::string doc =
      R"({"projects":[{"id":"p-1","name":"项目 1","rev":-3,"clips":[{"in":0.5,"out":3.25,"caption":"第0段\n字幕",)"
      R"("big":18446744073709551615,"e":1.5e-7,"esc":"\u4e2d\ud83d\ude00\"\\"}]}],"assets":[],"tasks":[null,true]})";
  const std::string alphabet = "{}[]\",:\\-+.eE0123456789 tfnu\x01\xC3\xA9\xFF";
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  expect_library_result(doc);
  for (int round = 0; round < 3000; ++round) {
    std::string text = doc;
    const int edits = 1 + static_cast<int>(next() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = next() % text.size();
      const char c = alphabet[next() % alphabet.size()];
      switch (next() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text.erase(at, 1);
      }
    }
    expect_library_result(text);
  }
}
