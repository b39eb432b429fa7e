/*
 * Checks the arithmetic that turns 16-bit samples into waveform peaks, without files or a decoder.
 * Samples become little-endian bytes, go through bucketing in blocks of 160, and come out as
 * magnitudes from 0 to 1. Further tests cover merging peaks when there are more than 20000, and
 * the JSON text of the result. Floats are compared exactly, so a change in rounding or formatting
 * fails here.
 */
#include "platform/numbers.h"
#include "wave/wave.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Low byte first: -5 is 0xFFFB as unsigned and becomes FB FF. The cast keeps the bit pattern, so
// the shift works on a non-negative value.
std::vector<std::uint8_t> le(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> out;
  for (std::int16_t s : samples) {
    auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

TEST(WaveBucket, PeakIsTheLoudestMagnitudeOver32768) {
  // Three blocks of 160 samples, so index 170 falls in the second. The magnitude of -32768 does
  // not fit in 16 bits, so it must be taken in a wider type to give 1.0.
  std::vector<std::int16_t> s(480, 0);
  s[3] = -32768;   // block 0: exactly 1.0
  s[170] = 32767;  // block 1
  s[171] = -5;
  // block 2 stays silent
  auto p = wave::bucket(le(s));
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[1], 32767.0f / 32768.0f);
  EXPECT_EQ(p[2], 0.0f);
}

TEST(WaveBucket, ShortTailAndOddBytes) {
  // One sample past a full block still gets its own peak: 16384 / 32768 = 0.5.
  std::vector<std::int16_t> s(161, 100);
  s[160] = -16384;
  auto bytes = le(s);
  EXPECT_EQ(wave::bucket(bytes), (std::vector<float>{100.0f / 32768, 0.5f}));
  bytes.push_back(0xff);  // a final odd byte is no sample
  EXPECT_EQ(wave::bucket(bytes), (std::vector<float>{100.0f / 32768, 0.5f}));
  EXPECT_TRUE(wave::bucket(std::vector<std::uint8_t>{}).empty());
  EXPECT_TRUE(wave::bucket(std::vector<std::uint8_t>{0x80}).empty());
}

TEST(WaveBucket, PiecesOfAnySizeGiveTheSamePeaks) {
  std::vector<std::int16_t> s;
  // 700 samples make four full blocks and a tail of 60, hence five peaks.
  for (int i = 0; i < 700; ++i) s.push_back(static_cast<std::int16_t>((i * 7919) % 65536 - 32768));
  auto bytes = le(s);
  bytes.push_back(0x12);
  const auto whole = wave::bucket(bytes);
  ASSERT_EQ(whole.size(), 5u);
  // Odd sizes cut samples in half and 320 bytes is exactly one block, so Bucket must carry both a
  // half sample and an unfinished block between feeds.
  for (std::size_t piece : {1u, 3u, 7u, 320u, 321u, 1000u}) {
    wave::Bucket b;
    for (std::size_t i = 0; i < bytes.size(); i += piece)
      b.feed(std::span<const std::uint8_t>(bytes).subspan(i, std::min(piece, bytes.size() - i)));
    EXPECT_EQ(b.finish(), whole) << "piece " << piece;
  }
}

TEST(WaveShrink, CapsTheAnswerAt20000) {
  // The factor is the smallest group size that brings the count to 20000 or fewer; it is 1 even
  // for no peaks.
  EXPECT_EQ(wave::factor(0), 1u);
  EXPECT_EQ(wave::factor(20000), 1u);
  EXPECT_EQ(wave::factor(20001), 2u);
  EXPECT_EQ(wave::factor(180000), 9u);

  auto at_cap = wave::reduce(std::vector<float>(20000, 0.5f));
  EXPECT_EQ(at_cap.rate, 50.0);
  EXPECT_EQ(at_cap.peaks.size(), 20000u);

  // Groups of two leave index 20000 alone in the last group, so the count rounds up to 10001. Each
  // group keeps its maximum, and the rate is divided by the same factor.
  std::vector<float> over(20001, 0.0f);
  over[1] = 0.25f;
  over[20000] = 0.75f;
  auto halved = wave::reduce(over);
  EXPECT_EQ(halved.rate, 25.0);
  ASSERT_EQ(halved.peaks.size(), 10001u);
  EXPECT_EQ(halved.peaks[0], 0.25f);
  EXPECT_EQ(halved.peaks[10000], 0.75f);

  auto hour = wave::reduce(std::vector<float>(180000, 0.125f));
  EXPECT_EQ(hour.rate, 50.0 / 9.0);
  EXPECT_EQ(hour.peaks.size(), 20000u);

  EXPECT_EQ(wave::shrink({0.1f, 0.3f, 0.2f, 0.0f, 0.05f}, 2), (std::vector<float>{0.3f, 0.2f, 0.05f}));
}

TEST(WaveJson, SingleFloatShortestForms) {
  EXPECT_EQ(wave::text(wave::Wave{}), R"({"rate":50.0,"peaks":[]})");
  EXPECT_EQ(wave::text(wave::Wave{50.0, {0.0f, 0.25f, 1.0f}}), R"({"rate":50.0,"peaks":[0.0,0.25,1.0]})");
  EXPECT_EQ(wave::text(wave::Wave{50.0 / 9.0, {0.1f}}), R"({"rate":5.555555555555555,"peaks":[0.1]})");
}

TEST(WaveJson, TreeWritesEveryPossiblePeakAsTheFloatText) {
  // Peaks are m / 32768 for m in 0..32768; the JSON writer must print each as the float's own
  // shortest text, not the double expansion of the float.
  wave::Wave w;
  // Each quotient is exact in a float, because m needs at most 16 bits and the divisor is a power
  // of two.
  for (int m = 0; m <= 32768; ++m) w.peaks.push_back(static_cast<float>(m) / 32768.0f);
  const std::string want = wave::text(w);
  const auto tree = wave::to_json(w);
  // The answer is written by the shell's writer, which lays each double out with json_float.
  std::string peaks;
  for (const auto& p : tree["peaks"]) peaks += (peaks.empty() ? "" : ",") + num::json_float(p.get<double>());
  EXPECT_EQ(num::json_float(tree["rate"].get<double>()), "50.0");
  EXPECT_EQ(R"({"rate":50.0,"peaks":[)" + peaks + "]}", want);
}

}  // namespace
