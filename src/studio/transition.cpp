/*
 * Checks a transition and writes the FFmpeg filter graph that joins two shots. Both are first
 * brought to the same size, frame rate, sound format and exact length, so that the crossfades can
 * work from computed times. join_checks must pass first, as the graph takes the style and overlap
 * unchecked.
 */
#include "studio/transition.h"

#include "platform/numbers.h"

#include <algorithm>
#include <cmath>

namespace studio {

using num::shortest;

bool known_style(std::string_view style) { return std::find(kStyles.begin(), kStyles.end(), style) != kStyles.end(); }

std::expected<std::array<double, 2>, std::string> join_checks(const Shot& shot, const Join& join) {
  if (!known_style(join.style)) return std::unexpected(std::string(kBadStyle));
  auto d0 = span(shot);
  if (!d0) return std::unexpected(d0.error());
  auto d1 = span(join.next);
  if (!d1) return std::unexpected(d1.error());
  const double o = join.overlap;
  // NaN is tested by name because both comparisons would let it through. For shots of 3 s and 8 s
  // the overlap may be 0.05 to 3 s.
  if (std::isnan(o) || o < 0.05 || o > std::min({*d0, *d1, 5.0})) return std::unexpected(std::string(kBadOverlap));
  return std::array<double, 2>{*d0, *d1};
}

std::string picture_filter(int k, int w, int h, double d) {
  const std::string K = std::to_string(k), W = std::to_string(w), H = std::to_string(h), D = shortest(d);
  // tpad repeats the last frame for `d` more seconds and trim cuts at `d`, so a picture that runs
  // short still fills its length.
  return "[" + K + ":v:0]scale=" + W + ":" + H + ":force_original_aspect_ratio=decrease,pad=" + W + ":" + H +
         ":(ow-iw)/2:(oh-ih)/2,setsar=1,fps=30,format=yuv444p,tpad=stop_mode=clone:stop_duration=" + D +
         ",trim=duration=" + D + ",settb=AVTB,setpts=PTS-STARTPTS[v" + K + "]";
}

std::string sound_filter(int k, bool audio, double d) {
  const std::string K = std::to_string(k);
  const std::string source =
      audio ? "[" + K + ":a:0]aresample=48000,aformat=channel_layouts=stereo,apad" : "anullsrc=r=48000:cl=stereo";
  return source + ",atrim=duration=" + shortest(d) + ",asetpts=PTS-STARTPTS[a" + K + "]";
}

std::string join_graph(const Join& join, std::array<double, 2> d, std::array<bool, 2> audio) {
  const int w = join.vertical ? 1080 : 1920, h = join.vertical ? 1920 : 1080;
  std::string g;
  for (int k = 0; k < 2; ++k) {
    g += picture_filter(k, w, h, d[k]) + ";";
    g += sound_filter(k, audio[k], d[k]) + ";";
  }
  // The fade starts one overlap before the first shot ends: 5 s with a 1 s overlap gives offset 4.
  g += "[v0][v1]xfade=transition=" + join.style + ":duration=" + shortest(join.overlap) +
       ":offset=" + shortest(d[0] - join.overlap) + ",format=yuv420p[v];";
  g += "[a0][a1]acrossfade=d=" + shortest(join.overlap) + "[a]";
  return g;
}

}  // namespace studio
