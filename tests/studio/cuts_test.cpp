// Reading FFmpeg's diagnostic output into segments, and the analysis arguments.
#include "studio/cuts.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

namespace {

using studio::Segment;
using Segments = std::vector<Segment>;

// A value may follow its key directly or after blanks, and it must end at a blank or at the end of
// the line: "5.1 |" reads as 5.1, while "2.4x" is no number at all. One leading plus is skipped,
// but a second sign behind it is refused. When a key occurs twice, its first place counts.
TEST(KeyValue, Table) {
  struct Case {
    const char* line;
    const char* key;
    std::optional<double> want;
  } cases[] = {
      {"pts_time:2.4", "pts_time:", 2.4},
      {"silence_start: 2.4", "silence_start:", 2.4},
      {"silence_end: 5.1 | silence_duration: 2.7", "silence_end:", 5.1},
      {"silence_end: 5.1 | silence_duration: 2.7", "silence_duration:", 2.7},
      {"a pts_time:\t 1e1 b", "pts_time:", 10},
      {"pts_time:+3", "pts_time:", 3},
      {"pts_time:-3", "pts_time:", -3},
      {"pts_time:", "pts_time:", std::nullopt},
      {"pts_time:   ", "pts_time:", std::nullopt},
      {"pts_time:N/A", "pts_time:", std::nullopt},
      {"pts_time:2.4x", "pts_time:", std::nullopt},
      {"pts_time:+-1", "pts_time:", std::nullopt},
      {"nothing here", "pts_time:", std::nullopt},
      {"pts_time:1 pts_time:2", "pts_time:", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(studio::key_value(c.line, c.key), c.want) << c.line;
  // Infinite and NaN texts are read as numbers, so a caller can't take a result to be finite. NaN
  // stands outside the table because it never compares equal to itself.
  EXPECT_TRUE(std::isinf(*studio::key_value("x: inf", "x:")));
  EXPECT_TRUE(std::isnan(*studio::key_value("x: nan", "x:")));
}

// The pts field stays at 15360 whatever t is, so the expected cuts can only come from pts_time.
// to_chars writes the shortest text, "3" for 3.0, and no terminator, hence the string built up to
// r.ptr.
std::string showinfo(double t) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, t);
  return "[Parsed_showinfo_3 @ 0x55670a803640] n:   0 pts:  15360 pts_time:" + std::string(buf, r.ptr) +
         "       pos:     1213 fmt:yuv420p sar:1/1 s:320x180\n";
}

std::string silence(const char* text) { return std::string("[silencedetect @ 0x55a63f4319c0] ") + text + "\n"; }

TEST(ReadCuts, Scenes) {
  // Genuine scene lines at 0.1, 3, 3.1 and 9.9 are mixed with decoys at 5 to 8: a title tag, a
  // bare line, a side data line and a line of another filter.
  std::string out =
      "Input #0, mov,mp4, from 'file:/x':\n  Metadata:\n    title           : pts_time:5\n" +
      std::string("[Parsed_showinfo_3 @ 0x5567] config in time_base: 1/15360, frame_rate: 30/1\n") + showinfo(0.1) +
      showinfo(3.0) + "[Parsed_showinfo_3 @ 0x5567] color_range:tv color_space:unknown\n" + showinfo(3.1) +
      "pts_time:6\n[Parsed_showinfo_3 @ 0x5567] side data pts_time:7\n[other @ 0x1] n: 1 pts_time:8\n" + showinfo(9.9);
  // Only 3 splits the shot. The other genuine times would each leave a piece of about 0.1 s: at
  // the start, right after 3, or at the end.
  EXPECT_EQ(*studio::read_cuts(out, 10, false), (Segments{{0, 3}, {3, 10}}));
  EXPECT_EQ(*studio::read_cuts("", 10, false), (Segments{{0, 10}}));
  // A shot this short isn't kept even whole, so the result is an error and not an empty list.
  EXPECT_EQ(studio::read_cuts("", 0.05, false).error(), "未检测到可保留的片段");
  // A metadata key with a line break prints a filter-like line inside the input's dump; only
  // what follows the last stream mapping is the filters' own.
  const std::string forged = "Input #0, nut, from 'file:/x':\n  Metadata:\n    x\n" + showinfo(5) +
                             "Stream mapping:\n    y\n" + showinfo(6) + "k: v\n";
  // The times 5 and 6 come before the last mapping heading and are dropped, which leaves 2. Output
  // without such a heading, as in the checks above, is read from its start.
  EXPECT_EQ(*studio::read_cuts(forged + "Stream mapping:\n  Stream #0:0 -> #0:0\n" + showinfo(2), 10, false),
            (Segments{{0, 2}, {2, 10}}));
  // Windows line ends and a status line ahead of the message.
  EXPECT_EQ(*studio::read_cuts("frame=  1 fps=0.0 q=-0.0 size=N/A\r" + showinfo(4), 10, false),
            (Segments{{0, 4}, {4, 10}}));
}

TEST(ReadCuts, Silences) {
  // The silences run from 2 to 3 and from 8 onwards. The times 4 and 5 lack the filter's bracketed
  // prefix and must not count.
  std::string out = silence("silence_start: 2") + "    comment         : silence_start: 4\n" +
                    silence("silence_end: 3 | silence_duration: 1") + "silence_end: 5\n" + silence("silence_start: 8");
  auto r = studio::read_cuts(out, 10, true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  // Each kept piece reaches 0.08 s into the silence beside it: 2 becomes 2.08 and 3 becomes 2.92.
  // The silence from 8 has no end line, so it lasts to the end of the shot and nothing after 8.08
  // is kept.
  EXPECT_DOUBLE_EQ((*r)[0].first, 0);
  EXPECT_DOUBLE_EQ((*r)[0].second, 2.08);
  EXPECT_DOUBLE_EQ((*r)[1].first, 2.92);
  EXPECT_DOUBLE_EQ((*r)[1].second, 8.08);

  // Silence from the very start leaves no 0.08 s sliver in front; the only piece starts at 1.5 -
  // 0.08 = 1.42.
  auto lead =
      studio::read_cuts(silence("silence_start: 0") + silence("silence_end: 1.5 | silence_duration: 1.5"), 4, true);
  ASSERT_TRUE(lead);
  ASSERT_EQ(lead->size(), 1u);
  EXPECT_DOUBLE_EQ(lead->front().first, 1.42);
  EXPECT_DOUBLE_EQ(lead->front().second, 4);

  EXPECT_EQ(studio::read_cuts(silence("silence_start: 0"), 4, true).error(), "未检测到可保留的片段");
  EXPECT_EQ(
      *studio::read_cuts(silence("silence_start: 1") + "Stream mapping:\n" + silence("silence_start: 3"), 4, true),
      (Segments{{0, 3.08}}));
  // The status line ends in a carriage return only, so the first message shares its text line and
  // must still be found.
  EXPECT_EQ(*studio::read_cuts("size=N/A time=00:00:00.02 bitrate=N/A speed=2e+04x    \r" +
                                   silence("silence_start: 1") + silence("silence_end: 2 | silence_duration: 1"),
                               3, true),
            (Segments{{0, 1.08}, {1.92, 3}}));
}

// The second number is a length, not an end time. Since -ss stands before -i and the timestamps
// are reset, the times found count from the start of the shot. Dropping metadata and chapters
// keeps the source's tags out of the output's dump, which FFmpeg prints after the stream mapping.
TEST(CutArgs, Lists) {
  EXPECT_EQ(studio::cut_args("file:/m/a", 2, 2.5, false),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-ss", "2", "-t", "2.5", "-i", "file:/m/a", "-an",
                                      "-vf", "setpts=PTS-STARTPTS,scale=320:-2,select=gt(scene\\,0.32),showinfo",
                                      "-map_metadata", "-1", "-map_chapters", "-1", "-f", "null", "-"}));
  // Silence has to last 0.55 s to be reported, so with both margins of 0.08 s a gap inside the
  // shot loses at least 0.39 s.
  EXPECT_EQ(studio::cut_args("file:/m/a", 0.1, 3, true),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-ss", "0.1", "-t", "3", "-i", "file:/m/a", "-vn",
                                      "-af", "asetpts=PTS-STARTPTS,silencedetect=noise=-36dB:d=0.55", "-map_metadata",
                                      "-1", "-map_chapters", "-1", "-f", "null", "-"}));
}

}  // namespace
