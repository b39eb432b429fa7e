/*
 * Pins the exact texts and integers that the number helpers give for chosen inputs; the checks
 * share no state and may run in any order. The plain decimal forms drop the sign of a zero, while
 * the JSON forms keep it and turn NaN into null. The conversions to thousandths round to a whole
 * number and stop at the ends of their integer type instead of overflowing.
 */
#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

TEST(Numbers, Texts) {
  EXPECT_EQ(num::shortest(30), "30");
  EXPECT_EQ(num::shortest(0.1), "0.1");
  EXPECT_EQ(num::shortest(-0.0), "0");
  EXPECT_EQ(num::shortest(1e21), "1000000000000000000000");
  EXPECT_EQ(num::shortest(1.5e-7), "0.00000015");
  EXPECT_EQ(num::fixed(1.5, 3), "1.500");
  // The value rounds to zero at three decimals, and the minus sign goes with it.
  EXPECT_EQ(num::fixed(-0.0001, 3), "0.000");
  EXPECT_EQ(num::fixed(-1.25, 2), "-1.25");
  EXPECT_EQ(num::json_float(2), "2.0");
  EXPECT_EQ(num::json_float(0.1), "0.1");
  EXPECT_EQ(num::json_float(NAN), "null");
  EXPECT_EQ(num::json_float32(0.1f), "0.1");
  EXPECT_EQ(num::json_float32(1.0f), "1.0");
}

// Floats as the system's JSON writer lays them out: plain decimals in the middle range (whole
// numbers keep ".0"), a bare exponent outside it. to_chars alone would write 1e+05 and 1e-04.
TEST(Numbers, JsonFloatLayout) {
  const std::vector<std::pair<double, std::string>> doubles = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100000.0, "100000.0"},
      {1e7, "10000000.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {-2.5e20, "-2.5e20"},
      {12345678.9, "12345678.9"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.001298, "0.001298"},
      {3.0517578125e-05, "0.000030517578125"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [v, want] : doubles) EXPECT_EQ(num::json_float(v), want) << want;
  // The digits are the shortest that read back to the same float: widened to double, 0.3f would
  // need 0.30000001192092896. The exponent starts elsewhere too: 1e13f has one where a double is
  // plain up to 1e15, and 1e-6f is plain where the double 1e-6 is not.
  const std::vector<std::pair<float, std::string>> floats = {
      {0.0f, "0.0"},
      {100000.0f, "100000.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e-5f, "0.00001"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {3.0517578e-05f, "0.000030517578"},
      {0.3f, "0.3"},
  };
  for (const auto& [v, want] : floats) EXPECT_EQ(num::json_float32(v), want) << want;
}

TEST(Numbers, Millis) {
  // 1.2345 gives 1234.5 thousandths, and a half goes away from zero: up to 1235 here, down to -1
  // for -0.0005.
  EXPECT_EQ(num::millis(1.2345), 1235);
  EXPECT_EQ(num::millis(0.0005), 1);
  EXPECT_EQ(num::millis(-0.0005), -1);
  EXPECT_EQ(num::millis(INFINITY), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(num::millis(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(num::millis(NAN), 0);
}

TEST(Numbers, UnsignedMillis) {
  EXPECT_EQ(num::umillis(1.2345), 1235u);
  EXPECT_EQ(num::umillis(0.0005), 1u);
  EXPECT_EQ(num::umillis(-0.0005), 0u);
  EXPECT_EQ(num::umillis(NAN), 0u);
  EXPECT_EQ(num::umillis(1e16), 10000000000000000000u);  // past the signed range, still exact
  EXPECT_EQ(num::umillis(1e300), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(num::umillis(INFINITY), std::numeric_limits<std::uint64_t>::max());
}
