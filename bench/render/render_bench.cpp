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

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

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

  shell::App app;
  app.dirs.data = [&] { return std::expected<fs::path, std::string>(dir / "data"); };
  app.dirs.downloads = [&] { return std::expected<fs::path, std::string>(downloads); };
  app.dirs.resources = [] { return std::expected<fs::path, std::string>(std::unexpected(std::string("none"))); };
  int events = 0;
  app.emit = [&](std::string_view, const nlohmann::json&) { ++events; };
  app.manage(std::make_shared<render::Jobs>());
  rt::Runtime runtime(2);
  auto router = shell::make_router(app, runtime, [](shell::Registry& r) { commands::install_render(r); });

  nlohmann::json spec = {{"width", 1280}, {"height", 720}, {"fps", 30}, {"clips", {{clip, 0, 10, false, nullptr}}}};
  shell::Request req;
  req.name = "render_video";
  req.content_type = "application/json";
  std::string body = nlohmann::json{{"id", 1}, {"spec", spec}}.dump();
  req.body.assign(body.begin(), body.end());

  auto t0 = clock_type::now();
  std::promise<shell::Response> answer;
  router->handle(std::move(req), [&](shell::Response r) { answer.set_value(std::move(r)); });
  auto resp = answer.get_future().get();
  double command_s = std::chrono::duration<double>(clock_type::now() - t0).count();
  if (resp.status != 200) {
    std::cerr << "render_video failed: " << std::string(resp.body.begin(), resp.body.end()) << "\n";
    return 1;
  }

  // The same list by hand: the flags and encoders the export found, the same input name.
  auto ffmpeg = render::locate("ffmpeg", std::nullopt);
  auto listing = render::probe_encoders(*ffmpeg);
  render::Spec s;
  s.width = 1280;
  s.height = 720;
  s.fps = 30;
  s.clips = {{render::input_name(fs::canonical(media / "clip-1").string()), 0, 10, false, std::nullopt}};
  auto args = render::build_args(s, {true}, render::encoder_args(*listing));
  args->push_back((downloads / "by-hand.part.mp4").string());
  auto t1 = clock_type::now();
  auto out = proc::collect(*ffmpeg, *args);
  double by_hand_s = std::chrono::duration<double>(clock_type::now() - t1).count();
  if (!out || !out->exit.success()) {
    std::cerr << "FFmpeg by hand failed\n";
    return 1;
  }
  std::printf("render_video: %.3f s (%d progress events)\nffmpeg by hand: %.3f s\nratio: %.3f\n", command_s, events,
              by_hand_s, command_s / by_hand_s);
  return 0;
}
