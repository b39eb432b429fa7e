#include "platform/json_read.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
      {"\"" + std::string(5000, '[') + "\"", true},          // brackets inside a string
      {"[\"\\\"" + std::string(600, '{') + "\"]", true},     // escaped quote keeps the string open
      {std::string(600, ']') + nested(3), true},             // stray closers never go negative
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
      {"{\"db\":" + nested(511) + "}", std::nullopt},                          // within the limit
      {"{\"a\":1,\"b\":[2],\"c\":" + nested(600) + "}", "c"},                    // a later member
      {"{\"a\":{\"inner\":" + nested(600) + "}}", "a"},                         // a nested key is not named
      {"{\"k\\u00e9\\\"\":" + nested(600) + "}", "k\xC3\xA9\""},                  // the key decoded
      {"{\"a\":\"" + std::string(700, '[') + "\",\"b\":" + nested(513) + "}", "b"},  // brackets in strings
      {nested(513), std::nullopt},                                             // no object to name a key in
      {"{" + nested(600) + "}", std::nullopt},                                 // no key before the depth
  };
  for (const auto& c : cases) EXPECT_EQ(json_read::deep_member(c.text), c.key) << c.text.substr(0, 40);
}
