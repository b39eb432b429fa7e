// Waveform peaks of a media file's sound, for the timeline.
//
// FFmpeg decodes the sound to 8 kHz mono signed 16-bit samples on its standard output; every
// block of 160 samples (20 ms) gives one peak, its loudest sample over 32768. The peaks are
// computed while FFmpeg streams, so memory stays at a block plus the peak list however long the
// file is. Long files are reduced to at most 20000 peaks by taking the maximum of groups.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wave {

namespace fs = std::filesystem;

inline constexpr std::size_t kBlock = 160;       // samples per peak: 50 peaks per second at 8 kHz
inline constexpr double kBaseRate = 50.0;        // peaks per second before reduction
inline constexpr std::size_t kMaxPeaks = 20000;  // bound on the answer's size

struct Wave {
  double rate = kBaseRate;   // peaks per second of media time
  std::vector<float> peaks;  // 0 to 1, in time order
};

// Peaks of s16le bytes fed in pieces of any size (a sample or a block may straddle two pieces).
class Bucket {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  // The peaks so far, with a last short block; a final odd byte is ignored.
  std::vector<float> finish();

 private:
  std::vector<float> peaks_;
  std::uint32_t loudest_ = 0;  // largest magnitude in the open block
  std::size_t filled_ = 0;     // samples in the open block
  int odd_ = -1;               // a low byte waiting for its high byte
  void take(std::int16_t sample);
};

// The peaks of a whole s16le buffer: ⌈samples / 160⌉ values.
std::vector<float> bucket(std::span<const std::uint8_t> bytes);

// The reduction factor for n peaks: 1 up to 20000, else ⌈n / 20000⌉.
std::size_t factor(std::size_t n);

// Each group of `k` consecutive peaks replaced by its maximum (the last group may be shorter).
std::vector<float> shrink(const std::vector<float>& peaks, std::size_t k);

// The answer for a list of base-rate peaks: reduced when longer than 20000, with its rate.
Wave reduce(std::vector<float> peaks);

// Decodes `path` with `ffmpeg` and answers its waveform. `path` must be an absolute path of a
// regular file inside one of `roots`; it reaches FFmpeg behind "file:" so that no protocol
// prefix can change what is read. A file without sound is the empty waveform; every other
// failure is an error text ("无法读取波形：…", "无法启动 FFmpeg：…", or the system's text).
std::expected<Wave, std::string> read(const fs::path& ffmpeg, std::string_view path, std::span<const fs::path> roots);

// The exact JSON text {"rate":…,"peaks":[…]}, each peak in the shortest form of the 32-bit
// float ("0.1", not 0.10000000149011612).
std::string text(const Wave& w);

// The same as a JSON tree whose numbers the JSON writer prints as `text` does.
nlohmann::json to_json(const Wave& w);

}  // namespace wave
