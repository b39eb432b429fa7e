// Clip lengths fitted to a request: "30秒" names a total, "每段3秒" a length per segment.
//
// Every clip is first held to the per-segment length; when the clips together still run longer
// than the total, the shortest clips keep their length and the time left is shared evenly among
// the longer ones. Pure functions; any thread may call them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plan {

// The figure of seconds written directly before the first "秒" (digits and at most one ".", in
// ASCII or full-width as input methods type them; white space allowed before the "秒"), when it is
// a finite number greater than 0.
std::optional<double> seconds(std::string_view text);

// The requested total length: `seconds` of the text before the first "每段" (or of the whole
// text when it has none).
std::optional<double> total(std::string_view text);

// New lengths for `durations`, one per entry and in the same order; "无效的视频时长" when a
// length is negative or not finite.
std::expected<std::vector<double>, std::string> plan(std::string_view prompt, const std::vector<double>& durations);

}  // namespace plan
