// The three shot commands through the command router, on real media in a private data folder.
#include "commands/commands.h"
#include "platform/numbers.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "render/jobs.h"
#include "shell/router.h"
#include "studio/effects.h"
#include "studio/tools.h"
#include "support/media.h"
#include "support/router_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// One reply in two forms. The raw text is kept beside the parsed body because it shows the order
// of keys and how numbers are written, such as 5.0 rather than 5, which a comparison of JSON
// values would hide.
struct Answer {
  int status = 0;
  json body;
  std::string text;
};

// Builds an app with private folders and a router that holds the shot commands. GoogleTest makes a
// new fixture for each test, so media, jobs and folders do not carry over from one test to the
// next.
class ShotCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "data/store";
    staging_ = dir_ / "data/media";
    fs::create_directories(root_ / "media");
    fs::create_directories(staging_);
    fs::create_directories(dir_ / "res");
    // Local copies for the lambdas to capture by value, since these two variables are gone when a
    // command asks for the folders later.
    const fs::path data = dir_ / "data", res = dir_ / "res";
    app_.dirs.data = [data]() -> std::expected<fs::path, std::string> { return data; };
    app_.dirs.resources = [res]() -> std::expected<fs::path, std::string> { return res; };
    // The commands and the tests share this one job table; the cancel test reaches it through
    // app_.state.
    app_.manage(std::make_shared<render::Jobs>());
    router_ = shell::make_router(app_, runtime_, [](shell::Registry& r) { commands::install_shots(r); });
  }

  // Sends one command and waits up to 60 s for the reply. Text that is not JSON becomes a
  // discarded value instead of an exception, because parse is told not to throw.
  Answer call(const std::string& name, const std::string& args) {
    auto got = support::call(*router_, name, std::string_view(args), 60s);
    // A refused command still has an empty got.error; the refusal itself is carried by the status
    // and the body.
    EXPECT_EQ(got.error, "");
    Answer a;
    a.status = got.status;
    a.text = std::move(got.text);
    a.body = json::parse(a.text, nullptr, false);
    return a;
  }

  // The error text of a refused call ("" when it succeeded).
  std::string error(const Answer& a) { return a.status == 200 ? "" : a.body.get<std::string>(); }

  fs::path lib(const std::string& id) { return root_ / "media" / id; }

  // Lists the file names in the library folder, so a test can check that nothing was left behind.
  // If the folder cannot be opened, the error code overload yields an empty list.
  std::vector<std::string> library_names() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_ / "media", ec)) out.push_back(e.path().filename().string());
    return out;
  }

  support::TempDir dir_;
  fs::path root_, staging_;
  shell::App app_;
  rt::Runtime runtime_{2};
  // Declared last so that it is destroyed first: the router was made from app_ and runtime_, which
  // have to outlive it.
  std::unique_ptr<shell::CommandRouter> router_;
};

// Makes a test pattern and a tone of equal length. The container is given with -f mp4 because
// library ids have no extension.
bool clip(const fs::path& out, double seconds) {
  const std::string d = num::shortest(seconds);
  return support::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=30:duration=" + d, "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v", "mpeg4", "-c:a", "aac",
                              "-f", "mp4", "file:" + out.string()});
}

// The container's length in seconds, or -1 when ffprobe fails, a value that no length check here
// accepts.
double length(const fs::path& p) {
  auto out = proc::collect(support::ffprobe(),
                           {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", "file:" + p.string()});
  if (!out || !out->exit.success()) return -1;
  return std::strtod(out->out.c_str(), nullptr);
}

TEST_F(ShotCommands, ImageClip) {
  // The seconds are out of range as well, yet the missing media is reported: the lookup comes
  // before the range check.
  EXPECT_EQ(error(call("image_clip", R"({"id":"nope","seconds":0.01})")), "素材缺失");
  EXPECT_EQ(error(call("image_clip", R"({"id":"bad id","seconds":5})")), "素材编号无效");
  EXPECT_NE(error(call("image_clip", R"({"id":"img"})")), "");  // argument error
  ASSERT_TRUE(support::make_image(staging_ / "img", 320, 180, "red"));
  // The refusal comes after the lookup, so the picture has already moved although no clip was
  // made.
  EXPECT_EQ(error(call("image_clip", R"({"id":"img","seconds":61})")), "静帧时长要在 0.1 到 60 秒之间");
  EXPECT_TRUE(fs::exists(lib("img")));  // the lookup moved the staged picture into the library
  Answer a = call("image_clip", R"({"id":"img","seconds":2.5})");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.text.rfind(R"({"d":2.5,"id":"still-)", 0), 0u) << a.text;
  const std::string id = a.body["id"];
  // Six characters of prefix and a 19 digit number.
  EXPECT_EQ(id.size(), 6u + 19u);
  EXPECT_NEAR(length(lib(id)), 2.5, 0.05);
  Answer whole = call("image_clip", R"({"id":"img","seconds":5})");
  // A whole number of seconds must still be written as 5.0, which can be seen in the raw text
  // alone.
  EXPECT_EQ(whole.text.rfind(R"({"d":5.0,"id":"still-)", 0), 0u) << whole.text;
}

TEST_F(ShotCommands, TransformAndJoin) {
  ASSERT_TRUE(clip(lib("a1"), 2));
  EXPECT_EQ(error(call("transform_shot", R"({"job":1,"shot":["gone",0,1],"effects":{}})")), "素材缺失，请先恢复原片");
  // Records are read before any work: a key given twice, a bad effects array, a float job id.
  for (
      const char* bad :
      {R"({"job":1,"shot":{"id":"a1","start":0,"start":0,"end":1},"effects":{}})",
       R"({"job":1,"shot":["a1",0,1],"effects":[null,false,null,0,false,false,false,0,0,0,0,0,0,0,null,false,false,0,0,0]})",
       R"({"job":1,"shot":["a1",0,1],"effects":{"rotate":90.0}})", R"({"job":1.5,"shot":["a1",0,1],"effects":{}})",
       R"({"job":1,"shot":["a1",0,1],"effects":null})",
       R"({"job":1,"shot":["a1",0,1],"effects":{},"join":{"next":["a1",0,1],"style":"fade","overlap":0.5,"vertical":false,"muted":[false,false,false]}})"}) {
    Answer a = call("transform_shot", bad);
    EXPECT_NE(a.status, 200) << bad;
    // Argument errors name the command, which sets them apart from refusals made once the
    // arguments have been read.
    EXPECT_NE(error(a).find("transform_shot"), std::string::npos) << error(a);
  }
  // These arguments read well, but a crop of 76 is beyond the limits, so the refusal comes from
  // the effects check.
  EXPECT_EQ(error(call("transform_shot", R"({"job":1,"shot":["a1",0,1],"effects":{"crop":76}})")),
            std::string(studio::kBadLimits));

  // (2 - 0.5) / 2 = 0.75 s. A null join means the same as no join, so the effects are applied.
  Answer t = call("transform_shot", R"({"job":11,"shot":["a1",0.5,2],"effects":{"speed":2},"join":null})");
  ASSERT_EQ(t.status, 200) << t.text;
  EXPECT_EQ(t.text.rfind(R"({"d":0.75,"id":"edit-)", 0), 0u) << t.text;
  EXPECT_NEAR(length(lib(t.body["id"])), 0.75, 0.05);

  // With a join the effects are not looked at, however far out of bounds.
  ASSERT_TRUE(clip(staging_ / "b2", 0.75));
  // 1 + 0.75 - 0.25 = 1.5 s. The second shot is still in staging, so the lookup has to move it as
  // well.
  Answer j = call("transform_shot", R"({"job":12,"shot":["a1",0,1],"effects":{"speed":9,"crop":99},)"
                                    R"("join":[["b2",0,0.75],"dissolve",0.25,false,[false,true]]})");
  ASSERT_EQ(j.status, 200) << j.text;
  EXPECT_EQ(j.text.rfind(R"({"d":1.5,"id":"edit-)", 0), 0u) << j.text;
  EXPECT_NEAR(length(lib(j.body["id"])), 1.5, 0.1);
  // The first shot exists and the second does not; a join needs both.
  EXPECT_EQ(error(call("transform_shot", R"({"job":13,"shot":["a1",0,2],"effects":{},)"
                                         R"("join":[["b9",0,1.5],"fade",0.5,false,[false,false]]})")),
            "素材缺失，请先恢复原片");
}

TEST_F(ShotCommands, DetectCuts) {
  // Black then white, without a sound track. The missing track is what makes the silence request
  // at the end of this test fail.
  ASSERT_TRUE(support::run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=160x90:rate=30:duration=1", "-f", "lavfi",
                                   "-i", "color=c=white:size=160x90:rate=30:duration=1", "-filter_complex",
                                   "[0:v][1:v]concat=n=2:v=1:a=0", "-c:v", "mpeg4", "-q:v", "2", "-f", "mp4",
                                   "file:" + lib("bw").string()}));
  EXPECT_EQ(error(call("detect_cuts", R"({"shot":["none",0,2],"silence":false})")), "素材缺失，请先恢复原片");
  // The media is looked up before the span is looked at.
  EXPECT_EQ(error(call("detect_cuts", R"({"shot":["none",2,1],"silence":false})")), "素材缺失，请先恢复原片");
  // 0.005 s is shorter than the least length a span may have.
  EXPECT_EQ(error(call("detect_cuts", R"({"shot":["bw",0,0.005],"silence":false})")), "镜头时间范围无效");
  Answer a = call("detect_cuts", R"({"shot":{"id":"bw","start":0,"end":2},"silence":false})");
  ASSERT_EQ(a.status, 200) << a.text;
  ASSERT_TRUE(a.body.is_array());
  ASSERT_EQ(a.body.size(), 2u) << a.text;
  EXPECT_NEAR(a.body[0][1].get<double>(), 1.0, 0.01);
  // The last segment ends at the shot's own length, which is not measured, so it is compared
  // exactly. The cut before it is detected and gets a tolerance.
  EXPECT_EQ(a.body[1][1].get<double>(), 2.0);
  EXPECT_EQ(a.text.rfind("[[0.0,", 0), 0u) << a.text;
  EXPECT_EQ(error(call("detect_cuts", R"({"shot":["bw",0,2],"silence":true})")),
            "无法分析素材，请检查所选镜头的音视频轨道");
}

TEST_F(ShotCommands, CancelLeavesNoEditFile) {
  ASSERT_TRUE(clip(lib("long"), 3));
  // The resource folder's tools come first: an FFmpeg that reads its input in real time.
  support::script(dir_ / "res/ffmpeg/ffmpeg", "exec " + support::ffmpeg().string() + " -re \"$@\"");
  // In both scripts exec replaces the shell with the real tool, so stopping the started process
  // stops FFmpeg itself and not a shell around it.
  support::script(dir_ / "res/ffmpeg/ffprobe", "exec " + support::ffprobe().string() + " \"$@\"");
  // The call blocks until the command answers, so it runs on a second thread while this one
  // cancels the job.
  auto pending = std::async(std::launch::async,
                            [&] { return call("transform_shot", R"({"job":4242,"shot":["long",0,3],"effects":{}})"); });
  render::Jobs* jobs = app_.state<render::Jobs>();
  // The job id appears once the command has got far enough to register it. The deadline keeps a
  // command that fails early from hanging the test.
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!jobs->contains(4242) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  // Gives FFmpeg time to start writing. Three seconds of input read in real time leave the job
  // still running at this point.
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(jobs->cancel(4242));
  Answer a = pending.get();
  EXPECT_EQ(error(a), "导出已取消");
  // The prefix matches a finished clip as well as a partial one, so neither may remain.
  for (const auto& name : library_names()) EXPECT_EQ(name.rfind("edit-", 0), std::string::npos) << name;
  EXPECT_FALSE(jobs->contains(4242));
}

TEST_F(ShotCommands, OnlyMediaInsideTheStoreReachesFfmpeg) {
  // A library entry that leads out of the media folder is refused by every shot command.
  ASSERT_TRUE(clip(dir_ / "outside", 1));
  ASSERT_TRUE(clip(lib("in"), 1));
  // The id itself is valid and the entry exists in the library; just the place it leads to is
  // outside.
  fs::create_symlink(dir_ / "outside", lib("out"));
  const std::string refused = "只能使用媒体库或暂存文件夹中的素材文件：";
  for (const char* c : {"detect_cuts", "transform_shot", "image_clip"}) {
    const std::string name = c;
    // Well-formed arguments for each command, so that the location of the media is the one thing
    // to refuse.
    const std::string args = name == "detect_cuts"  ? R"({"shot":["out",0,1],"silence":false})"
                             : name == "image_clip" ? R"({"id":"out","seconds":1})"
                                                    : R"({"job":1,"shot":["out",0,1],"effects":{}})";
    EXPECT_EQ(error(call(name, args)).rfind(refused, 0), 0u) << name;
  }
  // The first shot is acceptable here, which shows that the second shot of a join is checked too.
  EXPECT_EQ(error(call("transform_shot", R"({"job":2,"shot":["in",0,1],"effects":{},)"
                                         R"("join":[["out",0,1],"fade",0.5,false,[false,false]]})"))
                .rfind(refused, 0),
            0u);
  for (const auto& name : library_names()) EXPECT_EQ(name.rfind("edit-", 0), std::string::npos) << name;
}

TEST_F(ShotCommands, MissingDataFolder) {
  // Replaced after the router was built: the commands ask for the folder when they run, and pass
  // its error on as their own.
  app_.dirs.data = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("无法确定路径"));
  };
  EXPECT_EQ(error(call("detect_cuts", R"({"shot":["a",0,2],"silence":false})")), "无法确定路径");
  EXPECT_EQ(error(call("image_clip", R"({"id":"a","seconds":2})")), "无法确定路径");
  EXPECT_EQ(error(call("transform_shot", R"({"job":1,"shot":["a",0,2],"effects":{}})")), "无法确定路径");
}

}  // namespace

namespace {

// Covers the lookup without the router, through both the member and the free function. A staged
// file ends up under the same id in the library, and an id with a slash is refused before it can
// act as a path.
TEST(ShotSource, FindsLibraryAndStagedFiles) {
  support::TempDir dir;
  const fs::path root = dir / "store", staging = dir / "media";
  support::write_file(staging / "s1", "x");
  support::write_file(root / "media" / "l1", "y");
  const studio::Shot lib_shot{"l1", 0, 1, 0};
  EXPECT_EQ(*lib_shot.source(root, staging), root / "media" / "l1");
  // A staged id is moved into the library on first use.
  EXPECT_EQ(*studio::source({"s1", 0, 1, 0}, root, staging), root / "media" / "s1");
  EXPECT_FALSE(fs::exists(staging / "s1"));
  EXPECT_EQ(studio::source({"s2", 0, 1, 0}, root, staging).error(), "素材缺失，请先恢复原片");
  EXPECT_EQ(studio::source({"bad/id", 0, 1, 0}, root, staging).error(), "素材编号无效");
  // Only files inside the two folders are handed to FFmpeg.
  support::write_file(dir / "elsewhere", "z");
  EXPECT_TRUE(studio::local(root / "media" / "l1", root, staging));
  EXPECT_FALSE(studio::local(dir / "elsewhere", root, staging));
}

}  // namespace
