/*
 * Checks the exact text shell::dump writes for JSON values, and that the text parses back to an
 * equal value.
 */
#include "shell/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using nlohmann::json;

TEST(JsonText, ShortestFloatsExactIntegersSortedKeys) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so integers must not pass through
  // one. Keys given as b, a come out as a, b, also in nested objects. The stray byte 0xFF becomes
  // U+FFFD.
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
    EXPECT_EQ(shell::dump(value), want);
    // The text reads back to the same value (non-finite floats and ill-formed text aside).
    if (want != "null" && want.find("\xEF\xBF\xBD") == std::string::npos) {
      // Values written as "null" are skipped because NaN and infinity do not come back as numbers.
      EXPECT_EQ(json::parse(shell::dump(value)), value) << want;
    }
  }
}
