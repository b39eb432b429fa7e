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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <system_error>
#include <thread>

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

// The export's probes, all started at once on a few threads: the sound of every probed file,
// the length of every exported clip's source and the encoder listing. Each answer is waited for
// when it is read (a probe that threw throws there, as it would have run in line). A probe's
// child is waited for by the thread that started it, as the process runner requires. Leaving
// early (an error, a cancel) waits for the probes still running.
class Probes {
 public:
  Probes(const fs::path& ffmpeg, const fs::path& ffprobe, const Spec& spec, const std::vector<std::string>& files)
      : audio_(files.size()), length_(spec.clips.size()), length_task_(spec.clips.size()) {
    for (std::size_t i = 0; i < files.size(); ++i)
      add([this, &ffprobe, f = files[i], i] { audio_[i] = has_audio(ffprobe, f); });
    for (std::size_t i = 0; i < spec.clips.size(); ++i)
      if (spec.clips[i].end - spec.clips[i].start > min_clip)
        length_task_[i] = add([this, &ffprobe, f = files[i], i] { length_[i] = media_length(ffprobe, f); });
    encoders_task_ = add([this, &ffmpeg] { encoders_ = probe_encoders(ffmpeg); });
    const std::size_t width = std::min(tasks_.size(), max_running);
    try {
      for (std::size_t w = 0; w < width; ++w) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      work();  // no thread to be had: the probes left run here, one after another
    }
  }
  Probes(const Probes&) = delete;
  Probes& operator=(const Probes&) = delete;
  ~Probes() {
    for (auto& w : workers_) w.join();
  }

  // Answers in the order the probes were added: the sound probes come first, one per file.
  const std::expected<bool, std::string>& audio(std::size_t file) {
    finished_[file].get();
    return *audio_[file];
  }
  // Only for clips long enough to be exported.
  const std::optional<double>& length(std::size_t clip) {
    finished_[length_task_[clip]].get();
    return length_[clip];
  }
  const std::expected<std::string, std::string>& encoders() {
    finished_[encoders_task_].get();
    return *encoders_;
  }

 private:
  // More would only make the probes wait for each other's start-up on a small machine.
  static constexpr std::size_t max_running = 4;

  std::size_t add(std::function<void()> probe) {
    tasks_.emplace_back(std::move(probe));
    finished_.push_back(tasks_.back().get_future().share());
    return tasks_.size() - 1;
  }

  void work() {
    for (std::size_t i; (i = next_.fetch_add(1)) < tasks_.size();) tasks_[i]();
  }

  std::vector<std::optional<std::expected<bool, std::string>>> audio_;
  std::vector<std::optional<double>> length_;
  std::optional<std::expected<std::string, std::string>> encoders_;
  std::vector<std::size_t> length_task_;
  std::size_t encoders_task_ = 0;
  std::vector<std::packaged_task<void()>> tasks_;
  std::vector<std::shared_future<void>> finished_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> workers_;
};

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

    // The probes are independent programs that spend most of their time starting up: they run at
    // once, and their answers are then read in the order of the checks below, so every answer and
    // error text comes out as if they had run one after another.
    Probes probes(*ffmpeg, *ffprobe, spec, *files);

    std::vector<bool> audio;
    audio.reserve(files->size());
    const auto stopped = [&] { return jobs.cancelled(*claim); };
    for (std::size_t i = 0; i < files->size(); ++i) {
      // A cancel during the probes stops the job here already; nothing has been written yet.
      if (stopped()) return std::unexpected(std::string("导出已取消"));
      const auto& a = probes.audio(i);
      if (!a) return std::unexpected(a.error());
      audio.push_back(*a);
    }

    for (std::size_t i = 0; i < spec.clips.size(); ++i) {
      const Clip& c = spec.clips[i];
      if (!(c.end - c.start > min_clip)) continue;
      const auto& len = probes.length(i);
      if (len && c.start >= *len)
        return std::unexpected("片段 " + std::to_string(i + 1) + " 的入点 " + num::fixed(c.start, 2) +
                               " 秒超出了素材长度 " + num::fixed(*len, 2) + " 秒");
    }

    const auto& listing = probes.encoders();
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
