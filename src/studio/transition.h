// The two-shot transition: its names, bounds and the FFmpeg filter graph that renders both
// shots onto one canvas and blends them with xfade / acrossfade.
#pragma once

#include "studio/shot.h"

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace studio {

inline constexpr std::array<std::string_view, 8> kStyles = {"fade",      "wipeleft",  "dissolve",  "fadeblack",
                                                            "fadewhite", "wiperight", "slideleft", "circleopen"};

inline constexpr std::string_view kBadStyle = "转场类型无效";
inline constexpr std::string_view kBadOverlap = "转场时长不能超过较短的镜头，最长 5 秒";

bool known_style(std::string_view style);

// Checks the transition name, both spans and the overlap, in that order. Answers [d0, d1].
std::expected<std::array<double, 2>, std::string> join_checks(const Shot& shot, const Join& join);

// Filter text of input k: picture "[k:v:0]...[vk]" and sound "...[ak]". `audio` false uses the
// silence source. The picture is padded with its last frame for the whole shot length, so a
// video stream that ends before the span still fills it.
std::string picture_filter(int k, int w, int h, double d);
std::string sound_filter(int k, bool audio, double d);

// The whole graph: both inputs' texts, then the picture and sound transitions.
// `audio[k]` says whether input k's own sound is used.
std::string join_graph(const Join& join, std::array<double, 2> d, std::array<bool, 2> audio);

}  // namespace studio
