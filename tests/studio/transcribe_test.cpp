#include "studio/transcribe.h"

#include "support/media.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#ifndef ORVANE_FAKE_WHISPER
#error "the whisper-cli stand-in's path is needed (tests/support/fake-whisper)"
#endif

namespace {

namespace fs = std::filesystem;
using studio::Shot;

TEST(TranscribeArgs, MixingRunCutsDelaysAndMixes) {
  auto args = studio::mix_args({{"file:/m/a", 0, 2.5, 0}, {"file:/m/b", 1.25, 5, 1235}}, "/tmp/s/speech.wav");
  const std::vector<std::string> want = {
      "-nostdin",
      "-v",
      "error",
      "-ss",
      "0",
      "-t",
      "2.5",
      "-i",
      "file:/m/a",
      "-ss",
      "1.25",
      "-t",
      "5",
      "-i",
      "file:/m/b",
      "-filter_complex",
      "[0:a:0]asetpts=PTS-STARTPTS,aresample=16000,aformat=channel_layouts=mono,adelay=0:all=1[a0];"
      "[1:a:0]asetpts=PTS-STARTPTS,aresample=16000,aformat=channel_layouts=mono,adelay=1235:all=1[a1];"
      "[a0][a1]amix=inputs=2:normalize=0,alimiter=limit=0.95[out]",
      "-map",
      "[out]",
      "-ar",
      "16000",
      "-ac",
      "1",
      "-c:a",
      "pcm_s16le",
      "/tmp/s/speech.wav"};
  EXPECT_EQ(args, want);

  auto one = studio::mix_args({{"file:/m/a", 0.1, 0.2, 7}}, "w.wav");
  EXPECT_EQ(one[one.size() - 10].substr(one[one.size() - 10].find(';') + 1),
            "[a0]amix=inputs=1:normalize=0,alimiter=limit=0.95[out]");
}

TEST(TranscribeArgs, DelaysRoundHalvesAwayFromZeroAndSaturate) {
  EXPECT_EQ(studio::delay_ms(1.2345), 1235u);
  EXPECT_EQ(studio::delay_ms(0.0005), 1u);
  EXPECT_EQ(studio::delay_ms(0.0004), 0u);
  EXPECT_EQ(studio::delay_ms(0), 0u);
  // Past the signed range the count is still exact, up to the unsigned limit where it saturates.
  EXPECT_EQ(studio::delay_ms(1e16), 10000000000000000000u);
  EXPECT_EQ(studio::delay_ms(1e300), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(studio::delay_ms(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
}

TEST(TranscribeArgs, WhisperArgumentsInOrder) {
  EXPECT_EQ(studio::whisper_args("/s/models/ggml-small.bin", "zh", false),
            (std::vector<std::string>{"-m", "/s/models/ggml-small.bin", "-l", "zh", "-osrt", "-of", "captions", "-ml",
                                      "36", "-ng", "-f", "speech.wav"}));
  auto tr = studio::whisper_args("m", "auto", true);
  ASSERT_EQ(tr.size(), 13u);
  EXPECT_EQ(tr.back(), "-tr");
}

class Transcribe : public ::testing::Test {
 protected:
  void SetUp() override {
    support::isolate_env(dir_.path());
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "lib");
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    fs::copy_file(ORVANE_FAKE_WHISPER, dir_ / "bin/whisper-cli");
    support::write_file(dir_ / "store/models/ggml-small.bin", "model");
    ASSERT_TRUE(made_) << "the test media could not be made";
    fs::copy_file(media_->path() / "talk", dir_ / "lib/talk");
    fs::copy_file(media_->path() / "mute", dir_ / "lib/mute");
  }
  // The media are made once for the suite (FFmpeg runs are the slow part) and copied per test.
  static void SetUpTestSuite() {
    media_ = new support::TempDir();
    made_ = support::make_video(media_->path() / "talk", 1.0, true) &&
            support::make_video(media_->path() / "mute", 0.5, false);
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static inline support::TempDir* media_ = nullptr;
  static inline bool made_ = false;

  void TearDown() override {
    for (const char* v :
         {"FAKE_WHISPER_FAIL", "FAKE_WHISPER_BLANK", "FAKE_WHISPER_NOISE", "FAKE_WHISPER_MODEL", "TMPDIR"})
      ::unsetenv(v);
  }

  // The library lookup: a file under lib/ by id; "bad/id" is refused as an invalid id.
  studio::FindMedia finder() {
    return [lib = dir_ / "lib"](const std::string& id) -> std::expected<std::optional<fs::path>, std::string> {
      if (id.find('/') != std::string::npos) return std::unexpected(std::string("素材编号无效"));
      std::error_code ec;
      if (!fs::exists(lib / id, ec)) return std::optional<fs::path>{};
      return std::optional<fs::path>{lib / id};
    };
  }

  std::expected<std::string, std::string> run(const std::vector<Shot>& shots, double duration = 10,
                                              std::string_view lang = "zh", bool translate = false) {
    auto r = studio::transcribe(finder(), dir_ / "store", dir_ / "home", shots, duration, lang, translate);
    // Whatever the answer, no scratch folder stays behind.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "tmp", ec))
      ADD_FAILURE() << "left behind: " << e.path().filename().string();
    return r;
  }

  // The length of speech.wav in milliseconds, as the stand-in reports it.
  static long heard_ms(const std::string& srt) {
    auto at = srt.find("] ");
    auto sp = srt.find(' ', at + 2);
    return std::stol(srt.substr(sp + 1));
  }

  support::TempDir dir_;
};

TEST_F(Transcribe, AnswersTheSubtitlesAsWritten) {
  auto r = run({{"talk", 0, 1, 0}}, 10, "zh", false);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->starts_with("1\n00:00:00,000 --> 00:00:01,000\n[zh] transcribe ")) << *r;
  EXPECT_TRUE(r->ends_with(" ms\n\n")) << "trailing line breaks kept";
  EXPECT_NEAR(heard_ms(*r), 1000, 40);

  auto tr = run({{"talk", 0, 1, 0}}, 10, "en", true);
  ASSERT_TRUE(tr.has_value()) << tr.error();
  EXPECT_NE(tr->find("[en] translate"), std::string::npos) << *tr;
}

TEST_F(Transcribe, ShotsAreCutAtTheTimelineAndPlacedByTheirDelay) {
  // Placed at 0.25 s and cut at the 0.85 s timeline end: 0.6 s of sound after a 250 ms delay.
  auto r = run({{"talk", 0, 1, 0.25}}, 0.85);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_NEAR(heard_ms(*r), 850, 40);

  // Two shots: the mix lasts as long as the later one.
  auto two = run({{"talk", 0, 0.3, 0}, {"talk", 0.2, 0.7, 1.5}}, 10);
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_NEAR(heard_ms(*two), 2000, 40);
}

TEST_F(Transcribe, MixingRunGetsEachUsedShotCutAndDelayed) {
  // FFmpeg as a stand-in that notes its arguments, one per line, and then does the real work.
  support::script(dir_ / "bin/ffmpeg",
                  "printf '%s\\n' \"$@\" >> \"$0.args\"\nexec '" + support::ffmpeg().string() + "' \"$@\"");
  // On a 3 s timeline: a trimmed shot at 0; a shot without sound (no input, no index); one at
  // 1.2345 s (delay 1235 ms, a half rounded away from zero); one cut at the timeline's end to
  // 0.5 s; one that begins at the end and is left out.
  auto r = run(
      {{"talk", 0.25, 1, 0}, {"mute", 0, 0.5, 0.1}, {"talk", 0, 1, 1.2345}, {"talk", 0, 1, 2.5}, {"talk", 0, 1, 3}}, 3);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_NEAR(heard_ms(*r), 3000, 40);

  std::ifstream in(dir_ / "bin/ffmpeg.args");
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  ASSERT_FALSE(got.empty());
  const fs::path wav = got.back();
  EXPECT_EQ(wav.filename(), "speech.wav");
  EXPECT_TRUE(wav.parent_path().filename().string().starts_with("orvane-speech-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(wav.parent_path().parent_path(), dir_ / "tmp");
  const std::string talk = "file:" + (dir_ / "lib/talk").string();
  const std::string chain = "asetpts=PTS-STARTPTS,aresample=16000,aformat=channel_layouts=mono,adelay=";
  const std::vector<std::string> want = {
      "-nostdin",
      "-v",
      "error",
      "-ss",
      "0.25",
      "-t",
      "0.75",
      "-i",
      talk,
      "-ss",
      "0",
      "-t",
      "1",
      "-i",
      talk,
      "-ss",
      "0",
      "-t",
      "0.5",
      "-i",
      talk,
      "-filter_complex",
      "[0:a:0]" + chain + "0:all=1[a0];[1:a:0]" + chain + "1235:all=1[a1];[2:a:0]" + chain +
          "2500:all=1[a2];[a0][a1][a2]amix=inputs=3:normalize=0,alimiter=limit=0.95[out]",
      "-map",
      "[out]",
      "-ar",
      "16000",
      "-ac",
      "1",
      "-c:a",
      "pcm_s16le",
      wav.string()};
  EXPECT_EQ(got, want);
}

TEST_F(Transcribe, RequestChecksComeFirst) {
  for (std::string_view lang : {"EN", "zh-CN", "", " zh"}) {
    auto r = run({{"talk", 0, 1, 0}}, 10, lang);
    ASSERT_FALSE(r.has_value()) << lang;
    EXPECT_EQ(r.error(), "语言或时间范围无效");
  }
  for (double d : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto r = run({{"talk", 0, 1, 0}}, d);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "语言或时间范围无效");
  }
}

TEST_F(Transcribe, MissingTranscriberOrModelIsReportedBeforeTheShots) {
  fs::remove(dir_ / "store/models/ggml-small.bin");
  auto no_model = run({});
  ASSERT_FALSE(no_model.has_value());
  EXPECT_EQ(no_model.error(), "请将 Whisper 多语言模型放到 " + (dir_ / "store/models/ggml-small.bin").string());

  // Found in the companion tool's cache.
  support::write_file(dir_ / "home/.cache/quillan/whisper/models/ggml-small.bin", "model");
  auto cached = run({{"talk", 0, 1, 0}});
  EXPECT_TRUE(cached.has_value()) << cached.error();

  fs::remove(dir_ / "bin/whisper-cli");
  auto none = run({{"talk", -1, 1, 0}});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "本地字幕需要 whisper-cli，请安装 whisper.cpp");
}

TEST_F(Transcribe, ModelPlacesAreSearchedInOrder) {
  // One model in each place, told apart by their contents; the stand-in refuses any other.
  support::write_file(dir_ / "store/models/ggml-small.bin", "store");
  support::write_file(dir_ / "home/.cache/whisper/ggml-small.bin", "whisper");
  support::write_file(dir_ / "home/.cache/quillan/whisper/models/ggml-small.bin", "quillan");
  ::setenv("FAKE_WHISPER_MODEL", "store", 1);
  auto first = run({{"talk", 0, 1, 0}});
  EXPECT_TRUE(first.has_value()) << first.error();

  // Only a regular file counts: a folder in the first place is passed over.
  fs::remove(dir_ / "store/models/ggml-small.bin");
  fs::create_directories(dir_ / "store/models/ggml-small.bin");
  ::setenv("FAKE_WHISPER_MODEL", "whisper", 1);
  auto second = run({{"talk", 0, 1, 0}});
  EXPECT_TRUE(second.has_value()) << second.error();

  fs::remove(dir_ / "home/.cache/whisper/ggml-small.bin");
  ::setenv("FAKE_WHISPER_MODEL", "quillan", 1);
  auto third = run({{"talk", 0, 1, 0}});
  EXPECT_TRUE(third.has_value()) << third.error();
}

TEST_F(Transcribe, ARelativeModelPlaceStillReachesTheTranscriber) {
  // whisper-cli runs in the scratch folder, so the model found from here must be named so that
  // it is found from there too.
  const fs::path home = fs::relative(dir_ / "home", fs::current_path());
  ASSERT_TRUE(home.is_relative());
  fs::remove(dir_ / "store/models/ggml-small.bin");
  support::write_file(dir_ / "home/.cache/whisper/ggml-small.bin", "model");
  auto r = studio::transcribe(finder(), dir_ / "store", home, {{"talk", 0, 1, 0}}, 10, "zh", false);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_NE(r->find("[zh] transcribe"), std::string::npos);
}

TEST_F(Transcribe, ShotChecks) {
  struct Case {
    std::vector<Shot> shots;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"talk", 0, 0.01, 0}}, "镜头时间范围无效"},
      {{{"talk", 0, 1, 0}, {"talk", 0, 1, -1}}, "镜头时间范围无效"},  // also after a good shot
      {{{"talk", std::nan(""), 1, 0}}, "镜头时间范围无效"},
      {{}, "没有可识别的声音，请检查片段原声或配音轨"},
      {{{"mute", 0, 0.5, 0}}, "没有可识别的声音，请检查片段原声或配音轨"},
      {{{"talk", 0, 1, 10}}, "没有可识别的声音，请检查片段原声或配音轨"},  // starts at the timeline's end
      {{{"gone", 0, 1, 0}}, "素材缺失，请先恢复原片"},
      {{{"bad/id", 0, 1, 0}}, "素材编号无效"},
  };
  for (const auto& c : cases) {
    auto r = run(c.shots, 10);
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error(), c.want);
  }
  // 0.011 s is long enough; a shot without sound next to it is skipped silently.
  auto ok = run({{"mute", 0, 0.5, 0}, {"talk", 0, 0.011, 0}}, 10);
  EXPECT_TRUE(ok.has_value()) << ok.error();
}

TEST_F(Transcribe, ToolFailures) {
  ::setenv("FAKE_WHISPER_FAIL", "1", 1);
  auto failed = run({{"talk", 0, 1, 0}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Whisper 识别失败，请检查模型和语言设置");
  ::unsetenv("FAKE_WHISPER_FAIL");

  ::setenv("FAKE_WHISPER_BLANK", "1", 1);
  auto blank = run({{"talk", 0, 1, 0}});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), "未识别到人声");
  ::unsetenv("FAKE_WHISPER_BLANK");

  // Megabytes on both of the transcriber's outputs are drained, not left to block it.
  ::setenv("FAKE_WHISPER_NOISE", "3000000", 1);
  auto noisy = run({{"talk", 0, 1, 0}});
  EXPECT_TRUE(noisy.has_value()) << noisy.error();
  ::unsetenv("FAKE_WHISPER_NOISE");

  // A mixing run that fails answers its error output untrimmed.
  support::script(dir_ / "bin/ffmpeg", "echo ' mix broke ' >&2; exit 1");
  auto mix = run({{"talk", 0, 1, 0}});
  ASSERT_FALSE(mix.has_value());
  EXPECT_EQ(mix.error(), "提取人声失败： mix broke \n");
}

TEST_F(Transcribe, FindsMediaInTheLibraryAndTheStagingFolder) {
  fs::create_directories(dir_ / "store/media");
  fs::create_directories(dir_ / "staging");
  fs::copy_file(dir_ / "lib/talk", dir_ / "store/media/lib1");
  fs::copy_file(dir_ / "lib/talk", dir_ / "staging/staged1");
  auto r = studio::transcribe(dir_ / "store", dir_ / "staging", dir_ / "home",
                              {{"lib1", 0, 0.5, 0}, {"staged1", 0, 0.5, 0.5}}, 10, "ja", false);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_NE(r->find("[ja] transcribe"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "store/media/staged1"));  // moved in by the lookup

  auto missing =
      studio::transcribe(dir_ / "store", dir_ / "staging", dir_ / "home", {{"nope", 0, 1, 0}}, 10, "ja", false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "素材缺失，请先恢复原片");
  auto bad = studio::transcribe(dir_ / "store", dir_ / "staging", dir_ / "home", {{"a b", 0, 1, 0}}, 10, "ja", false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "素材编号无效");
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp", ec));
}

TEST(TranscribeScratch, PrivateAndRemoved) {
  support::TempDir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  mode_t old = ::umask(0);
  fs::path seen;
  {
    auto s = studio::Scratch::make();
    ::umask(old);
    ASSERT_TRUE(s.has_value()) << s.error();
    seen = s->path();
    EXPECT_TRUE(seen.filename().string().starts_with("orvane-speech-" + std::to_string(::getpid()) + "-"));
    struct stat st {};
    ASSERT_EQ(::stat(seen.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    support::write_file(seen / "speech.wav", "x");
  }
  EXPECT_FALSE(fs::exists(seen));

  // The temporary folder must exist: nothing is made on the way.
  ::setenv("TMPDIR", (dir / "none").c_str(), 1);
  EXPECT_FALSE(studio::Scratch::make().has_value());
  ::unsetenv("TMPDIR");
}

}  // namespace
