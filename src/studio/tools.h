// The shot tool set: FFmpeg and ffprobe, located afresh for every command call, and the four
// tools that use them (still clips, transforms, transitions, cut detection).
#pragma once

#include "render/jobs.h"
#include "render/tools.h"
#include "studio/cuts.h"
#include "studio/effects.h"
#include "studio/shot.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace studio {

namespace fs = std::filesystem;

inline constexpr std::string_view kNoFfmpeg = "请安装 FFmpeg";
inline constexpr std::string_view kNoFfprobe = "请安装 ffprobe";
inline constexpr std::string_view kBadStill = "静帧时长要在 0.1 到 60 秒之间";

// A new media id: `prefix` followed by the UNIX time in whole nanoseconds (0 before 1970), and
// the job id made of the same number.
struct NewId {
  std::string id;
  std::uint64_t job = 0;
};
NewId new_id(std::string_view prefix);

// Shot::source: the shot's media file, found (and moved out of the staging folder if need be)
// by media::find. Errors: media::find's text, or "素材缺失，请先恢复原片" when there is none.
std::expected<fs::path, std::string> source(const Shot& shot, const fs::path& root, const fs::path& staging);

// The same local-media rule as the export: a found media path is used only when it is a regular
// file inside the library's media folder or the staging folder. Answers the resolved path.
std::expected<fs::path, std::string> local(const fs::path& found, const fs::path& root, const fs::path& staging);

struct Tools {
  fs::path ffmpeg;
  fs::path ffprobe;

  // Both programs are required, whatever the tool will use. `fixed` are the folders searched
  // after PATH (tests narrow them).
  static std::expected<Tools, std::string> make(const std::optional<fs::path>& tool_dir,
                                                std::span<const fs::path> fixed = render::default_folders());

  // A still image looped into a video of `seconds` (0.1 to 60) without sound. Answers `seconds`.
  std::expected<double, std::string> still(const fs::path& src, const fs::path& dest, render::Jobs& jobs,
                                           std::uint64_t id, double seconds) const;

  // The shot rendered with its effects into `dest`. Answers the new clip's length.
  std::expected<double, std::string> transform(const fs::path& src, const Shot& shot, const Effects& effects,
                                               const fs::path& dest, render::Jobs& jobs, std::uint64_t id) const;

  // The shot and `join.next` joined by the transition into `dest`. Answers d0 + d1 - overlap.
  std::expected<double, std::string> join(const std::array<fs::path, 2>& paths, const Shot& shot, const Join& join,
                                          const fs::path& dest, render::Jobs& jobs, std::uint64_t id) const;

  // Scene changes (`silence` false) or pauses (true) of the shot: the segments to keep, in
  // seconds from the shot's start. Not registered in Jobs; writes nothing.
  std::expected<std::vector<Segment>, std::string> cuts(const fs::path& src, const Shot& shot, bool silence) const;
};

}  // namespace studio
