// The export job: one request (`Spec`) becomes one MP4 file in the user's Downloads folder.
//
// The job finds FFmpeg and ffprobe, checks every media path against the local-media rule,
// probes the inputs for sound and the encoders, builds the argument list, runs FFmpeg under the
// page's job id (cancellable, with progress), and after every outcome deletes the temporary
// files the request names and sweeps old staged caption and text pictures.
#pragma once

#include "render/jobs.h"
#include "render/spec.h"
#include "render/tools.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace render {

namespace fs = std::filesystem;

// What the job needs of the application, resolved by the caller.
struct Places {
  std::optional<fs::path> tool_dir;  // the resource folder's "ffmpeg", if any
  std::vector<fs::path> fixed{default_folders().begin(), default_folders().end()};  // searched after PATH
  std::function<std::expected<fs::path, std::string>()> downloads;
  std::optional<fs::path> staging;               // the staging folder (none: no clean-up sweep)
  std::vector<fs::path> media_roots;             // where inputs may lie: store media, staging
  std::function<void(double seconds)> progress;  // one call per FFmpeg progress line
  std::function<std::uint64_t()> now_ms;         // the clock used for the output name (none: wall::now_ms)
};

// The output name "Orvane-{ms}.mp4" in `folder` for the first millisecond from `ms` on whose
// file does not exist yet; the name is taken by creating an empty file in its place (so two
// exports, or an export and another writer, never share or overwrite one file). The error is
// the system's text.
std::expected<fs::path, std::string> take_output(const fs::path& folder, std::uint64_t ms);

// Runs the whole export; answers the output file's path (lossily decoded) or one error text.
// Besides the texts of the parts it uses: "任务编号 {id} 正在使用，请稍后再试" when a job runs under
// `id` (nothing is touched then), the local-media rule's refusals, and
// "片段 {n} 的入点 {s} 秒超出了素材长度 {l} 秒" for a clip that starts past its source's end.
std::expected<std::string, std::string> export_video(const Spec& spec, std::uint64_t id, Jobs& jobs,
                                                     const Places& places);

// The clean-up after an export: caption pictures and temporary overlays that lie directly in
// `staging` as regular files are deleted (a path anywhere else is left alone), then staged
// entries named "cap-..." or "txt-..." last modified `max_age` seconds ago or earlier are deleted
// as files. Every failure is ignored. `now` is the current time.
void clean_up(const Spec& spec, const std::optional<fs::path>& staging,
              std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now(), long max_age = 3600);

}  // namespace render
