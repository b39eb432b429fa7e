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
  const std::vector<std::string> wave_args = {"-v",  "error", "-nostdin", "-i",      input,       "-vn",
                                              "-sn", "-dn",   "-ac",      "1",       "-ar",       "8000",
                                              "-f",  "s16le", "-acodec",  "pcm_s16le", "-"};
  const std::vector<std::string> null_args = {"-v", "error", "-nostdin", "-i", input, "-vn", "-sn", "-dn", "-f", "null", "-"};

  constexpr double inf = std::numeric_limits<double>::infinity();
  double peaks_s = inf, resample_s = inf, null_s = inf;
  wave::Wave w;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = clock_type::now();
    auto got = wave::read(*ffmpeg, file.string(), roots);
    peaks_s = std::min(peaks_s, since(t0));
    if (!got) {
      std::fprintf(stderr, "audio_peaks failed: %s\n", got.error().c_str());
      return 1;
    }
    w = std::move(*got);

    t0 = clock_type::now();
    if (!run_quiet(*ffmpeg, wave_args)) {
      std::fprintf(stderr, "ffmpeg with the waveform arguments failed\n");
      return 1;
    }
    resample_s = std::min(resample_s, since(t0));

    t0 = clock_type::now();
    if (!run_quiet(*ffmpeg, null_args)) {
      std::fprintf(stderr, "ffmpeg to null failed\n");
      return 1;
    }
    null_s = std::min(null_s, since(t0));
  }
  std::printf("best of %d rounds\n", rounds);
  std::printf("audio_peaks: %.3f s (%zu peaks at %.4f per second, %zu JSON bytes)\n", peaks_s, w.peaks.size(), w.rate,
              wave::text(w).size());
  std::printf("ffmpeg, waveform arguments, samples to the null device: %.3f s\n", resample_s);
  std::printf("ffmpeg -f null: %.3f s\n", null_s);
  std::printf("ratio audio_peaks / decode-to-null: %.3f\n", peaks_s / null_s);
  std::printf("  of which FFmpeg's down-mix and resampling (waveform arguments / decode-to-null): %.3f\n",
              resample_s / null_s);
  std::printf("  and the pipe and the peaks (audio_peaks / waveform arguments): %.3f\n", peaks_s / resample_s);
  return 0;
}
