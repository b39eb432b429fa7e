#include "platform/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using nlohmann::json;

TEST(JsonWrite, ShortestFloatsExactIntegersSortedKeys) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json(0.001298), "0.001298"},
      {json(0.012351), "0.012351"},
      {json(2.0), "2.0"},
      {json(-0.0), "-0.0"},
      {json(0.1), "0.1"},
      {json(std::nan("")), "null"},
      {json(std::numeric_limits<double>::infinity()), "null"},
      {json(18446744073709551615ull), "18446744073709551615"},
      {json(9007199254740993ull), "9007199254740993"},
      {json(-5), "-5"},
      {json(nullptr), "null"},
      {json(true), "true"},
      {json("a\"b\\\n中"), "\"a\\\"b\\\\\\n中\""},
      {json(std::string("bad\xff")), "\"bad\xEF\xBF\xBD\""},
      {json::array(), "[]"},
      {json::object(), "{}"},
      {json{{"b", json::array({1, 0.001298, "x"})}, {"a", json{{"d", 2.5}, {"c", nullptr}}}},
       R"({"a":{"c":null,"d":2.5},"b":[1,0.001298,"x"]})"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(json_write::lossy(value), want);
    // Strict mode writes the same bytes wherever it writes at all.
    if (auto strict = json_write::strict(value)) {
      EXPECT_EQ(*strict, want);
    }
    // The text reads back to the same value (non-finite floats and ill-formed text aside).
    if (want != "null" && want.find("\xEF\xBF\xBD") == std::string::npos) {
      EXPECT_EQ(json::parse(json_write::lossy(value)), value) << want;
    }
  }
}

// Strict refuses what lossy replaces or lets through: ill-formed text (in values and keys) and
// nesting past the reader's limit, counted from the level the value stands at.
TEST(JsonWrite, StrictRefusesWhatLossyRepairs) {
  // Levels are counted from 0: 513 nested arrays put the innermost one at level 512, the last
  // one allowed.
  json at_limit = json::array();
  for (int i = 0; i < 512; ++i) at_limit = json::array({at_limit});
  json deep = json::array({at_limit});
  const json bad_key = {{std::string("k\xC3"), 1}};
  struct Case {
    json value;
    int depth;
    bool strict_ok;
  };
  const std::vector<Case> cases = {
      {json(std::string("bad\xff")), 0, false},
      {bad_key, 0, false},
      {at_limit, 0, true},
      {deep, 0, false},
      {at_limit, 1, false},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(json_write::append(out, c.value, json_write::Mode::strict, c.depth).has_value(), c.strict_ok)
        << json_write::lossy(c.value).substr(0, 20);
    std::string lossy;
    EXPECT_TRUE(json_write::append(lossy, c.value, json_write::Mode::lossy, c.depth));
  }
  EXPECT_EQ(json_write::strict(json(std::string("\xff"))).error(), "JSON 写入失败：文本不是有效的 UTF-8");
  EXPECT_EQ(json_write::strict(deep).error(), "JSON 写入失败：层级太深");
  EXPECT_EQ(json_write::lossy(bad_key), "{\"k\xEF\xBF\xBD\":1}");
}
