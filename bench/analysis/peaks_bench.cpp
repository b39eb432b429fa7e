// Waveform peaks of a long file against FFmpeg decoding the same file to nothing.
//
//   peaks_bench FILE
//
// Times `wave::read` (decode to 8 kHz mono, pipe, peaks computed while FFmpeg streams) and then
// `ffmpeg -i FILE -f null -` (the decoder alone), and prints both and their ratio. The ratio
// says what the waveform costs on top of decoding.
#include "platform/process.h"
#include "render/tools.h"
#include "wave/wave.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: peaks_bench FILE\n");
    return 2;
  }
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
  using clock = std::chrono::steady_clock;
  const std::vector<fs::path> roots = {file.parent_path()};

  auto t0 = clock::now();
  auto w = wave::read(*ffmpeg, file.string(), roots);
  auto t1 = clock::now();
  if (!w) {
    std::fprintf(stderr, "audio_peaks failed: %s\n", w.error().c_str());
    return 1;
  }
  auto null_run = proc::collect(*ffmpeg, {"-v", "error", "-nostdin", "-i", render::input_name(file.string()), "-vn",
                                          "-sn", "-dn", "-f", "null", "-"});
  auto t2 = clock::now();
  if (!null_run || !null_run->exit.success()) {
    std::fprintf(stderr, "ffmpeg to null failed\n");
    return 1;
  }
  const double peaks_s = std::chrono::duration<double>(t1 - t0).count();
  const double null_s = std::chrono::duration<double>(t2 - t1).count();
  std::printf("audio_peaks: %.3f s (%zu peaks at %.4f per second, %zu JSON bytes)\n", peaks_s, w->peaks.size(),
              w->rate, wave::text(*w).size());
  std::printf("ffmpeg -f null: %.3f s\n", null_s);
  std::printf("ratio audio_peaks / decode-to-null: %.3f\n", peaks_s / null_s);
  return 0;
}
