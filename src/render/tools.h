// Finding the media tools and asking them small questions.
//
// Nothing here keeps state: every call searches or probes afresh, so a tool installed while the
// program runs is found by the next operation.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace render {

namespace fs = std::filesystem;

// The folders searched after the entries of PATH: "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin".
std::span<const fs::path> default_folders();

// The ordered search list: `tool_dir` (when given), every entry of `path_env` split at ":" (an
// empty entry stays, as the empty path; no entries when `path_env` is none), then `fixed`.
// Nothing is removed or de-duplicated.
std::vector<fs::path> search_list(const std::optional<fs::path>& tool_dir, const std::optional<std::string>& path_env,
                                  std::span<const fs::path> fixed);

// The first folder of the search list (built from the environment's PATH now) that holds `name`
// as a regular file, following symbolic links; answered as the joined path (a link stays a
// link). An empty folder gives the bare name, resolved against the current folder. Execute
// permission is not looked at.
std::optional<fs::path> locate(std::string_view name, const std::optional<fs::path>& tool_dir,
                               std::span<const fs::path> fixed = default_folders());

// The tool folder the media commands pass: the resource folder's "ffmpeg" subfolder.
std::optional<fs::path> tool_folder(const std::expected<fs::path, std::string>& resources);

// The video encoder arguments for FFmpeg's encoder listing: the H.264 set when a line's second
// token is exactly "libx264", else the MPEG-4 fallback set.
std::vector<std::string> encoder_args(std::string_view encoders);

// The encoder probe: runs `ffmpeg -hide_banner -encoders` and answers its standard output,
// decoded lossily. The error is the system's text when it cannot be started; its exit status
// and error output are not looked at.
std::expected<std::string, std::string> probe_encoders(const fs::path& ffmpeg);

// Whether the media file at `path` has an audio stream, asked of ffprobe. The path reaches
// ffprobe behind "file:", so no protocol name or leading "-" in it can change what is read.
// Errors: "无法运行 ffprobe：{0}" (start failure), "无法读取素材 {0}：{1}" (ffprobe failed; {0} the
// path, {1} its trimmed error output).
std::expected<bool, std::string> has_audio(const fs::path& ffprobe, std::string_view path);

// The length in seconds of the media file at `path` as its container states it, or none when
// ffprobe cannot tell. The export refuses a clip that starts at or past this length: FFmpeg 5.1
// then gets no frame at all from that input and buffers the other inputs without bound.
std::optional<double> media_length(const fs::path& ffprobe, std::string_view path);

// The name an input file is handed to FFmpeg under: "file:" + the path, so that no protocol
// prefix ("http:", "concat:", "subfile:") and no leading "-" can change its meaning.
std::string input_name(std::string_view path);

// A path as error texts show it: decoded lossily and, past `shown_chars` characters, cut in the
// middle ("…" stands for what is left out), so that a path of any length gives a readable text.
inline constexpr std::size_t shown_chars = 160;
std::string shown_path(std::string_view path);

// The local-media rule for paths that come from the page: `path` must be an absolute path without
// NUL that names an existing regular file (after resolving links) inside one of `roots` (folders
// that do not exist are passed over). Answers the resolved path, or a clear refusal naming `path`
// (`shown_path`): "素材文件不存在：{0}" or "只能使用媒体库或暂存文件夹中的素材文件：{0}".
std::expected<fs::path, std::string> local_file(std::string_view path, std::span<const fs::path> roots);

// `local_file`, answered as the name to hand to FFmpeg (`input_name` of the resolved path).
std::expected<std::string, std::string> local_input(std::string_view path, std::span<const fs::path> roots);

}  // namespace render
