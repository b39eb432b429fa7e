/*
 * Locates the media tools, runs them through proc::collect and reduces what they print to a value,
 * and turns media paths into input names and error texts. search_list gives locate its folders in
 * order, and encoder_args reads the kind of text probe_encoders answers. local_input is local_file
 * followed by input_name. has_audio and media_length add the "file:" prefix themselves, so they
 * take a plain path: a result of local_input would be prefixed twice.
 */
#include "render/tools.h"

#include "platform/process.h"
#include "platform/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace render {

namespace {

// ASCII white space as ffprobe's output is trimmed: space, tab, line feed, form feed, return.
std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\f\r";
  auto a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  auto b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

// The whole trimmed text must be one finite number: "12.5\n" gives 12.5, while "N/A", "12.5s" and
// "inf" give none. A negative number passes.
std::optional<double> parse_seconds(std::string_view s) {
  s = trim_ascii(s);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v) || s.empty()) return std::nullopt;
  return v;
}

// True when `p` lies below `root` (both absolute and free of "." and "..").
bool is_within(const fs::path& p, const fs::path& root) {
  // Compared component by component, not as text, so "/lib2/a.mp4" is not taken to lie below
  // "/lib".
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return false;
  }
  return pi != p.end();
}

}  // namespace

std::span<const fs::path> default_folders() {
  static const fs::path folders[] = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
  return folders;
}

std::vector<fs::path> search_list(const std::optional<fs::path>& tool_dir, const std::optional<std::string>& path_env,
                                  std::span<const fs::path> fixed) {
  std::vector<fs::path> list;
  if (tool_dir) list.push_back(*tool_dir);
  if (path_env) {
    std::string_view rest = *path_env;
    for (;;) {
      auto colon = rest.find(':');
      // On the last entry `colon` is npos and substr takes the whole rest. "/a::/b" gives "/a", ""
      // and "/b"; an empty string gives one empty entry.
      list.emplace_back(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  list.insert(list.end(), fixed.begin(), fixed.end());
  return list;
}

std::optional<fs::path> locate(std::string_view name, const std::optional<fs::path>& tool_dir,
                               std::span<const fs::path> fixed) {
  // An unset PATH stays none and adds no folder, while a PATH set to "" adds the empty one, which
  // locate resolves against the current folder.
  std::optional<std::string> path_env;
  if (const char* p = std::getenv("PATH")) path_env = p;
  for (const auto& folder : search_list(tool_dir, path_env, fixed)) {
    fs::path candidate = folder.empty() ? fs::path(name) : folder / name;
    // With an error code, status reports a missing candidate as a type other than regular file
    // instead of throwing, so the search goes on.
    std::error_code ec;
    if (fs::is_regular_file(fs::status(candidate, ec))) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> tool_folder(const std::expected<fs::path, std::string>& resources) {
  if (!resources) return std::nullopt;
  return *resources / "ffmpeg";
}

std::vector<std::string> encoder_args(std::string_view encoders) {
  while (!encoders.empty()) {
    auto nl = encoders.find('\n');
    std::string_view line = encoders.substr(0, nl);
    // Without the npos case, npos + 1 would wrap to 0 and a last line with no newline would be
    // read again forever.
    encoders = nl == std::string_view::npos ? std::string_view{} : encoders.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Tokens at runs of Unicode white space; only the second one (the encoder name) counts.
    auto cps = utf8::decode(line);
    std::vector<std::u32string> tokens;
    std::u32string cur;
    for (char32_t c : cps) {
      if (utf8::is_space(c)) {
        // The clear is needed because a moved-from string has an unspecified value.
        if (!cur.empty()) tokens.push_back(std::move(cur)), cur.clear();
        if (tokens.size() >= 2) break;
      } else {
        cur.push_back(c);
      }
    }
    if (!cur.empty() && tokens.size() < 2) tokens.push_back(std::move(cur));
    // Whole tokens are compared: " V....D libx264 ..." matches, a line naming "libx264rgb" does
    // not.
    if (tokens.size() >= 2 && tokens[1] == U"libx264") return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20"};
  }
  return {"-c:v", "mpeg4", "-q:v", "3"};
}

std::expected<std::string, std::string> probe_encoders(const fs::path& ffmpeg) {
  auto out = proc::collect(ffmpeg, {"-hide_banner", "-encoders"});
  if (!out) return std::unexpected(out.error());
  return utf8::lossy(out->out);
}

std::expected<bool, std::string> has_audio(const fs::path& ffprobe, std::string_view path) {
  auto out = proc::collect(ffprobe, {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of",
                                     "csv=p=0", input_name(path)});
  if (!out) return std::unexpected("无法运行 ffprobe：" + out.error());
  // Checked before the output, so that a file ffprobe cannot read does not pass for one without
  // audio.
  if (!out->exit.success())
    return std::unexpected("无法读取素材 " + shown_path(path) + "：" + std::string(utf8::trim(utf8::lossy(out->err))));
  return !trim_ascii(out->out).empty();
}

std::optional<double> media_length(const fs::path& ffprobe, std::string_view path) {
  auto out = proc::collect(ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of",
                                     "default=noprint_wrappers=1:nokey=1", input_name(path)});
  if (!out || !out->exit.success()) return std::nullopt;
  return parse_seconds(out->out);
}

std::string input_name(std::string_view path) { return "file:" + std::string(path); }

std::string shown_path(std::string_view path) {
  if (path.size() <= shown_chars) return utf8::lossy(path);  // bytes bound characters
  // The cut text is budgeted as 80 characters of head, the mark and up to 79 of tail: 160 in all.
  const std::string_view head = utf8::take(path, shown_chars / 2);
  // The last characters: walk back over continuation bytes.
  std::size_t from = path.size(), chars = 0;
  while (from > head.size() && chars < shown_chars / 2 - 1)
    if ((static_cast<unsigned char>(path[--from]) & 0xC0) != 0x80) ++chars;
  // The tail has met the head, so nothing would be left out. 100 characters of 3 bytes are 300
  // bytes and get past the first test, but head and tail meet at byte 240.
  if (head.size() >= from) return utf8::lossy(path);
  return utf8::lossy(head) + "…" + utf8::lossy(path.substr(from));
}

std::expected<fs::path, std::string> local_file(std::string_view path, std::span<const fs::path> roots) {
  const std::string shown = shown_path(path);
  fs::path p(path);
  // The system sees a path only up to its first NUL: "LIB/clip\0/../../x" would pass as its prefix.
  if (path.empty() || !p.is_absolute() || path.find('\0') != std::string_view::npos)
    return std::unexpected("只能使用媒体库或暂存文件夹中的素材文件：" + shown);
  std::error_code ec;
  // Links and ".." are resolved before the comparison with the roots, so a link inside a root that
  // points out of it is judged by its target.
  fs::path real = fs::canonical(p, ec);
  if (ec) return std::unexpected("素材文件不存在：" + shown);
  if (!fs::is_regular_file(fs::status(real, ec)))
    return std::unexpected("只能使用媒体库或暂存文件夹中的素材文件：" + shown);
  for (const auto& root : roots) {
    // The roots are resolved as well: were "/media" a link to "/data/media", a resolved path would
    // never match the unresolved root.
    fs::path r = fs::canonical(root, ec);
    if (ec) continue;
    if (is_within(real, r)) return real;
  }
  return std::unexpected("只能使用媒体库或暂存文件夹中的素材文件：" + shown);
}

std::expected<std::string, std::string> local_input(std::string_view path, std::span<const fs::path> roots) {
  auto real = local_file(path, roots);
  if (!real) return std::unexpected(real.error());
  return input_name(real->string());
}

}  // namespace render
