/*
 * Turns signed 16-bit little-endian samples into waveform peaks between 0 and 1, thins long lists
 * and writes them as JSON. `Bucket` carries an unfinished block and a lone byte from one `feed` to
 * the next, so how the stream is cut does not change the result; `finish` must come last to close
 * the short block. `reduce` divides the rate by the same factor it groups by, which keeps peaks
 * lined up with media time.
 */
#include "wave/wave.h"

#include "platform/numbers.h"

#include <algorithm>
#include <charconv>

namespace wave {

namespace {

float peak_of(std::uint32_t magnitude) { return static_cast<float>(magnitude) / 32768.0f; }

}  // namespace

void Bucket::take(std::int16_t sample) {
  // The magnitude as an unsigned 16-bit value, so -32768 is 32768 (peak 1.0).
  std::uint32_t m =
      sample < 0 ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(sample)) : static_cast<std::uint32_t>(sample);
  loudest_ = std::max(loudest_, m);
  if (++filled_ == kBlock) {
    peaks_.push_back(peak_of(loudest_));
    loudest_ = 0;
    filled_ = 0;
  }
}

void Bucket::feed(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  // The byte kept from the last piece is the low half of a sample, so it joins this piece's first
  // byte. An empty piece leaves it waiting.
  if (odd_ >= 0 && !bytes.empty()) {
    take(static_cast<std::int16_t>(static_cast<std::uint16_t>(odd_ | (bytes[0] << 8))));
    odd_ = -1;
    i = 1;
  }
  const std::size_t n = bytes.size();
  // Whole blocks go through a plain maximum loop that the compiler can vectorise.
  while (i + 1 < n) {
    // Only with no block open may 160 samples be taken at once; otherwise later block edges would
    // shift. After a carried sample, `take` fills the block first, then this path resumes.
    if (filled_ == 0 && n - i >= 2 * kBlock) {
      std::uint32_t loudest = 0;
      const std::uint8_t* p = bytes.data() + i;
      for (std::size_t s = 0; s < kBlock; ++s) {
        auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * s] | (p[2 * s + 1] << 8)));
        std::int32_t w = v;
        loudest = std::max(loudest, static_cast<std::uint32_t>(w < 0 ? -w : w));
      }
      peaks_.push_back(peak_of(loudest));
      i += 2 * kBlock;
      continue;
    }
    take(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
    i += 2;
  }
  if (i < n) odd_ = bytes[i];
}

std::vector<float> Bucket::finish() {
  if (filled_ > 0) peaks_.push_back(peak_of(loudest_));
  loudest_ = 0;
  filled_ = 0;
  odd_ = -1;
  // Moving out leaves `peaks_` empty, so with the counters reset above the object can start on a
  // new stream.
  return std::move(peaks_);
}

std::vector<float> bucket(std::span<const std::uint8_t> bytes) {
  Bucket b;
  b.feed(bytes);
  return b.finish();
}

// Rounds up so the result fits the bound: 20001 peaks give 40000 / 20000 = 2, hence 10001 peaks at
// 25 per second.
std::size_t factor(std::size_t n) { return n <= kMaxPeaks ? 1 : (n + kMaxPeaks - 1) / kMaxPeaks; }

std::vector<float> shrink(const std::vector<float>& peaks, std::size_t k) {
  if (k <= 1) return peaks;
  std::vector<float> out;
  out.reserve((peaks.size() + k - 1) / k);
  for (std::size_t i = 0; i < peaks.size(); i += k) {
    float top = 0.0f;
    for (std::size_t j = i, end = std::min(peaks.size(), i + k); j < end; ++j) top = std::max(top, peaks[j]);
    out.push_back(top);
  }
  return out;
}

Wave reduce(std::vector<float> peaks) {
  std::size_t k = factor(peaks.size());
  if (k == 1) return Wave{kBaseRate, std::move(peaks)};
  return Wave{kBaseRate / static_cast<double>(k), shrink(peaks, k)};
}

std::string text(const Wave& w) {
  std::string s = "{\"rate\":" + num::json_float(w.rate) + ",\"peaks\":[";
  for (std::size_t i = 0; i < w.peaks.size(); ++i) {
    if (i) s += ',';
    s += num::json_float32(w.peaks[i]);
  }
  s += "]}";
  return s;
}

nlohmann::json to_json(const Wave& w) {
  // The JSON writer prints doubles in their shortest form; a float widened to double would print
  // its binary expansion (0.10000000149011612). The double nearest the float's own shortest text
  // prints as that text.
  nlohmann::json peaks = nlohmann::json::array();
  for (float p : w.peaks) {
    std::string t = num::json_float32(p);
    double d = 0;
    std::from_chars(t.data(), t.data() + t.size(), d);
    peaks.push_back(d);
  }
  nlohmann::json out = nlohmann::json::object();
  out["rate"] = w.rate;
  out["peaks"] = std::move(peaks);
  return out;
}

}  // namespace wave
