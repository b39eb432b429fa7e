/*
 * Checks how a target length is read from a Chinese prompt and how clip lengths are cut to fit it.
 * The figure before 秒 gives the seconds, and text before 每段 (each segment) gives the total, while
 * a figure after it caps single clips. Planning applies the cap first and then shares the total
 * among the clips. Clips are only ever shortened, and their order is kept.
 */
#include "plan/plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

struct SecondsCase {
  std::string text;
  std::optional<double> want;
};

// No usable figure means nullopt, never 0 or infinity: zero, two points in one run, a lone point,
// and 400 nines, which overflow a double.
TEST(PlanSeconds, ReadsTheFigureBeforeTheFirstSecondMark) {
  const std::vector<SecondsCase> cases = {
      {"时长 30 秒", 30},
      {"2.5秒", 2.5},
      {"共.5秒", 0.5},
      {"5.秒", 5},
      {"时长\u300030\u3000秒", 30},  // ideographic spaces
      {"三十秒", std::nullopt},
      {"0秒", std::nullopt},
      {"0.0秒", std::nullopt},
      {"1.2.3秒", std::nullopt},
      {".秒", std::nullopt},
      {"秒", std::nullopt},
      {"30", std::nullopt},
      {"10秒到20秒", 10},
      {"３０秒", 30},  // full-width digits and point, as Chinese input methods type them
      {"２．５ 秒", 2.5},
      {"1２.５秒", 12.5},
      {"３０", std::nullopt},
      {"．秒", std::nullopt},
      {"1e3秒", 3},  // only the digit run right before 秒
      {std::string(400, '9') + "秒", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plan::seconds(c.text), c.want);
  }
}

TEST(PlanTotal, TakesOnlyTheTextBeforeEachSegment) {
  // The 30 stands after 每段, so it is not taken as the total.
  EXPECT_EQ(plan::total("每段5秒，总共30秒"), std::nullopt);
  EXPECT_EQ(plan::total("30秒每段5秒"), 30);
  EXPECT_EQ(plan::total("总共 30 秒，每段 5 秒"), 30);
  EXPECT_EQ(plan::total("做一个 12.5 秒的短片"), 12.5);
  EXPECT_EQ(plan::total("随便剪"), std::nullopt);
}

struct PlanCase {
  std::string prompt;
  std::vector<double> durations;
  std::vector<double> want;
};

TEST(PlanPlan, FitsLengthsSmallestFirst) {
  // Capped at 3 s the eight clips sum to 21, over 20. Smallest first, 1 and 2 lie below their even
  // shares (20/8, then 19/7) and stay; the other six split the remaining 17.
  const double share = 17.0 / 6.0;
  const std::vector<PlanCase> cases = {
      {"30秒", {10, 10, 10}, {10, 10, 10}},
      {"30秒", {5, 20, 20}, {5, 12.5, 12.5}},
      {"每段3秒", {5, 2, 8}, {3, 2, 3}},
      {"20秒每段3秒", {5, 2, 8, 10, 1, 4, 6, 7}, {share, 2, share, share, 1, share, share, share}},
      {"10秒", {0, 8, 8}, {0, 5, 5}},  // a zero length keeps 0 and takes no share
      {"10秒", {2, 3}, {2, 3}},        // never lengthened
      {"每段秒", {5, 2}, {5, 2}},      // no figure: no limit
      {"30秒", {}, {}},
      {"随便", {1e9}, {1e9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    auto got = plan::plan(c.prompt, c.durations);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_DOUBLE_EQ((*got)[i], c.want[i]) << "clip " << i;
  }
}

TEST(PlanPlan, SharesSumToTheTotal) {
  auto got = plan::plan("20秒每段3秒", {5, 2, 8, 10, 1, 4, 6, 7});
  ASSERT_TRUE(got.has_value());
  double sum = 0;
  for (double v : *got) sum += v;
  EXPECT_NEAR(sum, 20, 1e-12);
}

TEST(PlanPlan, RefusesNegativeOrNonFiniteLengths) {
  // One bad length refuses the whole list, and even -1e-300 counts as negative: there is no
  // tolerance around zero.
  for (double bad : {-1.0, -1e-300, std::numeric_limits<double>::infinity(), std::nan("")}) {
    auto got = plan::plan("30秒", {5, bad});
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error(), "无效的视频时长");
  }
  // Checked even when no figure is named.
  EXPECT_FALSE(plan::plan("", {-2}).has_value());
}

}  // namespace
