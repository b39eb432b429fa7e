#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Numbers, Texts) {
  EXPECT_EQ(num::shortest(30), "30");
  EXPECT_EQ(num::shortest(0.1), "0.1");
  EXPECT_EQ(num::shortest(-0.0), "0");
  EXPECT_EQ(num::shortest(1e21), "1000000000000000000000");
  EXPECT_EQ(num::shortest(1.5e-7), "0.00000015");
  EXPECT_EQ(num::fixed(1.5, 3), "1.500");
  EXPECT_EQ(num::fixed(-0.0001, 3), "0.000");
  EXPECT_EQ(num::fixed(-1.25, 2), "-1.25");
  EXPECT_EQ(num::json_float(2), "2.0");
  EXPECT_EQ(num::json_float(0.1), "0.1");
  EXPECT_EQ(num::json_float(NAN), "null");
  EXPECT_EQ(num::json_float32(0.1f), "0.1");
  EXPECT_EQ(num::json_float32(1.0f), "1.0");
}

TEST(Numbers, Millis) {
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
