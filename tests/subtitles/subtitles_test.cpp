/*
 * Pins the SRT text that render builds from a list of cues, along with the text cleaning and time
 * stamps behind it. A cue carries a length and a text but no start time: it begins where the one
 * before it ended. The tests therefore give lengths and check the running clock in the output,
 * CRLF line ends included. When no cue can be written or a length is invalid, the result is an
 * error message instead.
 */
#include "subtitles/subtitles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using subtitles::Cue;

// The empty 1.5 s cue is not written and takes no number, yet it moves the clock: 2 + 0 + 1.5 puts
// the next block at 3.5 s.
TEST(Srt, WritesNumberedBlocksOnOneClock) {
  auto got = subtitles::render({{2, "你好"}, {0, "x"}, {1.5, ""}, {3, "  a \n\n\t b  "}});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got,
            "1\r\n00:00:00,000 --> 00:00:02,000\r\n你好\r\n\r\n"
            "2\r\n00:00:03,500 --> 00:00:06,500\r\na\r\nb\r\n\r\n");
}

// Lengths round to whole milliseconds: 0.4 ms becomes 0 and leaves nothing to write, while 0.5 ms
// becomes 1.
TEST(Srt, SkipsCuesThatRoundToNoTime) {
  auto tiny = subtitles::render({{0.0004, "a"}});
  ASSERT_FALSE(tiny.has_value());
  EXPECT_EQ(tiny.error(), "请先输入片段字幕");
  auto half = subtitles::render({{0.0005, "a"}});
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(*half, "1\r\n00:00:00,000 --> 00:00:00,001\r\na\r\n\r\n");
}

TEST(Srt, BlankTextCountsAsEmptyButKeepsItsTime) {
  auto got = subtitles::render({{1, " \n\u3000\r\n "}, {1, "b"}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "1\r\n00:00:01,000 --> 00:00:02,000\r\nb\r\n\r\n");
  EXPECT_EQ(subtitles::render({{1, " \r\n\n "}}).error(), "请先输入片段字幕");
}

// Only a CR directly before LF belongs to a line break; a lone one is kept as text.
TEST(Srt, CarriageReturnInsideALineStays) { EXPECT_EQ(subtitles::clean("a\rb\r\n c "), "a\rb\r\nc"); }

TEST(Srt, HoursRunPastNinetyNine) {
  EXPECT_EQ(subtitles::stamp(360000000), "100:00:00,000");
  EXPECT_EQ(subtitles::stamp(3723004), "01:02:03,004");
  auto got = subtitles::render({{360000, ""}, {1.25, "late"}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "1\r\n100:00:00,000 --> 100:00:01,250\r\nlate\r\n\r\n");
}

TEST(Srt, HugeLengthsSaturateInsteadOfOverflowing) {
  // 1e300 s and the clock's overflow to infinity both saturate the millisecond count.
  auto got = subtitles::render(
      {{1, "a"}, {1e300, "b"}, {std::numeric_limits<double>::max(), "c"}, {std::numeric_limits<double>::max(), "d"}});
  ASSERT_TRUE(got.has_value());
  const std::string top = subtitles::stamp(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(top, "5124095576030:25:51,615");
  // The third and fourth cues are absent because the clock is already at its top: their start and
  // end stamps would be equal.
  EXPECT_EQ(*got, "1\r\n00:00:00,000 --> 00:00:01,000\r\na\r\n\r\n2\r\n00:00:01,000 --> " + top + "\r\nb\r\n\r\n");

  // Past the signed 64-bit range the unsigned count is still exact.
  auto far = subtitles::render({{1e16, "x"}});
  // 1e16 s is 1e19 ms, above the signed limit of about 9.2e18 but below the unsigned one of about
  // 1.8e19.
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(*far, "1\r\n00:00:00,000 --> " + subtitles::stamp(10000000000000000000u) + "\r\nx\r\n\r\n");
}

TEST(Srt, Errors) {
  EXPECT_EQ(subtitles::render({}).error(), "请先输入片段字幕");
  for (double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    // One bad length rejects the whole list, even after a good cue. An infinite length given as
    // input is an error, unlike a clock that overflows while adding finite lengths.
    auto got = subtitles::render({{1, "fine"}, {bad, "x"}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "片段时长无效");
  }
}

}  // namespace
