// Commands of the editor's analysis tools: waveforms, speech transcription, clip lengths from a
// request, plan checks and SRT text.
#include "check/check.h"
#include "commands/commands.h"
#include "commands/places.h"
#include "plan/plan.h"
#include "platform/dirs.h"
#include "render/args.h"
#include "render/tools.h"
#include "shell/paths.h"
#include "studio/transcribe.h"
#include "subtitles/subtitles.h"
#include "wave/wave.h"

#include <optional>
#include <string>
#include <vector>

namespace commands {

namespace {

using shell::App;
using shell::Body;
using shell::Call;
using shell::json;
using shell::Result;

template <class T>
std::expected<Body, std::string> fail(const std::expected<T, std::string>& r) {
  return std::unexpected(r.error());
}

std::expected<Body, std::string> audio_peaks(App& app, const Call& call) {
  auto path = shell::arg<std::string>(call, "path");
  if (!path) return fail(path);
  return [&app, path = std::move(*path)]() -> Result {
    const MediaPlaces places = media_places(app);
    auto ffmpeg = render::locate("ffmpeg", places.tools);
    if (!ffmpeg) return std::unexpected(std::string("没有找到 FFmpeg，无法显示波形"));
    // The page asks only for files that the media lookup answered: library or staged files.
    auto w = wave::read(*ffmpeg, path, places.media_roots());
    if (!w) return std::unexpected(w.error());
    return shell::JsonText{wave::text(*w)};
  };
}

std::expected<Body, std::string> transcribe_timeline(App& app, const Call& call) {
  auto shots = shell::arg_strict<std::vector<studio::Shot>>(call, "shots");
  if (!shots) return fail(shots);
  auto duration = shell::arg<double>(call, "duration");
  if (!duration) return fail(duration);
  auto lang = shell::arg<std::string>(call, "lang");
  if (!lang) return fail(lang);
  auto translate = shell::arg<bool>(call, "translate");
  if (!translate) return fail(translate);
  // The home folder (model caches) is resolved before any work is handed on.
  if (!app.dirs.home) return std::unexpected(dirs::unknown_path_text("用户主文件夹"));
  auto home = app.dirs.home();
  if (!home) return fail(home);
  return [&app, shots = std::move(*shots), duration = *duration, lang = std::move(*lang), translate = *translate,
          home = std::move(*home)]() -> Result {
    auto f = folders(media_places(app));
    if (!f) return std::unexpected(f.error());
    auto srt = studio::transcribe(f->root, f->staging, home, shots, duration, lang, translate);
    if (!srt) return std::unexpected(srt.error());
    return json(std::move(*srt));
  };
}

std::expected<Body, std::string> plan_clips(App&, const Call& call) {
  auto prompt = shell::arg<std::string>(call, "prompt");
  if (!prompt) return fail(prompt);
  auto durations = shell::arg<std::vector<double>>(call, "durations");
  if (!durations) return fail(durations);
  return [prompt = std::move(*prompt), durations = std::move(*durations)]() -> Result {
    auto lengths = plan::plan(prompt, durations);
    if (!lengths) return std::unexpected(lengths.error());
    return json(*lengths);
  };
}

std::expected<Body, std::string> check_plan(App&, const Call& call) {
  auto prompt = shell::arg<std::string>(call, "prompt");
  if (!prompt) return fail(prompt);
  auto shots = shell::arg<std::vector<check::Shot>>(call, "shots");
  if (!shots) return fail(shots);
  auto assets = shell::arg<std::vector<check::Asset>>(call, "assets");
  if (!assets) return fail(assets);
  return [prompt = std::move(*prompt), shots = std::move(*shots), assets = std::move(*assets)]() -> Result {
    json out = json::array();
    for (const auto& issue : check::check(shots, assets, plan::total(prompt))) {
      json index = issue.index ? json(*issue.index) : json(nullptr);
      out.push_back(json::array({std::move(index), issue.message}));
    }
    return out;
  };
}

std::expected<Body, std::string> make_srt(App&, const Call& call) {
  auto cues = shell::arg<std::vector<subtitles::Cue>>(call, "cues");
  if (!cues) return fail(cues);
  // The MP4 leaves out clips of `render::min_clip` or less, so their time is not in the film:
  // they are left out here too, or every later cue would run early by their length. Bad lengths
  // stay in for the writer to refuse.
  std::erase_if(*cues, [](const subtitles::Cue& c) { return c.seconds >= 0 && c.seconds <= render::min_clip; });
  return [cues = std::move(*cues)]() -> Result {
    auto srt = subtitles::render(cues);
    if (!srt) return std::unexpected(srt.error());
    return json(std::move(*srt));
  };
}

}  // namespace

void install_analysis(shell::Registry& registry) {
  registry.add("audio_peaks", audio_peaks);
  registry.add("transcribe_timeline", transcribe_timeline);
  registry.add("plan_clips", plan_clips);
  registry.add("check_plan", check_plan);
  registry.add("make_srt", make_srt);
}

}  // namespace commands
