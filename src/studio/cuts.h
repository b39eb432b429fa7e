// Scene and pause detection: the FFmpeg analysis arguments and the reading of its diagnostic
// output into the segments to keep.
#pragma once

#include "studio/shot.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace studio {

using Segment = std::pair<double, double>;

inline constexpr std::string_view kAnalysisFailed = "无法分析素材，请检查所选镜头的音视频轨道";
inline constexpr std::string_view kNothingKept = "未检测到可保留的片段";

// The number after the first `key` in `line` (white space skipped, up to the next white space).
std::optional<double> key_value(std::string_view line, std::string_view key);

// FFmpeg arguments that analyse `d` seconds of `input` from `start`.
std::vector<std::string> cut_args(const std::string& input, double start, double d, bool silence);

// Segments from FFmpeg's error output. Only the lines the showinfo filter prints per frame
// (scene mode) and the lines of silencedetect (silence mode) after the last "Stream mapping:"
// line are read: everything else in the output, such as the media file's own metadata, could
// otherwise pass for a cut.
std::expected<std::vector<Segment>, std::string> read_cuts(std::string_view diagnostics, double d, bool silence);

}  // namespace studio
