// The SRT writer: caption cues laid end to end on one running clock.
#pragma once

#include "platform/record.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace subtitles {

// One cue: its length in seconds and its caption text (any lines, possibly empty).
struct Cue {
  double seconds = 0;
  std::string text;
};

// The SRT text of `cues` (CR LF line ends, each block ending in a blank line). Cues without
// text or that round to no time are skipped but still move the clock. Errors: "片段时长无效"
// for a negative or non-finite length, "请先输入片段字幕" when nothing was written.
std::expected<std::string, std::string> render(const std::vector<Cue>& cues);

// "HH:MM:SS,mmm" of a time in milliseconds; the hours are not wrapped and may run past 99.
std::string stamp(std::uint64_t ms);

// The caption's lines trimmed of white space, blank lines dropped, joined with CR LF.
std::string clean(std::string_view text);

}  // namespace subtitles

// The page sends cues as [seconds, text] (or as objects).
template <>
struct record::Fields<subtitles::Cue> {
  static constexpr std::string_view name = "Cue";
  static constexpr auto members =
      std::tuple{record::req("seconds", &subtitles::Cue::seconds), record::req("text", &subtitles::Cue::text)};
};
