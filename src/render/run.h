// Running one FFmpeg job that writes a file: part file, registry, progress, error tail, rename.
#pragma once

#include "render/jobs.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace render {

namespace fs = std::filesystem;

// The file FFmpeg writes while the job runs: `dest` with its extension replaced by "part.mp4"
// ("out.mp4" -> "out.part.mp4", "edit-1" -> "edit-1.part.mp4").
fs::path part_path(const fs::path& dest);

// The microseconds value of an FFmpeg progress line "out_time_us=...", or none for any other
// line and for a value that is not a number.
std::optional<double> progress_value(std::string_view line);

// The error tail: the last 6 of `lines` joined with "\n".
std::string error_tail(const std::vector<std::string>& lines);

using OnProgress = std::function<void(double micros)>;

// Runs FFmpeg with `args` plus the part file path as the last argument, registered in `jobs`
// under `id` for cancelling, calling `on_progress` (on this thread) for every progress line of its
// standard output, and on success renames the part file onto `dest`. Blocks until FFmpeg has
// ended. Errors:
//   "任务编号 {id} 正在使用，请稍后再试"   another job runs under `id` (nothing started)
//   "无法启动 FFmpeg：{0}"                FFmpeg could not be started
//   "FFmpeg 导出失败：\n{tail}"           FFmpeg failed or was killed after writing error output
//   "导出已取消"                          FFmpeg failed or was killed without error output
//   the system's text                     the part file could not be renamed (it is left)
// On every failure but the last the part file is deleted.
std::expected<void, std::string> run(const fs::path& ffmpeg, std::vector<std::string> args, const fs::path& dest,
                                     Jobs& jobs, std::uint64_t id, const OnProgress& on_progress);

// The same under an id the caller has already claimed (after a cancel that came before, FFmpeg is
// not started and the answer is "导出已取消").
std::expected<void, std::string> run(const fs::path& ffmpeg, std::vector<std::string> args, const fs::path& dest,
                                     Jobs& jobs, const Jobs::Claim& claim, const OnProgress& on_progress);

}  // namespace render
