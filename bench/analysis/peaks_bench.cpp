// Waveform peaks of a long file against FFmpeg decoding the same file to nothing.
//
//   peaks_bench FILE [ROUNDS]
//
// Times, in turn and ROUNDS times each (default 3, best time kept, so a busy machine skews the
// figures less):
//   - `wave::read`: decode to 8 kHz mono, pipe, peaks computed while FFmpeg streams;
//   - FFmpeg with the waveform's own arguments, its samples sent to the null device: the decoder
//     plus the down-mix and resampling to 8 kHz, without our reader;
//   - `ffmpeg -i FILE -f null -`: the decoder alone.
// The first ratio (audio_peaks / decode-to-null) is the benchmark's figure; the other two split
// it into what FFmpeg's resampling costs and what the pipe and the peaks cost on top.
#include "platform/process.h"
#include "render/tools.h"
#include "wave/wave.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

// Processor seconds used so far by this process and its reaped children, user and system. Less
// swayed than wall time by other work on a shared machine.
double cpu_seconds() {
  auto secs = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, kids{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &kids);
  return secs(self) + secs(kids);
}

// One timed run: the best wall and processor times over the rounds.
struct Best {
  double wall = std::numeric_limits<double>::infinity();
  double cpu = std::numeric_limits<double>::infinity();
  template <class F>
  bool time(F&& run) {
    const auto t0 = clock_type::now();
    const double c0 = cpu_seconds();
    const bool ok = run();
    cpu = std::min(cpu, cpu_seconds() - c0);
    wall = std::min(wall, since(t0));
    return ok;
  }
};

// Runs FFmpeg with both outputs on the null device; false when it cannot start or fails.
bool run_quiet(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args) {
  auto child = proc::Child::spawn(ffmpeg, args, proc::Stdio::null, proc::Stdio::null);
  if (!child) return false;
  auto exit = (*child)->wait();
  return exit && exit->success();
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: peaks_bench FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
  std::error_code ec;
  const fs::path file = fs::canonical(argv[1], ec);
  if (ec) {
    std::fprintf(stderr, "no such file: %s\n", argv[1]);
    return 2;
  }
  auto ffmpeg = render::locate("ffmpeg", std::nullopt);
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg not found\n");
    return 2;
  }
  const std::vector<fs::path> roots = {file.parent_path()};
  const std::string input = render::input_name(file.string());
  const std::vector<std::string> wave_args = {"-v",  "error", "-nostdin", "-i",        input, "-vn",
                                              "-sn", "-dn",   "-ac",      "1",         "-ar", "8000",
                                              "-f",  "s16le", "-acodec",  "pcm_s16le", "-"};
  const std::vector<std::string> null_args = {"-v",  "error", "-nostdin", "-i",   input, "-vn",
                                              "-sn", "-dn",   "-f",       "null", "-"};

  Best peaks, resample, null;
  wave::Wave w;
  std::string failure;
  for (int r = 0; r < rounds; ++r) {
    bool ok = peaks.time([&] {
      auto got = wave::read(*ffmpeg, file.string(), roots);
      if (!got)
        failure = got.error();
      else
        w = std::move(*got);
      return got.has_value();
    });
    if (!ok) {
      std::fprintf(stderr, "audio_peaks failed: %s\n", failure.c_str());
      return 1;
    }
    if (!resample.time([&] { return run_quiet(*ffmpeg, wave_args); })) {
      std::fprintf(stderr, "ffmpeg with the waveform arguments failed\n");
      return 1;
    }
    if (!null.time([&] { return run_quiet(*ffmpeg, null_args); })) {
      std::fprintf(stderr, "ffmpeg to null failed\n");
      return 1;
    }
  }
  std::printf("best of %d rounds; wall seconds (processor seconds, user + system, children included)\n", rounds);
  std::printf("audio_peaks: %.3f s (%.3f s) (%zu peaks at %.4f per second, %zu JSON bytes)\n", peaks.wall, peaks.cpu,
              w.peaks.size(), w.rate, wave::text(w).size());
  std::printf("ffmpeg, waveform arguments, samples to the null device: %.3f s (%.3f s)\n", resample.wall, resample.cpu);
  std::printf("ffmpeg -f null: %.3f s (%.3f s)\n", null.wall, null.cpu);
  std::printf("ratio audio_peaks / decode-to-null: %.3f (%.3f)\n", peaks.wall / null.wall, peaks.cpu / null.cpu);
  std::printf("  of which FFmpeg's down-mix and resampling (waveform arguments / decode-to-null): %.3f (%.3f)\n",
              resample.wall / null.wall, resample.cpu / null.cpu);
  std::printf("  and the pipe and the peaks (audio_peaks / waveform arguments): %.3f (%.3f)\n",
              peaks.wall / resample.wall, peaks.cpu / resample.cpu);
  return 0;
}
