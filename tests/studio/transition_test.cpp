// Transition checks and the filter graph.
#include "studio/transition.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using studio::Join;
using studio::Shot;

// The second shot begins at 0 in its media, so d1 is both its out point and its length.
Join make(std::string style, double overlap, double d1 = 6, bool vertical = false) {
  return Join{Shot{"b", 0, d1, 0}, std::move(style), overlap, vertical, {false, false}};
}

// Some rows break more than one rule, so the message shows which check runs first: the style name,
// then the shot ranges, then the overlap. The overlap may run from 0.05 s to the shorter shot's
// length or 5 s, whichever is less, with both ends allowed: for shots of 3 s and 8 s, 3 passes and
// 3.01 fails. Too short an overlap and NaN get the same message as too long a one.
TEST(TransitionChecks, Order) {
  const Shot four{"a", 0, 4, 0};
  struct Case {
    Shot shot;
    Join join;
    std::string error;  // "" when accepted
  } cases[] = {
      {four, make("fade", 1), ""},
      {four, make("circleopen", 1), ""},
      {four, make("Fade", 1), "转场类型无效"},
      {four, make("fade ", 1), "转场类型无效"},
      {Shot{"a", 5, 1, 0}, make("nope", 1), "转场类型无效"},  // the name is checked first
      {Shot{"a", 5, 1, 0}, make("fade", 1), "镜头时间范围无效"},
      {four, make("fade", 1, -1), "镜头时间范围无效"},
      {four, make("fade", 0.05), ""},
      {four, make("fade", 0.049), "转场时长不能超过较短的镜头，最长 5 秒"},
      {four, make("fade", NAN), "转场时长不能超过较短的镜头，最长 5 秒"},
      {Shot{"a", 0, 3, 0}, make("fade", 3, 8), ""},
      {Shot{"a", 0, 3, 0}, make("fade", 3.01, 8), "转场时长不能超过较短的镜头，最长 5 秒"},
      {Shot{"a", 0, 10, 0}, make("fade", 5, 12), ""},
      {Shot{"a", 0, 10, 0}, make("fade", 5.5, 12), "转场时长不能超过较短的镜头，最长 5 秒"},
  };
  for (const auto& c : cases) {
    auto r = studio::join_checks(c.shot, c.join);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.join.style << " " << c.join.overlap;
  }
  for (auto s : studio::kStyles) EXPECT_TRUE(studio::known_style(s));
}

TEST(TransitionGraph, Golden) {
  Join j = make("wipeleft", 1);
  // The first shot lasts 4 s and the overlap 1 s, so xfade must begin at 4 - 1 = 3. The second
  // shot is flagged as silent, so its 6 s come from anullsrc, because acrossfade needs two sound
  // inputs.
  const std::string graph = studio::join_graph(j, {4, 6}, {true, false});
  EXPECT_EQ(graph,
            "[0:v:0]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,setsar=1,"
            "fps=30,format=yuv444p,tpad=stop_mode=clone:stop_duration=4,trim=duration=4,settb=AVTB,"
            "setpts=PTS-STARTPTS[v0];"
            "[0:a:0]aresample=48000,aformat=channel_layouts=stereo,apad,atrim=duration=4,asetpts=PTS-STARTPTS[a0];"
            "[1:v:0]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,setsar=1,"
            "fps=30,format=yuv444p,tpad=stop_mode=clone:stop_duration=6,trim=duration=6,settb=AVTB,"
            "setpts=PTS-STARTPTS[v1];"
            "anullsrc=r=48000:cl=stereo,atrim=duration=6,asetpts=PTS-STARTPTS[a1];"
            "[v0][v1]xfade=transition=wipeleft:duration=1:offset=3,format=yuv420p[v];"
            "[a0][a1]acrossfade=d=1[a]");
  j.vertical = true;
  j.overlap = 0.5;
  // Now the first shot is the silent one and the frame is upright. The crossfade moves to 2.5 -
  // 0.5 = 2.
  const std::string tall = studio::join_graph(j, {2.5, 3}, {false, true});
  EXPECT_NE(tall.find("[0:v:0]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:"), std::string::npos);
  EXPECT_NE(tall.find("[1:v:0]scale=1080:1920:"), std::string::npos);
  EXPECT_NE(tall.find("anullsrc=r=48000:cl=stereo,atrim=duration=2.5,asetpts=PTS-STARTPTS[a0]"), std::string::npos);
  EXPECT_NE(tall.find("[1:a:0]aresample=48000"), std::string::npos);
  EXPECT_NE(tall.find("duration=0.5:offset=2,format=yuv420p[v]"), std::string::npos);
}

}  // namespace
