// The export's FFmpeg argument list and filter graph, built as data from the request.
//
// Pure: reads no file and starts nothing, so the same request always gives the same list.
#pragma once

#include "render/spec.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace render {

// The whole argument list of one export except the output file (the job runner appends the part
// file). `audio` holds one flag per entry of `paths(spec)` (an index past its end counts as no
// sound); `encoder` is one of the sets of `encoder_args`. Errors: "没有可导出的片段",
// "画布尺寸或帧率无效", "未知的蒙版形状".
std::expected<std::vector<std::string>, std::string> build_args(const Spec& spec, const std::vector<bool>& audio,
                                                                const std::vector<std::string>& encoder);

// Clips longer than this (strictly) are exported; shorter ones only add their length to the total.
inline constexpr double min_clip = 0.01;

// The frame rates an export accepts, in frames per second; any other answers "画布尺寸或帧率无效".
inline constexpr std::uint32_t min_fps = 1;
inline constexpr std::uint32_t max_fps = 240;

}  // namespace render
