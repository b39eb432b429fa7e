// The shot records every shot tool reads from the page, and the checks the tools share.
//
// A shot is one span of one library media item. The page sends it as an object
// {"id", "start", "end", "at"} or as an array [id, start, end] / [id, start, end, at]; a
// transition to the following shot comes as a `Join`. Both are read by the generic record
// reader; a key given twice is refused by the command layer (shell::arg_strict) or by
// record::parse_strict for direct parsing.
#pragma once

#include "platform/record.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace studio {

struct Shot {
  std::string id;
  double start = 0;
  double end = 0;
  double at = 0;  // timeline position; only the transcriber places sound by it

  double duration() const { return end - start; }

  // The shot's media file through media::find (which may move a staged file into the library):
  // its error text, or "素材缺失，请先恢复原片" when neither folder holds the id.
  std::expected<std::filesystem::path, std::string> source(const std::filesystem::path& root,
                                                           const std::filesystem::path& staging) const;
};

struct Join {
  Shot next;
  std::string style;
  double overlap = 0;
  bool vertical = false;
  std::array<bool, 2> muted{};  // [first shot's sound left out, next shot's sound left out]
};

// Fixed texts the shot tools answer.
inline constexpr std::string_view kBadSpan = "镜头时间范围无效";
inline constexpr std::string_view kBadPath = "素材路径无效";
inline constexpr std::string_view kDestExists = "目标素材已存在";
inline constexpr std::string_view kSourceMissing = "素材缺失，请先恢复原片";

// Shot span check: start and at finite and not below zero (-0 passes), the duration finite and
// above 0.01 s. Answers the duration.
std::expected<double, std::string> span(const Shot& shot);

// Source path check: the path goes into FFmpeg's argument list as text, so it must be UTF-8.
std::expected<std::string, std::string> source_text(const std::filesystem::path& path);

// Destination check: anything the file system answers for (following links) counts as
// present; any failure to answer (missing, dangling link, no permission) as absent.
std::expected<void, std::string> destination_free(const std::filesystem::path& dest);

}  // namespace studio

template <>
struct record::Fields<studio::Shot> {
  static constexpr std::string_view name = "Shot";
  static constexpr auto members =
      std::tuple{record::req("id", &studio::Shot::id), record::req("start", &studio::Shot::start),
                 record::req("end", &studio::Shot::end), record::def("at", &studio::Shot::at)};
};

template <>
struct record::Fields<studio::Join> {
  static constexpr std::string_view name = "Join";
  static constexpr auto members =
      std::tuple{record::req("next", &studio::Join::next), record::req("style", &studio::Join::style),
                 record::req("overlap", &studio::Join::overlap), record::req("vertical", &studio::Join::vertical),
                 record::req("muted", &studio::Join::muted)};
};
