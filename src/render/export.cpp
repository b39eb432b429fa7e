#include "render/export.h"

#include "platform/dirs.h"
#include "platform/export_name.h"
#include "platform/numbers.h"
#include "platform/utf8.h"
#include "platform/wall_clock.h"
#include "render/args.h"
#include "render/run.h"
#include "render/tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace render {

namespace {

// True when `p` is a regular file (not a link) whose folder is the staging folder itself.
bool staged_file(const std::string& p, const fs::path& staging) {
  fs::path path(p);
  if (!path.is_absolute() || path.filename().empty()) return false;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  return fs::equivalent(path.parent_path(), staging, ec) && !ec;
}

void remove_staged(const std::string& p, const std::optional<fs::path>& staging) {
  if (staging && staged_file(p, *staging)) ::unlink(p.c_str());
}

// Replaces every media path of the request with the name FFmpeg gets, after the local-media
// check; answers the resolved files for the sound probes (in probe order).
std::expected<std::vector<std::string>, std::string> localise(Spec& spec, const std::vector<fs::path>& roots) {
  std::vector<std::string> probe;
  auto one = [&](std::string& path, bool probed) -> std::expected<void, std::string> {
    auto real = local_file(path, roots);
    if (!real) return std::unexpected(real.error());
    if (probed) probe.push_back(real->string());
    path = input_name(real->string());
    return {};
  };
  for (auto& c : spec.clips) {
    if (auto r = one(c.path, true); !r) return std::unexpected(r.error());
    if (c.caption)
      if (auto r = one(*c.caption, false); !r) return std::unexpected(r.error());
  }
  for (auto* list : {&spec.overlays, &spec.audios})
    for (auto& l : *list)
      if (auto r = one(l.path, true); !r) return std::unexpected(r.error());
  if (spec.music)
    if (auto r = one(spec.music->path, false); !r) return std::unexpected(r.error());
  return probe;
}

}  // namespace

std::expected<fs::path, std::string> take_output(const fs::path& folder, std::uint64_t ms) {
  // The work file FFmpeg writes is part_path of the name, "Orvane-{ms}.part.mp4": the taker passes
  // over names whose work file another run left.
  auto taken = dirs::take_export_name(folder, ms, "mp4");
  if (!taken) return std::unexpected(std::error_code(taken.error(), std::generic_category()).message());
  return std::move(taken->path);
}

void clean_up(const Spec& spec, const std::optional<fs::path>& staging, fs::file_time_type now, long max_age) {
  for (const auto& c : spec.clips)
    if (c.caption) remove_staged(*c.caption, staging);
  for (const auto& l : spec.overlays)
    if (l.temp) remove_staged(l.path, staging);
  if (!staging) return;
  std::error_code ec;
  fs::directory_iterator it(*staging, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = utf8::lossy(p.filename().string());
    if (name.size() < 4 || !(name.starts_with("cap-") || name.starts_with("txt-"))) continue;
    std::error_code e2;
    auto status = fs::symlink_status(p, e2);
    if (e2 || !fs::is_regular_file(status)) continue;  // only regular files are ever deleted here
    auto mtime = fs::last_write_time(p, e2);
    if (e2 || mtime > now) continue;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count();
    if (age >= max_age) ::unlink(p.c_str());
  }
}

std::expected<std::string, std::string> export_video(const Spec& request, std::uint64_t id, Jobs& jobs,
                                                     const Places& places) {
  // The id first: a second export under a running id must not touch the first one's files
  // (its caption pictures are named by the id).
  auto claim = jobs.claim(id);
  if (!claim) return std::unexpected(claim.error());

  auto body = [&]() -> std::expected<std::string, std::string> {
    auto ffmpeg = locate("ffmpeg", places.tool_dir, places.fixed);
    if (!ffmpeg) return std::unexpected("没有找到 FFmpeg，请先安装（macOS 可运行 brew install ffmpeg）");
    auto ffprobe = locate("ffprobe", places.tool_dir, places.fixed);
    if (!ffprobe) return std::unexpected("没有找到 ffprobe，请先安装 FFmpeg");

    Spec spec = request;
    auto files = localise(spec, places.media_roots);
    if (!files) return std::unexpected(files.error());

    std::vector<bool> audio;
    audio.reserve(files->size());
    const auto stopped = [&] { return jobs.cancelled(*claim); };
    for (const auto& f : *files) {
      // A cancel during the probes stops the job here already; nothing has been written yet.
      if (stopped()) return std::unexpected(std::string("导出已取消"));
      auto a = has_audio(*ffprobe, f);
      if (!a) return std::unexpected(a.error());
      audio.push_back(*a);
    }

    for (std::size_t i = 0; i < spec.clips.size(); ++i) {
      const Clip& c = spec.clips[i];
      if (!(c.end - c.start > min_clip)) continue;
      auto len = media_length(*ffprobe, (*files)[i]);
      if (len && c.start >= *len)
        return std::unexpected("片段 " + std::to_string(i + 1) + " 的入点 " + num::fixed(c.start, 2) +
                               " 秒超出了素材长度 " + num::fixed(*len, 2) + " 秒");
    }

    auto listing = probe_encoders(*ffmpeg);
    if (!listing) return std::unexpected(listing.error());
    auto args = build_args(spec, audio, encoder_args(*listing));
    if (!args) return std::unexpected(args.error());

    auto downloads = places.downloads ? places.downloads() : std::unexpected(dirs::unknown_path_text("下载文件夹"));
    if (!downloads) return std::unexpected(downloads.error());
    std::error_code made;
    fs::create_directories(*downloads, made);  // a fresh account may have no Downloads folder yet
    const std::uint64_t ms = places.now_ms ? places.now_ms() : wall::now_ms();
    // A cancel that came during the probes ends the job here, before any name is taken.
    auto out = jobs.hold_output(*claim, [&] { return take_output(*downloads, ms); });
    if (!out) return std::unexpected(out.error());

    auto ran = run(*ffmpeg, std::move(*args), *out, jobs, *claim, [&](double micros) {
      if (places.progress) places.progress(micros / 1000000.0);
    });
    if (!ran) {
      // Give the name back: the placeholder is still empty unless the rename replaced it.
      std::error_code ec;
      if (fs::is_regular_file(*out, ec) && fs::file_size(*out, ec) == 0 && !ec) fs::remove(*out, ec);
      return std::unexpected(ran.error());
    }
    return utf8::lossy(out->string());
  };

  auto answer = body();
  clean_up(request, places.staging);
  return answer;
}

}  // namespace render
