#include "platform/json_write.h"
#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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

// Strings and integers come out exactly as the JSON library writes them (compact, minimal escapes,
// lower-case \u00XX, raw UTF-8, U+FFFD where the text is ill-formed in lossy mode), and strict mode
// refuses exactly the ill-formed texts.
TEST(JsonWrite, StringsAndIntegersAsTheLibraryWritesThem) {
  std::vector<std::string> texts = {"",
                                    "plain",
                                    "a\"b",
                                    "\\",
                                    "/",
                                    "\x7f",
                                    "中文字幕",
                                    "\xF0\x9F\x98\x80",
                                    "\xC3\xA9\xC3",
                                    "\xC0\xAF",
                                    "\xED\xA0\x80",
                                    "\xF4\x90\x80\x80",
                                    "\xE0\x9F\x80",
                                    "ok\xFFok",
                                    "\xE4\xB8",
                                    std::string("nul\0nul", 7)};
  for (int c = 0; c < 0x20; ++c) texts.push_back("<" + std::string(1, static_cast<char>(c)) + ">");
  for (const auto& text : texts) {
    const json tree = {{"k", text}, {text, json::array({text, -7, 0u, 18446744073709551615ull, INT64_MIN})}};
    const std::string want = tree.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(json_write::lossy(tree), want) << want;
    auto library_strict = [&] {
      try {
        return std::optional<std::string>(tree.dump());
      } catch (const json::exception&) {
        return std::optional<std::string>();
      }
    }();
    auto strict = json_write::strict(tree);
    ASSERT_EQ(strict.has_value(), library_strict.has_value()) << want;
    if (strict) {
      EXPECT_EQ(*strict, *library_strict);
    }
    std::string appended = "[";
    json_write::append_string(appended, text);
    EXPECT_EQ(appended, "[" + json(text).dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

// Floats: the shortest digits that read back to the same double, plain from 1e-5 up to below
// 1e16 (whole values keep ".0"), else a bare exponent; checked against to_chars' own forms over
// many bit patterns.
TEST(JsonWrite, FloatsInTheShortestPlainOrExponentForm) {
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  std::vector<double> values = {0.0, -0.0, 1e-5, 9.999999999999999e-6, 1e16, 9999999999999998.0, 123.456, -2.5e20};
  for (int i = 0; i < 20000; ++i) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    double v;
    if (i % 2) {
      std::memcpy(&v, &seed, sizeof v);
    } else {
      v = static_cast<double>(static_cast<std::int64_t>(seed % 2000000001) - 1000000000) *
          std::pow(10.0, static_cast<int>(seed >> 40) % 44 - 22);
    }
    if (std::isfinite(v)) values.push_back(v);
  }
  for (double v : values) {
    char sci[64];
    auto s = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const std::string sci_text(sci, s.ptr);
    const std::size_t e = sci_text.find('e');
    const int exp10 = std::stoi(sci_text.substr(e + 1));
    std::string want;
    if (exp10 + 1 > -5 && exp10 + 1 <= 16) {
      char fixed[400];
      auto f = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed);
      want.assign(fixed, f.ptr);
      if (want.find('.') == std::string::npos) want += ".0";
    } else {
      want = sci_text.substr(0, e) + "e" + std::to_string(exp10);
    }
    EXPECT_EQ(json_write::lossy(json(v)), want) << sci_text;
    EXPECT_EQ(num::json_float(v), want) << sci_text;
  }
}
