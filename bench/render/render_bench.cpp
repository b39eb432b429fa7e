// Times one whole render_video call (router, probes, build, FFmpeg, rename, clean-up) against
// running FFmpeg by hand with the same argument list on the same 10-second input, and prints
// the ratio. Run: build/bench/render/render_bench
#include "commands/commands.h"
#include "platform/runtime.h"
#include "render/args.h"
#include "render/jobs.h"
#include "render/tools.h"
#include "shell/router.h"
#include "support/media.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Returns 1 as soon as the input, the FFmpeg lookup or a round fails, so figures are printed only
// after five complete rounds of both kinds.
int main() {
  support::TempDir dir;
  const fs::path media = dir / "data/store/media", downloads = dir / "downloads";
  fs::create_directories(media);
  fs::create_directories(dir / "data/media");
  fs::create_directories(downloads);
  std::cout << "making a 10 s 1280x720 input...\n";
  if (!support::make_video(media / "clip-1", 10, true, 1280, 720, 30)) {
    std::cerr << "cannot make the input\n";
    return 1;
  }
  const std::string clip = (media / "clip-1").string();

  // The callbacks below hold references to `dir`, `downloads` and `events`. Those are declared
  // before the app, the runtime and the router, so they are destroyed after them.
  shell::App app;
  app.dirs.data = [&] { return std::expected<fs::path, std::string>(dir / "data"); };
  app.dirs.downloads = [&] { return std::expected<fs::path, std::string>(downloads); };
  app.dirs.resources = [] { return std::expected<fs::path, std::string>(std::unexpected(std::string("none"))); };
  int events = 0;
  app.emit = [&](std::string_view, const nlohmann::json&) { ++events; };
  app.manage(std::make_shared<render::Jobs>());
  rt::Runtime runtime(2);
  auto router = shell::make_router(app, runtime, [](shell::Registry& r) { commands::install_render(r); });

  // The JSON library makes an object of a braced list only when each item is a pair starting with
  // a string. The outer list becomes an object, while the five-item clip stays an array: path, 0,
  // 10, false, null.
  nlohmann::json spec = {{"width", 1280}, {"height", 720}, {"fps", 30}, {"clips", {{clip, 0, 10, false, nullptr}}}};

  // The same list by hand: the flags and encoders the export finds, the same input name.
  auto ffmpeg = render::locate("ffmpeg", std::nullopt);
  if (!ffmpeg) {
    std::cerr << "no ffmpeg\n";
    return 1;
  }
  auto listing = render::probe_encoders(*ffmpeg);
  render::Spec s;
  s.width = 1280;
  s.height = 720;
  s.fps = 30;
  s.clips = {{render::input_name(fs::canonical(media / "clip-1").string()), 0, 10, false, std::nullopt}};
  auto args = render::build_args(s, {true}, render::encoder_args(listing ? *listing : ""));
  // FFmpeg takes the output as a bare argument after the options that apply to it, so the path
  // goes last. Each round writes to this same path.
  args->push_back((downloads / "by-hand.mp4").string());

  // Alternating rounds on a shared machine; the medians are compared.
  constexpr int rounds = 5;
  std::vector<double> command_s, by_hand_s;
  for (int round = 0; round < rounds; ++round) {
    shell::Request req;
    req.name = "render_video";
    req.content_type = "application/json";
    std::string body = nlohmann::json{{"id", round + 1}, {"spec", spec}}.dump();
    req.body.assign(body.begin(), body.end());
    // The clock starts after the body has been serialised, so building the request is not counted.
    auto t0 = clock_type::now();
    std::promise<shell::Response> answer;
    // The answer arrives through a callback, perhaps on another thread. Waiting on the future
    // makes the measured time run until the response exists, and keeps `answer` and `req` in scope
    // until then.
    router->handle(std::move(req), [&](shell::Response r) { answer.set_value(std::move(r)); });
    auto resp = answer.get_future().get();
    command_s.push_back(std::chrono::duration<double>(clock_type::now() - t0).count());
    if (resp.status != 200) {
      std::cerr << "render_video failed: " << std::string(resp.body.begin(), resp.body.end()) << "\n";
      return 1;
    }
    // The by-hand run starts only after the command has answered, so the two encodes of a round do
    // not compete for the processor.
    auto t1 = clock_type::now();
    auto out = proc::collect(*ffmpeg, *args);
    by_hand_s.push_back(std::chrono::duration<double>(clock_type::now() - t1).count());
    if (!out || !out->exit.success()) {
      std::cerr << "FFmpeg by hand failed\n";
      return 1;
    }
  }
  // What the export adds before FFmpeg starts: one sound probe, one length probe, the encoder probe.
  auto ffprobe = render::locate("ffprobe", std::nullopt);
  // Run in sequence, the three calls cost the sum of their times.
  auto t2 = clock_type::now();
  (void)render::has_audio(*ffprobe, fs::canonical(media / "clip-1").string());
  (void)render::media_length(*ffprobe, fs::canonical(media / "clip-1").string());
  (void)render::probe_encoders(*ffmpeg);
  double probes_s = std::chrono::duration<double>(clock_type::now() - t2).count();
  // The same three at once, as the export now starts them.
  auto t3 = clock_type::now();
  {
    const std::string f = fs::canonical(media / "clip-1").string();
    // `std::launch::async` is needed here: under the default policy a call may be deferred until
    // `get()`, which would run the probes one after another again. Started together, they take
    // about as long as the slowest one.
    auto a1 = std::async(std::launch::async, [&] { return render::has_audio(*ffprobe, f); });
    auto a2 = std::async(std::launch::async, [&] { return render::media_length(*ffprobe, f); });
    auto a3 = std::async(std::launch::async, [&] { return render::probe_encoders(*ffmpeg); });
    (void)a1.get(), (void)a2.get(), (void)a3.get();
  }
  double at_once_s = std::chrono::duration<double>(clock_type::now() - t3).count();
  std::sort(command_s.begin(), command_s.end());
  std::sort(by_hand_s.begin(), by_hand_s.end());
  // With the times sorted and an odd number of rounds, the middle item is the median: 5 / 2 gives
  // index 2, with two times on either side. An even count would pick the upper of the two middle
  // values.
  double a = command_s[rounds / 2], b = by_hand_s[rounds / 2];
  std::printf(
      "render_video: median %.3f s of %d (%d progress events in all)\nffmpeg by hand: median %.3f s\n"
      "probes one after another: %.3f s, at once: %.3f s\nratio: %.3f\n",
      a, rounds, events, b, probes_s, at_once_s, a / b);
  return 0;
}
