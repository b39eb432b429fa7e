/*
 * Runs wave::read on real files, from the path check through FFmpeg to the finished peaks. The
 * fixture gives each test a private folder in which only "media" counts as the library. Tests of
 * decoding and path rules use the machine's FFmpeg on small generated files, while tests of error
 * output, arguments and pipe handling put a shell script in its place. Expected peaks follow from
 * blocks of 160 samples at 8 kHz, or 50 peaks a second.
 */
#include "wave/wave.h"

#include "support/media.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A WAV file at 8 kHz mono s16, which FFmpeg decodes under the waveform's arguments to itself.
void write_wav(const fs::path& p, const std::vector<std::int16_t>& samples) {
  auto u32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [](std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::string h = "RIFF";
  // The RIFF size counts everything after its own first 8 bytes: 4 for "WAVE", 24 for the format
  // chunk, 8 for the data header, then the samples. For 161 samples that is 36 + 322 = 358.
  u32(h, 36 + data);
  h += "WAVEfmt ";
  u32(h, 16);
  u16(h, 1);      // PCM
  u16(h, 1);      // mono
  u32(h, 8000);   // rate
  u32(h, 16000);  // bytes per second
  // Bytes per sample frame, then bits per sample; with the rate they must agree with the 16000
  // bytes per second above.
  u16(h, 2);
  u16(h, 16);
  h += "data";
  u32(h, data);
  std::string body(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);  // little-endian host
  support::write_file(p, h + body);
}

class WaveRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool is looked up before isolate_env changes PATH, since real_tool remembers the PATH of
    // its first call and may need it to find FFmpeg.
    ffmpeg_ = support::ffmpeg();
    support::isolate_env(dir_.path());
    // Only this subfolder is a root, so a file directly under dir_ exists and is readable but lies
    // outside the library.
    roots_ = {dir_ / "media"};
    fs::create_directories(dir_ / "media");
  }
  std::expected<wave::Wave, std::string> read(const fs::path& p) { return wave::read(ffmpeg_, p.string(), roots_); }

  support::TempDir dir_;
  fs::path ffmpeg_;
  std::vector<fs::path> roots_;
};

TEST_F(WaveRead, DecodesTheSamplesExactly) {
  // One full block and a single extra sample: the peaks are 32768 / 32768 and 8192 / 32768.
  std::vector<std::int16_t> s(161, 0);
  s[5] = -32768;
  s[160] = 8192;
  write_wav(dir_ / "media/a", s);
  auto w = read(dir_ / "media/a");
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->rate, 50.0);
  EXPECT_EQ(w->peaks, (std::vector<float>{1.0f, 0.25f}));
}

TEST_F(WaveRead, LongFilesAreReducedAtTheCap) {
  // 3200000 / 160 = 20000 peaks, exactly the cap, so nothing is merged and the rate stays 50.
  std::vector<std::int16_t> s(3200000, 0);
  s.back() = 16384;
  write_wav(dir_ / "media/cap", s);
  auto w = read(dir_ / "media/cap");
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->rate, 50.0);
  ASSERT_EQ(w->peaks.size(), 20000u);
  EXPECT_EQ(w->peaks.back(), 0.5f);

  // One more sample starts peak 20001, which forces groups of two and halves the rate. The earlier
  // 0.5 was peak 19999 and now sits in group 9999.
  s.push_back(-32768);
  write_wav(dir_ / "media/over", s);
  w = read(dir_ / "media/over");
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->rate, 25.0);
  ASSERT_EQ(w->peaks.size(), 10001u);
  EXPECT_EQ(w->peaks[9999], 0.5f);   // peaks 19998 and 19999
  EXPECT_EQ(w->peaks[10000], 1.0f);  // the lone last sample
}

TEST_F(WaveRead, FileWithoutSoundIsTheEmptyWaveform) {
  // The file is valid media, so the lack of an audio stream must count as an empty result and not
  // as a read error.
  ASSERT_TRUE(support::make_video(dir_ / "media/v", 0.4, false));
  auto w = read(dir_ / "media/v");
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(wave::text(*w), R"({"rate":50.0,"peaks":[]})");
}

TEST_F(WaveRead, MissingOrRefusedFilesAreErrors) {
  auto missing = read(dir_ / "media/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "无法读取波形：素材文件不存在：" + (dir_ / "media/none").string());

  // The file exists, so the refusal comes from its place outside the roots.
  write_wav(dir_ / "outside", {1, 2, 3});
  auto outside = read(dir_ / "outside");
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().starts_with("无法读取波形：")) << outside.error();

  auto relative = wave::read(ffmpeg_, "media/a", roots_);
  ASSERT_FALSE(relative.has_value());
  EXPECT_TRUE(relative.error().starts_with("无法读取波形：")) << relative.error();
}

TEST_F(WaveRead, OnlyAbsoluteLibraryFilesReachTheDecoder) {
  // Each of these names a readable WAV file to FFmpeg (through a protocol, a relative name or a
  // link out of the library), so without the local-file rule each would answer peaks.
  const std::vector<std::int16_t> loud(160, 8192);
  write_wav(dir_ / "media/a", loud);
  write_wav(dir_ / "outside", loud);
  // Through this link, media/up/outside looks like a path inside the library but resolves to the
  // file outside it. A check on the spelling alone would let it through.
  fs::create_directory_symlink(dir_.path(), dir_ / "media/up");
  const std::string a = (dir_ / "media/a").string();
  const std::string refused = "无法读取波形：只能使用媒体库或暂存文件夹中的素材文件：";
  const std::vector<std::string> paths = {
      "concat:" + a,
      "subfile,,start,0,end,0,,:" + a,
      "file:" + a,
      fs::relative(dir_ / "media/a", fs::current_path()).string(),
      (dir_ / "outside").string(),
      (dir_ / "media/up/outside").string(),
      (dir_ / "media").string(),
  };
  for (const auto& p : paths) {
    // Calls wave::read directly to pass each string unchanged; the error must repeat the path as
    // given, not its resolved form.
    auto w = wave::read(ffmpeg_, p, roots_);
    ASSERT_FALSE(w.has_value()) << p << " answered " << wave::text(*w);
    EXPECT_EQ(w.error(), refused + p);
  }
  // The library file itself is read.
  auto ok = read(dir_ / "media/a");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->peaks, (std::vector<float>{0.25f}));
}

// FFmpeg's error output quotes the file name, and this name contains phrases FFmpeg uses when
// there is no stream to decode. Searching that output without regard to the name would turn a real
// failure into an empty waveform. The final size check requires some detail after the prefix.
TEST_F(WaveRead, ANameThatEchoesTheNoSoundTextIsNoEmptyWaveform) {
  const fs::path p = dir_ / "media/x does not contain any stream matches no streams";
  support::write_file(p, "this is not media at all");
  auto w = read(p);
  ASSERT_FALSE(w.has_value()) << wave::text(*w);
  EXPECT_TRUE(w.error().starts_with("无法读取波形：")) << w.error();
  EXPECT_GT(w.error().size(), std::string("无法读取波形：").size());
}

TEST_F(WaveRead, ProtocolPrefixesInTheNameAreFileNames) {
  // A library file literally named like an FFmpeg protocol is still read as that file.
  fs::create_directories(dir_ / "media/concat:x");
  // The colon is harmless here because the decoder receives "file:" followed by an absolute path,
  // so "concat:" is never at the front. The peak is 4096 / 32768.
  write_wav(dir_ / "media/concat:x/a", std::vector<std::int16_t>(160, 4096));
  auto w = read(dir_ / "media/concat:x/a");
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->peaks, (std::vector<float>{0.125f}));
}

// The sound file is valid and in the library, so the missing program is the sole cause; a failed
// start has its own message prefix.
TEST_F(WaveRead, ToolThatCannotStart) {
  write_wav(dir_ / "media/a", {1});
  auto w = wave::read(dir_ / "bin/no-such-ffmpeg", (dir_ / "media/a").string(), roots_);
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().starts_with("无法启动 FFmpeg：")) << w.error();
}

TEST_F(WaveRead, OtherFailuresCarryTheTrimmedErrorOutput) {
  // The spaces inside the quotes and the newline from echo must both be gone from the reported
  // text.
  support::script(dir_ / "bin/ffmpeg", "echo '  broken input  ' >&2; exit 1");
  write_wav(dir_ / "media/a", {1});
  auto w = wave::read(dir_ / "bin/ffmpeg", (dir_ / "media/a").string(), roots_);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "无法读取波形：broken input");

  // Same exit status as above, but this message means there was nothing to encode, so the text
  // decides between an error and an empty waveform.
  support::script(dir_ / "bin/ffmpeg", "echo 'Output file is empty, nothing was encoded' >&2; exit 1");
  auto empty = wave::read(dir_ / "bin/ffmpeg", (dir_ / "media/a").string(), roots_);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->peaks.empty());
}

// printf repeats its format for each argument, and $0 is the script's path, so the list lands
// beside it as ffmpeg.args. Exit status 0 with no output is also an empty waveform. The expected
// input is the canonical path, since the temp folder may itself be reached through a link.
TEST_F(WaveRead, DecoderGetsExactlyItsArguments) {
  // The stand-in records its arguments one per line and decodes nothing.
  support::script(dir_ / "bin/ffmpeg", "printf '%s\\n' \"$@\" > \"$0.args\"");
  write_wav(dir_ / "media/a", {1});
  auto w = wave::read(dir_ / "bin/ffmpeg", (dir_ / "media/a").string(), roots_);
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(wave::text(*w), R"({"rate":50.0,"peaks":[]})");
  std::ifstream in(dir_ / "bin/ffmpeg.args");
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  const std::vector<std::string> want = {
      "-v",        "error", "-nostdin", "-i",    "file:" + fs::canonical(dir_ / "media/a").string(),
      "-vn",       "-sn",   "-dn",      "-ac",   "1",
      "-ar",       "8000",  "-f",       "s16le", "-acodec",
      "pcm_s16le", "-"};
  EXPECT_EQ(got, want);
}

// head is named by its full path because PATH now points at the test's own bin folder. The 320001
// bytes are 160000 samples and one odd byte, which is dropped, giving 1000 peaks.
TEST_F(WaveRead, BothOutputsAreDrainedTogether) {
  // 1 MB of error output before any sample: a reader that took standard output to its end first
  // would leave the stand-in blocked on a full error pipe.
  support::script(dir_ / "bin/ffmpeg", "/usr/bin/head -c 1000000 /dev/zero >&2; /usr/bin/head -c 320001 /dev/zero");
  write_wav(dir_ / "media/a", {1});
  auto w = wave::read(dir_ / "bin/ffmpeg", (dir_ / "media/a").string(), roots_);
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->peaks.size(), 1000u);
}

}  // namespace
