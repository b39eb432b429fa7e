// The five analysis commands through the command router, as the page calls them.
#include "commands/commands.h"
#include "platform/runtime.h"
#include "shell/router.h"
#include "support/media.h"
#include "support/router_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A status of 0 is no HTTP status: it marks a call that ended in a router error, and body then
// holds that error's text instead of the command's answer.
struct Answer {
  int status = 0;
  std::string body;
};

// Gives each test a router that carries just the analysis commands, over folders inside one
// temporary directory.
class AnalysisCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    support::isolate_env(dir_.path());
    // The path is captured by value and handed back on each call, so these three folders cannot
    // change while a test runs.
    app_.dirs.data = [d = dir_ / "data"]() -> std::expected<fs::path, std::string> { return d; };
    app_.dirs.home = [d = dir_ / "home"]() -> std::expected<fs::path, std::string> { return d; };
    app_.dirs.resources = [d = dir_ / "res"]() -> std::expected<fs::path, std::string> { return d; };
    router_ = shell::make_router(app_, runtime_, commands::install_analysis);
    ASSERT_TRUE(router_->refused().empty());
    // store/media is the library and data/media the staging folder; tests put clips in either one
    // to show that commands accept both.
    fs::create_directories(dir_ / "data/store/media");
    fs::create_directories(dir_ / "data/media");
    // Scratch files go to a folder of their own that starts empty, which is what lets TearDown
    // detect leftovers.
    fs::create_directories(dir_ / "tmp");
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // is_empty answers false on an error as well, so a tmp folder that has vanished fails the test
    // just like one with files in it.
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp", ec)) << "a scratch folder was left behind";
    ::unsetenv("TMPDIR");
  }

  // Folds the router's two outcomes into one Answer, so a test that expects 200 or 400 also fails,
  // with the error at hand, when no answer came.
  Answer call(const std::string& name, const std::string& body) {
    auto a = support::call(*router_, name, std::string_view(body), 30s);
    if (!a.error.empty()) return {0, a.error};
    return {a.status, a.text};
  }

  // Members are destroyed in reverse order: the router goes first, then the runtime and app it was
  // made with, and the directory last.
  support::TempDir dir_;
  shell::App app_;
  rt::Runtime runtime_{2};
  std::unique_ptr<shell::CommandRouter> router_;
};

TEST_F(AnalysisCommands, PlanClips) {
  // An even share is 10 s; the 5 s clip is below it and stays, which leaves 25 s for the other
  // two, 12.5 s each.
  auto ok = call("plan_clips", R"({"prompt":"30秒","durations":[5,20,20]})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "[5.0,12.5,12.5]");
  auto bad = call("plan_clips", R"({"prompt":"30秒","durations":[5,-1]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"("无效的视频时长")");
  EXPECT_EQ(call("plan_clips", R"({"prompt":"30秒"})").status, 400);  // argument missing
}

TEST_F(AnalysisCommands, CheckPlanTakesTheTotalBeforeEachSegment) {
  // Clip b has no asset, so it is reported at index 1 and its second is not counted: the total is
  // 10 s and 20 s are lacking. A null index marks an issue of the whole plan.
  auto r =
      call("check_plan", R"({"prompt":"总共 30 秒，每段 5 秒","shots":[["a",0,10],["b",0,1]],"assets":[["a",10]]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"([[1,"素材缺失"],[null,"总时长 10.00 秒，距要求的 30 秒还差 20.00 秒，需补充素材"]])");
  auto none = call("check_plan", R"({"prompt":"随便剪","shots":[["a",0,10]],"assets":[["a",10]]})");
  EXPECT_EQ(none.body, "[]");
}

TEST_F(AnalysisCommands, MakeSrt) {
  // The blank cue gets no number but keeps its 1.5 s, so "b" is cue 2 and starts at 2 + 1.5 = 3.5
  // s.
  auto r = call("make_srt", R"({"cues":[[2,"你好"],[1.5,"  "],[1,"b"]]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"("1\r\n00:00:00,000 --> 00:00:02,000\r\n你好\r\n\r\n2\r\n00:00:03,500 --> 00:00:04,500\r\nb\r\n\r\n")");
  auto bad = call("make_srt", R"({"cues":[[-1,"x"]]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"("片段时长无效")");
  EXPECT_EQ(call("make_srt", R"({"cues":[]})").body, R"("请先输入片段字幕")");
}

// Clips the MP4 leaves out (0.01 s or less) take no time in the subtitles either, so every later
// cue stays on the film's picture.
TEST_F(AnalysisCommands, MakeSrtLeavesOutClipsTheFilmLeavesOut) {
  // Here 0.01, 0.005 and 0 add nothing, so b starts at 2 s, right after a. 0.011 is just over the
  // bound and gives a cue of 11 ms.
  auto r = call("make_srt", R"({"cues":[[2,"a"],[0.01,"tiny"],[0.005,""],[0,"zero"],[1,"b"],[0.011,"c"]]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"("1\r\n00:00:00,000 --> 00:00:02,000\r\na\r\n\r\n)"
                    R"(2\r\n00:00:02,000 --> 00:00:03,000\r\nb\r\n\r\n)"
                    R"(3\r\n00:00:03,000 --> 00:00:03,011\r\nc\r\n\r\n")");
  // When each clip is left out, the answer is the one for an empty list.
  EXPECT_EQ(call("make_srt", R"({"cues":[[0.01,"only"]]})").body, R"("请先输入片段字幕")");
  // A negative length is still refused, and its message wins over the one for having no cues.
  EXPECT_EQ(call("make_srt", R"({"cues":[[0.01,"x"],[-1,"y"]]})").body, R"("片段时长无效")");
}

TEST_F(AnalysisCommands, AudioPeaks) {
  // A tone staged in the library: full-scale sine, so the loudest block peaks near 1.
  ASSERT_TRUE(support::make_audio(dir_ / "data/store/media/tone", 0.5, true));
  auto r = call("audio_peaks", R"({"path":")" + (dir_ / "data/store/media/tone").string() + R"("})");
  EXPECT_EQ(r.status, 200) << r.body;
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["rate"], 50.0);
  // 0.5 s at 50 peaks a second makes 25.
  EXPECT_EQ(j["peaks"].size(), 25u);

  // A clip without sound is no failure: the answer is 200 with an empty peak list. This one lies
  // in the staging folder.
  ASSERT_TRUE(support::make_video(dir_ / "data/media/mute", 0.3, false));
  auto mute = call("audio_peaks", R"({"path":")" + (dir_ / "data/media/mute").string() + R"("})");
  EXPECT_EQ(mute.status, 200);
  EXPECT_EQ(mute.body, R"({"rate":50.0,"peaks":[]})");  // the writer's own member order

  auto missing = call("audio_peaks", R"({"path":")" + (dir_ / "data/store/media/none").string() + R"("})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_TRUE(missing.body.starts_with(R"("无法读取波形：)")) << missing.body;

  // Outside the library and the staging folder.
  support::write_file(dir_ / "elsewhere.wav", "x");
  auto outside = call("audio_peaks", R"({"path":")" + (dir_ / "elsewhere.wav").string() + R"("})");
  EXPECT_EQ(outside.status, 400);
}

TEST_F(AnalysisCommands, TranscribeTimelineChecksItsRequest) {
  auto r = call("transcribe_timeline", R"({"shots":[],"duration":10,"lang":"EN","translate":false})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"("语言或时间范围无效")");
  // A shot given with a key twice is refused as an argument.
  auto dup = call("transcribe_timeline",
                  R"({"shots":[{"id":"a","id":"b","start":0,"end":1}],"duration":10,"lang":"zh","translate":false})");
  EXPECT_EQ(dup.status, 400);
  // The text must differ from the range message, which shows that the refusal comes from reading
  // the arguments.
  EXPECT_NE(dup.body, R"("语言或时间范围无效")");
}

TEST_F(AnalysisCommands, TranscribeTimelineRunsTheTranscriber) {
  // copy_file makes no parent folders, so bin has to exist by now.
  fs::copy_file(ORVANE_FAKE_WHISPER, dir_ / "bin/whisper-cli");
  support::write_file(dir_ / "home/.cache/whisper/ggml-small.bin", "model");
  ASSERT_TRUE(support::make_video(dir_ / "data/media/clip1", 0.6, true));  // staged
  // A shot may be an array as well as an object with keys. The fourth entry is optional; the
  // second call below leaves it out.
  auto r =
      call("transcribe_timeline", R"({"shots":[["clip1",0,0.6,0.2]],"duration":5,"lang":"auto","translate":true})");
  EXPECT_EQ(r.status, 200) << r.body;
  auto text = nlohmann::json::parse(r.body).get<std::string>();
  // The line echoes the request: lang "auto" in the brackets, and "translate" because the flag is
  // true.
  EXPECT_TRUE(text.starts_with("1\n00:00:00,000 --> 00:00:01,000\n[auto] translate ")) << text;

  // No model anywhere: the message names the store's own models folder.
  fs::remove(dir_ / "home/.cache/whisper/ggml-small.bin");
  auto none = call("transcribe_timeline", R"({"shots":[["clip1",0,0.6]],"duration":5,"lang":"zh","translate":false})");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(nlohmann::json::parse(none.body).get<std::string>(),
            "请将 Whisper 多语言模型放到 " + (dir_ / "data/store/models/ggml-small.bin").string());
}

}  // namespace
