/*
 * Runs check::check over a table of shot lists, asset lists and optional target lengths, and
 * compares the returned issues in order, by shot index and exact message. An issue about the plan
 * as a whole has no index and follows the issues of single shots. A second test pins how seconds
 * are rounded in the messages.
 */
#include "check/check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using check::Issue;
constexpr auto none = std::nullopt;

struct Case {
  std::string name;
  std::vector<check::Shot> shots;
  std::vector<check::Asset> assets;
  std::optional<double> target;
  std::vector<Issue> want;
};

TEST(Check, Table) {
  const std::vector<check::Asset> lib = {{"a", 10}, {"b", 100}};
  // Small overruns are forgiven. With a 10 second medium an out of 10.001 passes and 10.0011
  // doesn't, although the message then prints 10.00 for both figures. With a target of 30 a total
  // of 29.97 passes, while 29.96 is reported as 0.04 short.
  const std::vector<Case> cases = {
      {"empty plan, even with a total", {}, lib, 30, {{none, "方案中没有镜头"}}},
      {"sound plan", {{"a", 0, 10}}, lib, std::nullopt, {}},
      {"missing medium", {{"a", 0, 1}, {"zz", 0, 1}}, lib, std::nullopt, {{1, "素材缺失"}}},
      {"ids are case-sensitive", {{"A", 0, 1}}, lib, std::nullopt, {{0, "素材缺失"}}},
      {"no known media", {{"a", 0, 1}, {"b", 0, 1}}, {}, std::nullopt, {{0, "素材缺失"}, {1, "素材缺失"}}},
      {"first of two equal ids wins",
       {{"d", 0, 5}},
       {{"d", 4}, {"d", 50}},
       std::nullopt,
       {{0, "出点 5.00 秒超出素材长度 4.00 秒"}}},
      {"negative in point", {{"a", -1, 2}}, lib, std::nullopt, {{0, "入出点无效"}}},
      {"out before in", {{"a", 3, 2}}, lib, std::nullopt, {{0, "入出点无效"}}},
      {"non-finite out", {{"a", 0, INFINITY}}, lib, std::nullopt, {{0, "入出点无效"}}},
      {"in equal to out adds nothing", {{"a", 2, 2}}, lib, std::nullopt, {}},
      {"out within the slack", {{"a", 0, 10.001}}, lib, std::nullopt, {}},
      {"out past the slack", {{"a", 0, 10.0011}}, lib, std::nullopt, {{0, "出点 10.00 秒超出素材长度 10.00 秒"}}},
      {"short within a frame", {{"b", 0, 29.97}}, lib, 30, {}},
      {"short", {{"b", 0, 29.96}}, lib, 30, {{none, "总时长 29.96 秒，距要求的 30 秒还差 0.04 秒，需补充素材"}}},
      {"long", {{"b", 0, 30.05}}, lib, 30, {{none, "总时长 30.05 秒，超出要求的 30 秒 0.05 秒"}}},
      {"fractional target",
       {{"a", 0, 10}},
       lib,
       12.5,
       {{none, "总时长 10.00 秒，距要求的 12.5 秒还差 2.50 秒，需补充素材"}}},
      {"shots with issues do not count",
       {{"a", 0, 10}, {"x", 0, 20}, {"a", 0, 11}},
       lib,
       30,
       {{1, "素材缺失"},
        {2, "出点 11.00 秒超出素材长度 10.00 秒"},
        {none, "总时长 10.00 秒，距要求的 30 秒还差 20.00 秒，需补充素材"}}},
  };
  for (const auto& c : cases) {
    // Names the case in the failures below, which otherwise show just the numbers that differ.
    SCOPED_TRACE(c.name);
    auto got = check::check(c.shots, c.assets, c.target);
    // Stops before got and c.want are indexed side by side.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].index, c.want[i].index) << i;
      EXPECT_EQ(got[i].message, c.want[i].message) << i;
    }
  }
}

// The medium lasts 0.1 seconds so that both out points overrun it and are printed in the message.
TEST(Check, TwoDecimalsRoundTheExactValueTiesToEven) {
  // 0.125 is exact in binary: a true tie, rounded to even; 0.135 is stored just above.
  auto a = check::check({{"m", 0, 0.125}}, {{"m", 0.1}}, std::nullopt);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].message, "出点 0.12 秒超出素材长度 0.10 秒");
  auto b = check::check({{"m", 0, 0.135}}, {{"m", 0.1}}, std::nullopt);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].message, "出点 0.14 秒超出素材长度 0.10 秒");
}

}  // namespace
