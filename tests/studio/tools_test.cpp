// The shot tools on real media made by the tests (tiny lavfi clips), run through the real
// FFmpeg and the job runner.
#include "studio/tools.h"

#include "platform/numbers.h"
#include "platform/process.h"
#include "studio/transition.h"
#include "support/media.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using studio::Effects;
using studio::Join;
using studio::Shot;
using studio::Tools;

// Reads a number from ffprobe's JSON, where durations are strings such as "2.000000" and sizes are
// plain numbers. A missing value or text without a number gives -1, as from_chars leaves its
// target alone on failure.
double number(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return -1;
  const std::string s = v.get<std::string>();
  double d = -1;
  std::from_chars(s.data(), s.data() + s.size(), d);
  return d;
}

// What ffprobe reports about a finished file. The defaults match no expected length or size, so a
// file that could not be read fails the comparisons.
struct Info {
  bool ok = false;
  double duration = -1;  // container
  double video = -1;     // video stream
  int w = 0, h = 0;
  bool audio = false;
};

// Reads the container and its streams in one ffprobe run. On a failed run or bad JSON it returns
// the defaults with ok still false.
Info info(const fs::path& p) {
  auto out = proc::collect(support::ffprobe(),
                           {"-v", "error", "-show_entries", "format=duration:stream=codec_type,width,height,duration",
                            "-of", "json", "file:" + p.string()});
  Info i;
  if (!out || !out->exit.success()) return i;
  json j = json::parse(out->out, nullptr, false);
  if (j.is_discarded()) return i;
  i.ok = true;
  // Indexing a missing member yields null here, which number() turns into -1.
  i.duration = number(j["format"]["duration"]);
  for (const auto& s : j["streams"]) {
    if (s["codec_type"] == "audio") i.audio = true;
    if (s["codec_type"] == "video") {
      i.w = s.value("width", 0);
      i.h = s.value("height", 0);
      // A stream may have no duration of its own; the null default then becomes -1.
      i.video = number(s.value("duration", json()));
    }
  }
  return i;
}

std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// A test-pattern video with an optional tone, encoded quickly.
bool video(const fs::path& out, double seconds, bool audio, int w = 160, int h = 90, std::string title = "") {
  const std::string d = num::shortest(seconds);
  std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc=size=" + size(w, h) + ":rate=30:duration=" + d};
  if (audio) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + d});
  // FFmpeg applies options to the next file on the command line, so the codec options must come
  // after both inputs and before the output.
  a.insert(a.end(), {"-c:v", "mpeg4", "-q:v", "5", "-pix_fmt", "yuv420p"});
  if (audio) a.insert(a.end(), {"-c:a", "aac"});
  if (!title.empty()) a.insert(a.end(), {"-metadata", "title=" + title});
  a.insert(a.end(), {"-f", "mp4", "file:" + out.string()});
  return support::run_ffmpeg(a);
}

// The source clips are made once and shared by the whole suite, as is the folder. A test that adds
// files must therefore pick names no other test uses, because an existing destination is refused.
// Tools and the job table are new for each test.
class ToolsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by a static pointer so that the suite decides when the folder is made and when it goes,
    // not static initialisation.
    dir_ = new support::TempDir;
    fs::create_directories(*dir_ / "media");
    ASSERT_TRUE(video(*dir_ / "clip", 2, true));
    ASSERT_TRUE(video(*dir_ / "mute", 1, false));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    auto t = Tools::make(std::nullopt);
    ASSERT_TRUE(t) << t.error();
    tools_ = *t;
  }

  // Sources live directly in the shared folder and results in its media subfolder.
  static fs::path in(const std::string& name) { return *dir_ / name; }
  static fs::path out(const std::string& name) { return *dir_ / "media" / name; }

  // The text must be a valid effects record, because the result is dereferenced without a check.
  static Effects fx(std::string_view text) { return *record::read<Effects>(json::parse(text)); }

  static inline support::TempDir* dir_ = nullptr;
  Tools tools_;
  render::Jobs jobs_;
};

TEST_F(ToolsTest, MissingTools) {
  support::TempDir d;
  fs::create_directories(d / "both");
  fs::create_directories(d / "only");
  support::script(d / "both/ffmpeg", "exit 0");
  support::script(d / "both/ffprobe", "exit 0");
  support::script(d / "only/ffmpeg", "exit 0");
  const char* old = std::getenv("PATH");
  // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  std::string saved = old ? old : "";
  ::setenv("PATH", (d / "empty").c_str(), 1);
  // With this empty list, and PATH set to a folder that does not exist, make() has nothing to find
  // beyond the folder it is given.
  const std::vector<fs::path> none;
  EXPECT_EQ(Tools::make(std::nullopt, none).error(), "请安装 FFmpeg");
  EXPECT_EQ(Tools::make(d / "only", none).error(), "请安装 ffprobe");
  // Kept in a variable and checked after PATH is restored: a failing ASSERT returns at once and
  // would leave the later tests without a usable PATH.
  auto both = Tools::make(d / "both", none);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->ffmpeg, d / "both/ffmpeg");
  EXPECT_EQ(both->ffprobe, d / "both/ffprobe");
}

// The id is the prefix followed by the job number in decimal, 19 digits long. Two ids made one
// right after the other still get rising numbers, so they cannot collide.
TEST_F(ToolsTest, NewIds) {
  auto a = studio::new_id("still-"), b = studio::new_id("edit-");
  EXPECT_EQ(a.id.rfind("still-", 0), 0u);
  EXPECT_EQ(a.id.size(), 6u + 19u);
  EXPECT_EQ(a.id.substr(6), std::to_string(a.job));
  EXPECT_EQ(b.id.rfind("edit-", 0), 0u);
  EXPECT_LT(a.job, b.job);
}

TEST_F(ToolsTest, Still) {
  ASSERT_TRUE(support::make_image(in("big.png"), 4000, 3000, "red"));
  ASSERT_TRUE(support::make_image(in("small.png"), 160, 90, "blue"));
  // Just below and just above the two limits. NaN compares false with everything, so a check that
  // merely looked for too small or too large would let it through.
  for (double bad : {0.0999, 60.0001, std::nan("")})
    EXPECT_EQ(tools_.still(in("small.png"), out("s-bad"), jobs_, 1, bad).error(), "静帧时长要在 0.1 到 60 秒之间");
  // Length and source are fine here; the destination already exists and must not be overwritten.
  EXPECT_EQ(tools_.still(in("small.png"), in("clip"), jobs_, 1, 5).error(), "目标素材已存在");
  EXPECT_EQ(tools_.still(fs::path("/tmp/\xff"), out("s-x"), jobs_, 1, 5).error(), "素材路径无效");

  // The two bounds run side by side.
  auto long_run =
      std::async(std::launch::async, [&] { return tools_.still(in("small.png"), out("s-long"), jobs_, 2, 60); });
  // If an ASSERT below returns early, the future from std::async still waits for its thread in its
  // destructor, so the captured references stay valid.
  auto shortest = tools_.still(in("big.png"), out("s-short"), jobs_, 1, 0.1);
  ASSERT_TRUE(shortest) << shortest.error();
  EXPECT_EQ(*shortest, 0.1);
  Info a = info(out("s-short"));
  EXPECT_NEAR(a.duration, 0.1, 0.04);
  // Scaled down to 1920 wide with the shape kept: 3000 * 1920 / 4000 = 1440. The small picture
  // below keeps its 160x90 and is not enlarged.
  EXPECT_EQ(size(a.w, a.h), "1920x1440");
  EXPECT_FALSE(a.audio);

  auto longest = long_run.get();
  ASSERT_TRUE(longest) << longest.error();
  Info b = info(out("s-long"));
  EXPECT_NEAR(b.duration, 60, 0.05);
  EXPECT_EQ(size(b.w, b.h), "160x90");
  // The clip is written under the destination's name plus .part.mp4, and that name must be gone
  // after success.
  EXPECT_FALSE(fs::exists(out("s-long.part.mp4")));
  // Both runs have taken their job out of the table.
  EXPECT_EQ(jobs_.size(), 0u);
}

TEST_F(ToolsTest, TransformChecksComeFirst) {
  // Each call below except the last breaks two rules that are checked one after the other, so the
  // message tells which comes first. Rotation 45 with a 12 s reverse, for instance, must report
  // the reverse length.
  const Shot shot{"a", 0, 2, 0};
  // destination before span, span before limits, limits before reverse length and rotation,
  // rotation before the source path.
  EXPECT_EQ(tools_.transform(in("clip"), Shot{"a", 3, 1, 0}, fx("{}"), in("clip"), jobs_, 1).error(), "目标素材已存在");
  EXPECT_EQ(tools_.transform(in("clip"), Shot{"a", 3, 1, 0}, fx(R"({"crop":80})"), out("t"), jobs_, 1).error(),
            "镜头时间范围无效");
  EXPECT_EQ(tools_.transform(in("clip"), Shot{"a", 0, 12, 0}, fx(R"({"crop":80,"reverse":true})"), out("t"), jobs_, 1)
                .error(),
            studio::kBadLimits);
  EXPECT_EQ(tools_.transform(in("clip"), Shot{"a", 0, 12, 0}, fx(R"({"rotate":45,"reverse":true})"), out("t"), jobs_, 1)
                .error(),
            "倒放请先分割为不超过 10 秒的镜头");
  EXPECT_EQ(tools_.transform(fs::path("/tmp/\xff"), shot, fx(R"({"rotate":45})"), out("t"), jobs_, 1).error(),
            "旋转角度无效");
  EXPECT_EQ(tools_.transform(fs::path("/tmp/\xff"), shot, fx("{}"), out("t"), jobs_, 1).error(), "素材路径无效");
  // None of the refusals may leave a file at the destination.
  EXPECT_FALSE(fs::exists(out("t")));
}

// The expected result for one set of effects: length in seconds, picture size as WxH, and whether
// there is a sound track.
struct Want {
  const char* effects;
  double d;
  std::string size;
  bool audio;
};

TEST_F(ToolsTest, TransformRuns) {
  ASSERT_TRUE(video(in("hd"), 1, true, 1280, 720));
  ASSERT_TRUE(video(in("wide"), 1, false, 1600, 900));
  // A clip whose container asks for a quarter turn: FFmpeg turns the picture before any filter.
  ASSERT_TRUE(support::run_ffmpeg({"-i", "file:" + in("mute").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                                   "-f", "mp4", "file:" + in("turned").string()}));
  // Length is the span divided by the speed: 2 s at 0.5 gives 4 s. Crop takes a percentage off
  // each side length, and sizes come out even: crop 50 turns 160x90 into 80x45, then 80x44. The
  // turned clip counts as 90x160; rotate 270 brings it back to 160x90 and crop 10 leaves 144x81,
  // then 144x80. The reversed 1600x900 clip becomes 1280x720, and crop 25 makes that 960x540.
  struct Case {
    const char* source;
    Shot shot;
    Want want;
  } cases[] = {
      {"clip", {"a", 0.5, 2, 0}, {"{}", 1.5, "160x90", true}},
      {"clip", {"a", 0, 2, 0}, {R"({"speed":2})", 1, "160x90", true}},
      {"clip", {"a", 0, 2, 0}, {R"({"speed":0.5})", 4, "160x90", true}},
      {"clip", {"a", 0, 2, 0}, {R"({"reverse":true})", 2, "160x90", true}},
      // A freeze keeps its length whatever the speed, and has no sound.
      {"clip", {"a", 0, 2, 0}, {R"({"freeze":1.5,"speed":2})", 1.5, "160x90", false}},
      {"clip", {"a", 0, 2, 0}, {R"({"rotate":90})", 2, "90x160", true}},
      {"clip",
       {"a", 0, 2, 0},
       {R"({"crop":50,"mirror":true,"flip":true,"warmth":30,"brightness":10,"stabilize":true})", 2, "80x44", true}},
      {"clip",
       {"a", 0, 2, 0},
       {R"({"fade_in":0.5,"fade_out":0.5,"volume":150,"denoise":true,"normalize":true})", 2, "160x90", true}},
      {"clip", {"a", 0, 2, 0}, {R"({"zoom_start":0,"zoom_end":50})", 2, "160x90", true}},
      {"mute", {"a", 0, 1, 0}, {R"({"volume":50})", 1, "160x90", false}},
      // The chain's own crop of 720 * 0.7 is 502 rows; the zoom's final crop must agree.
      {"hd", {"a", 0, 1, 0}, {R"({"crop":30,"zoom_start":0,"zoom_end":50})", 1, "896x502", true}},
      {"turned", {"a", 0, 1, 0}, {R"({"zoom_end":50})", 1, "90x160", false}},
      {"turned", {"a", 0, 1, 0}, {R"({"zoom_end":50,"rotate":270,"crop":10})", 1, "144x80", false}},
      // The reverse step first fits 1600x900 into 1280x720; the zoom sees that picture cropped.
      {"wide", {"a", 0, 1, 0}, {R"({"reverse":true,"crop":25,"zoom_end":50})", 1, "960x540", false}},
  };
  std::vector<std::future<void>> runs;
  int n = 0;
  for (const auto& c : cases) {
    // The cases run side by side, each with its own destination and job id. The capture k = n++ is
    // evaluated here on the looping thread, so the threads never touch n.
    runs.push_back(std::async(std::launch::async, [&, k = n++] {
      const fs::path dest = out("t-" + std::to_string(k));
      auto d = tools_.transform(in(c.source), c.shot, fx(c.want.effects), dest, jobs_, 100 + k);
      // Inside a lambda ASSERT leaves just that lambda, so the other cases still finish.
      ASSERT_TRUE(d) << c.want.effects << ": " << d.error();
      // The returned length is calculated from the span and the effects, so it must match closely.
      // The file's length is a whole number of frames and gets a tolerance.
      EXPECT_DOUBLE_EQ(*d, c.want.d) << c.want.effects;
      Info i = info(dest);
      // The picture's own length is compared, since an encoded sound track can run slightly longer
      // and stretch the container.
      EXPECT_NEAR(i.video, c.want.d, 0.05) << c.want.effects;
      EXPECT_EQ(size(i.w, i.h), c.want.size) << c.want.effects;
      EXPECT_EQ(i.audio, c.want.audio) << c.want.effects;
    }));
  }
  // Waits for the runs and passes on an exception thrown in one of them.
  for (auto& r : runs) r.get();
}

TEST_F(ToolsTest, TransformZoomStaysCentred) {
  // Blue with a red box in the middle: a zoom to double size must still show red at the centre of
  // the last frame, where a crop left at the first frame's offset shows the blue top-left corner.
  ASSERT_TRUE(support::run_ffmpeg({"-f", "lavfi", "-i",
                                   "color=c=blue:size=160x90:rate=25:duration=2,"
                                   "drawbox=x=60:y=34:w=40:h=22:color=red:t=fill",
                                   "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "2", "-f", "mp4",
                                   "file:" + in("centre").string()}));
  const fs::path dest = out("zoomed");
  auto d = tools_.transform(in("centre"), {"a", 0, 2, 0}, fx(R"({"zoom_end":100})"), dest, jobs_, 90);
  ASSERT_TRUE(d) << d.error();
  const std::array<int, 3> red{255, 0, 0}, blue{0, 0, 255};
  // At normal size the box covers x 60 to 100 and y 34 to 56, so the centre (80, 45) starts out
  // red.
  EXPECT_TRUE(support::near(support::pixel(dest, 0, 160, 80, 45), red));
  EXPECT_TRUE(support::near(support::pixel(dest, 1.9, 160, 80, 45), red)) << "the zoom drifted off the centre";
  // At double size the red box covers x 40..120 and y 24..68 of the last frame; outside it, blue.
  EXPECT_TRUE(support::near(support::pixel(dest, 1.9, 160, 20, 10), blue));
  // This point is blue in the first frame, as x = 50 lies left of the box, and turns red when the
  // picture has grown. It proves that the zoom happened at all.
  EXPECT_TRUE(support::near(support::pixel(dest, 1.9, 160, 50, 30), red));
}

TEST_F(ToolsTest, TransformZoomRefusals) {
  // Reverse and zoom together do run on the 1600x900 clip in TransformRuns; at 1920x1080 the pair
  // is refused.
  ASSERT_TRUE(video(in("full"), 0.2, false, 1920, 1080));
  EXPECT_EQ(tools_.transform(in("full"), {"a", 0, 0.2, 0}, fx(R"({"reverse":true,"zoom_end":20})"), out("z"), jobs_, 1)
                .error(),
            "请先单独应用倒放，再设置缩放关键帧");
  support::write_file(in("text"), "not media");
  auto bad = tools_.transform(in("text"), {"a", 0, 1, 0}, fx(R"({"zoom_end":20})"), out("z"), jobs_, 1);
  ASSERT_FALSE(bad);
  // The wording is left open for a file that is not media; there just has to be a message.
  EXPECT_NE(bad.error(), "");
  EXPECT_FALSE(fs::exists(out("z")));
}

TEST_F(ToolsTest, TransformCancelLeavesNoFile) {
  // An FFmpeg stand-in that reads its input at its own pace, so the job is still running when
  // the cancel comes.
  support::TempDir d;
  // A copy, so that the slow FFmpeg stays local to this test while ffprobe remains the real one.
  Tools slow = tools_;
  slow.ffmpeg = support::script(d / "ffmpeg", "exec " + support::ffmpeg().string() + " -re \"$@\"");
  const fs::path dest = out("edit-cancel");
  auto job = std::async(std::launch::async, [&] {
    return slow.transform(in("clip"), {"a", 0, 2, 0}, fx("{}"), dest, jobs_, 777);
  });
  // Waits until the job can be cancelled, but not for ever, in case transform fails before it
  // registers the id.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!jobs_.contains(777) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Lets FFmpeg get under way. The clip holds 2 s and is read in real time, so the job cannot have
  // finished yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(jobs_.cancel(777));
  auto r = job.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "导出已取消");
  // Neither the final name nor the partial one may exist after a cancel.
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(out("edit-cancel.part.mp4")));
  // The finished call has removed its job, so a second cancel finds nothing.
  EXPECT_FALSE(jobs_.cancel(777));
}

TEST_F(ToolsTest, Transitions) {
  // One first input's picture stops after 0.2 s although its span is 1.5 s: the last frame must
  // fill the span, or the transition never starts and the picture ends early.
  ASSERT_TRUE(support::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=30:duration=0.2", "-f", "lavfi", "-i",
                                   "sine=frequency=300:sample_rate=48000:duration=1.5", "-c:v", "mpeg4", "-c:a", "aac",
                                   "-f", "mp4", "file:" + in("early").string()}));
  // Joined to 0.5 s of the second shot with an overlap of 0.2 s this gives 0.6 + 0.5 - 0.2 = 0.9
  // s. The early clip has a 1.5 s span and gives 1.8 s.
  const Shot first{"a", 0, 0.6, 0};
  std::vector<std::future<void>> runs;
  int k = 0;
  for (auto style : studio::kStyles) {
    // style and k are captured by value because the loop changes them while the threads run. What
    // is captured by reference outlives the runs.
    runs.push_back(std::async(std::launch::async, [&, style, k] {
      // k selects one special condition per style: 1 is vertical, 2 mutes the first shot, 3 the
      // second, 4 uses the clip whose picture stops early, and 5 a second clip without sound.
      Join j{Shot{"b", 0.5, 1.0, 0}, std::string(style), 0.2, k == 1, {k == 2, k == 3}};
      const bool early = k == 4;
      const Shot shot = early ? Shot{"a", 0, 1.5, 0} : first;
      const double want = shot.duration() + 0.5 - 0.2;
      const fs::path dest = out("j-" + std::string(style));
      auto r = tools_.join({in(early ? "early" : "clip"), in(k == 5 ? "mute" : "clip")}, shot, j, dest, jobs_, 200 + k);
      ASSERT_TRUE(r) << style << ": " << r.error();
      EXPECT_NEAR(*r, want, 1e-12);
      Info i = info(dest);
      EXPECT_NEAR(i.video, want, 0.05) << style;
      EXPECT_NEAR(i.duration, want, 0.1) << style;
      // A join has a fixed frame size set by its orientation, although the sources are 160x90.
      EXPECT_EQ(size(i.w, i.h), k == 1 ? "1080x1920" : "1920x1080") << style;
      // The result keeps a sound track even when a shot is muted or has no sound of its own.
      EXPECT_TRUE(i.audio) << style;
    }));
    ++k;
  }
  for (auto& r : runs) r.get();

  Join bad{Shot{"b", 0, 1, 0}, "fade", 0.4, false, {false, false}};
  // The overlap of 0.4 s fits both shots, so the occupied destination is the one thing wrong.
  EXPECT_EQ(tools_.join({in("clip"), in("clip")}, first, bad, in("clip"), jobs_, 1).error(), "目标素材已存在");
  // Longer than the first shot's 0.6 s. The destination is still occupied, so the overlap message
  // shows that this check comes before the one for the destination.
  bad.overlap = 0.61;
  EXPECT_EQ(tools_.join({in("clip"), in("clip")}, first, bad, in("clip"), jobs_, 1).error(),
            "转场时长不能超过较短的镜头，最长 5 秒");
  // Valid again, so that the call gets as far as reading the unreadable file.
  bad.overlap = 0.2;
  support::write_file(in("junk"), "not media");
  EXPECT_EQ(tools_.join({in("clip"), in("junk")}, first, bad, out("j-bad"), jobs_, 1).error().rfind("无法读取素材 ", 0),
            0u);
  EXPECT_FALSE(fs::exists(out("j-bad")));
}

// Concatenated single-colour pictures (1 s each, 30 fps) or tone and silence (1 s each).
bool colours(const fs::path& p, std::vector<std::string> cs, std::string title) {
  std::vector<std::string> a;
  std::string graph;
  // Adds one input per colour and its label to the filter graph. Two colours give
  // "[0:v][1:v]concat=n=2:v=1:a=0".
  for (std::size_t i = 0; i < cs.size(); ++i) {
    a.insert(a.end(), {"-f", "lavfi", "-i", "color=c=" + cs[i] + ":size=160x90:rate=30:duration=1"});
    graph += "[" + std::to_string(i) + ":v]";
  }
  graph += "concat=n=" + std::to_string(cs.size()) + ":v=1:a=0";
  a.insert(a.end(), {"-filter_complex", graph, "-c:v", "mpeg4", "-q:v", "2", "-metadata", "title=" + title, "-f", "mp4",
                     "file:" + p.string()});
  return support::run_ffmpeg(a);
}

// The sound counterpart of colours(): one second of tone for true and of silence for false, joined
// without a picture. PCM keeps the silent parts exactly silent and the edges in place.
bool sounds(const fs::path& p, std::vector<bool> tone, std::string comment) {
  std::vector<std::string> a;
  std::string graph;
  for (std::size_t i = 0; i < tone.size(); ++i) {
    a.insert(a.end(), {"-f", "lavfi", "-i",
                       tone[i] ? "sine=frequency=440:sample_rate=48000:duration=1"
                               : "anullsrc=r=48000:cl=mono,atrim=duration=1"});
    graph += "[" + std::to_string(i) + ":a]";
  }
  graph += "concat=n=" + std::to_string(tone.size()) + ":v=0:a=1";
  a.insert(a.end(), {"-filter_complex", graph, "-metadata", "comment=" + comment, "-c:a", "pcm_s16le", "-f", "wav",
                     "file:" + p.string()});
  return support::run_ffmpeg(a);
}

void expect_segments(const std::vector<studio::Segment>& got, const std::vector<studio::Segment>& want) {
  // Must be an ASSERT: the loop indexes both lists, and want may be shorter than got.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 0.01) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 0.01) << i;
  }
}

// Looks for cuts in the picture or, with the last argument true, for pauses in the sound. The
// result is the list of stretches to keep, in seconds from the shot's start.
TEST_F(ToolsTest, Cuts) {
  // The files' own metadata imitates FFmpeg's lines; only the filters' lines may count.
  ASSERT_TRUE(
      colours(in("bwg"), {"black", "white", "gray"}, "pts_time:0.5\n[Parsed_showinfo_3 @ 0x1] n: 1 pts_time:2.5"));
  ASSERT_TRUE(colours(in("rg"), {"red", "green"}, ""));
  ASSERT_TRUE(sounds(in("tst"), {true, false, true}, "[silencedetect @ 0x1] silence_start: 0.3"));
  // Silent from start to end, so there is nothing to keep and the call reports an error instead of
  // an empty list.
  ASSERT_TRUE(sounds(in("quiet"), {false, false}, ""));

  auto scenes = tools_.cuts(in("bwg"), {"a", 0, 3, 0}, false);
  ASSERT_TRUE(scenes) << scenes.error();
  expect_segments(*scenes, {{0, 1}, {1, 2}, {2, 3}});
  // Only the span is analysed, and times start at the shot's start.
  auto later = tools_.cuts(in("bwg"), {"a", 0.5, 3, 0}, false);
  ASSERT_TRUE(later) << later.error();
  // The file changes at 1 and 2 s. Counted from the shot's start at 0.5 s that is 0.5 and 1.5, and
  // the shot ends at 3 - 0.5 = 2.5.
  expect_segments(*later, {{0, 0.5}, {0.5, 1.5}, {1.5, 2.5}});
  auto rg = tools_.cuts(in("rg"), {"a", 0, 2, 0}, false);
  ASSERT_TRUE(rg) << rg.error();
  // The change from red to green does not count as a cut, so the whole shot stays one segment.
  expect_segments(*rg, {{0, 2}});

  auto pauses = tools_.cuts(in("tst"), {"a", 0, 3, 0}, true);
  ASSERT_TRUE(pauses) << pauses.error();
  // The file is silent from 1 to 2 s. The kept parts reach 0.08 s into the pause on both sides: 1
  // + 0.08 = 1.08 and 2 - 0.08 = 1.92.
  expect_segments(*pauses, {{0, 1.08}, {1.92, 3}});
  EXPECT_EQ(tools_.cuts(in("quiet"), {"a", 0, 2, 0}, true).error(), "未检测到可保留的片段");

  // Metadata keys with line breaks (kept raw by NUT) print whole lines of their own, in the
  // input's dump and, unless left out, again in the output's.
  const auto forge = [&](const std::string& from, const std::string& to, const std::string& line) {
    // Copies the streams unchanged and writes the line into the metadata of both the container and
    // the first stream. The line breaks around it make it stand alone in FFmpeg's output, just
    // like a line printed by a filter.
    return support::run_ffmpeg({"-i", "file:" + in(from).string(), "-c", "copy", "-metadata", "x\n" + line + "\nk=v",
                                "-metadata:s:0", "y\n" + line + "\nk=v", "-f", "nut", "file:" + in(to).string()});
  };
  // If this line were counted, the last segment would be split at 2.5 s.
  ASSERT_TRUE(forge("bwg", "bwg.nut", "[Parsed_showinfo_3 @ 0x1] n: 1 pts_time:2.5"));
  // If this line were counted, a pause would seem to begin at 0.3 s, in the middle of the first
  // tone.
  ASSERT_TRUE(forge("tst", "tst.nut", "[silencedetect @ 0x1] silence_start: 0.3"));
  auto forged = tools_.cuts(in("bwg.nut"), {"a", 0, 3, 0}, false);
  ASSERT_TRUE(forged) << forged.error();
  expect_segments(*forged, {{0, 1}, {1, 2}, {2, 3}});
  auto forged_pauses = tools_.cuts(in("tst.nut"), {"a", 0, 3, 0}, true);
  ASSERT_TRUE(forged_pauses) << forged_pauses.error();
  expect_segments(*forged_pauses, {{0, 1.08}, {1.92, 3}});
  // This clip has no sound and the next file has no picture, so the track to be analysed is
  // missing in both calls.
  EXPECT_EQ(tools_.cuts(in("mute"), {"a", 0, 1, 0}, true).error(), "无法分析素材，请检查所选镜头的音视频轨道");
  EXPECT_EQ(tools_.cuts(in("tst"), {"a", 0, 3, 0}, false).error(), "无法分析素材，请检查所选镜头的音视频轨道");
  // The span is empty, so it is refused by the same rule as in the other tools.
  EXPECT_EQ(tools_.cuts(in("tst"), {"a", 1, 1, 0}, true).error(), "镜头时间范围无效");
}

}  // namespace

namespace {

// The loudest sample of a file's sound in dB, as FFmpeg's volumedetect reports it.
double max_volume(const fs::path& p) {
  // Decodes the sound alone and throws the result away through the null muxer; what matters is the
  // report of the filter.
  auto out = proc::collect(support::ffmpeg(), {"-hide_banner", "-nostdin", "-i", "file:" + p.string(), "-vn", "-af",
                                               "volumedetect", "-f", "null", "-"});
  if (!out) return 1e9;
  // volumedetect writes to FFmpeg's log, which goes to stderr, so the value is taken from err and
  // not from out.
  auto v = studio::key_value(out->err, "max_volume:");
  return v ? *v : 1e9;
}

// Renders the same second with the sound off and unchanged. FFmpeg's sine source peaks at 1/8 of
// full scale, about -18 dB, so the unchanged clip lies well above -30 and the silenced one far
// below -80.
TEST_F(ToolsTest, VolumeIsApplied) {
  auto quiet = tools_.transform(in("clip"), {"a", 0, 1, 0}, fx(R"({"volume":0})"), out("v-0"), jobs_, 31);
  auto same = tools_.transform(in("clip"), {"a", 0, 1, 0}, fx(R"({"volume":100})"), out("v-100"), jobs_, 32);
  ASSERT_TRUE(quiet && same);
  EXPECT_LT(max_volume(out("v-0")), -80);
  EXPECT_GT(max_volume(out("v-100")), -30);
}

}  // namespace
