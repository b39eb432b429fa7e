/*
 * Runs video exports against a temporary folder tree and checks the output files, the error texts,
 * the progress events and what is left on disk afterwards. The fixture wires an application, a
 * router and a shared Jobs object to that tree. Tests go in either through call(), which passes
 * the command layer, or straight to render::export_video with the folders from places(). Since
 * both ways use the same jobs_, a test can start an export on another thread and cancel it by id
 * from its own. Most exports run shell scripts in the tool folder in place of FFmpeg and ffprobe,
 * which makes timing, failures and logged arguments predictable. The last test needs no fixture
 * and calls the clean-up step alone.
 */
#include "render/export.h"

#include "commands/commands.h"
#include "full_export.h"
#include "platform/runtime.h"
#include "render/run.h"
#include "shell/router.h"
#include "support/media.h"
#include "support/router_call.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The error_code overload turns a folder that cannot be opened into an empty list instead of an
// exception. Directory order is unspecified, so the names are sorted to make them comparable with
// a fixed vector.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A stand-in FFmpeg: lists libx264 for the encoder probe; as an export it writes its part file,
// one informational line and one progress line, then hangs until it is killed.
const char* hanging_ffmpeg =
    "case \"$2\" in -encoders) echo ' V....D libx264  H.264'; exit 0;; esac\n"
    "for a; do part=$a; done\n"
    "echo 'Input #0, mov' >&2\necho x > \"$part\"\necho out_time_us=500000\n/usr/bin/sleep 30 & wait";

// A stand-in ffprobe: no sound for the sound probe, no known length for the length probe.
const char* probe_standin = "exit 0";

// The application as the page meets it: data folders in a temp folder, the router, Jobs.
class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must run before isolate_env, so that TearDown can put back the PATH the process started
    // with. getenv gives null for an unset variable, and a std::string must not be built from
    // null.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    support::isolate_env(root());
    // media() and staging() are two separate folders under data: data/store/media for the library
    // and data/media for staging. The tool folder starts empty, so each test decides which tools
    // exist.
    for (auto d : {media(), staging(), downloads(), tools()}) fs::create_directories(d);
    app_.dirs.data = [this] { return std::expected<fs::path, std::string>(root() / "data"); };
    app_.dirs.downloads = [this] { return std::expected<fs::path, std::string>(downloads()); };
    app_.dirs.resources = [this] { return std::expected<fs::path, std::string>(root() / "res"); };
    // An export on another thread may emit while the test thread reads, hence the lock. Each event
    // is stored as its name, a space and the JSON text. nlohmann::json keeps object keys sorted,
    // so "id" comes before "seconds" and the tests can compare plain strings.
    app_.emit = [this](std::string_view event, const nlohmann::json& payload) {
      std::lock_guard l(events_mutex_);
      events_.push_back(std::string(event) + " " + payload.dump());
    };
    // The commands get the same Jobs object the fixture holds, which lets TearDown count the jobs
    // they left behind.
    app_.manage(jobs_);
    router_ = shell::make_router(app_, runtime_, [](shell::Registry& r) { commands::install_render(r); });
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    // Every way out of an export, whether success, refusal, failure or cancel, has to release its
    // job id. This check applies that rule to each test of the fixture.
    EXPECT_EQ(jobs_->size(), 0u);
  }

  fs::path root() const { return dir_.path(); }
  fs::path media() const { return root() / "data/store/media"; }
  fs::path staging() const { return root() / "data/media"; }
  fs::path downloads() const { return root() / "downloads"; }
  fs::path tools() const { return root() / "res/ffmpeg"; }
  // Links the real programs into the tool folder. Tests that use a script instead must not call
  // this first, because the names would already be taken.
  void real_tools() {
    fs::create_symlink(support::ffmpeg(), tools() / "ffmpeg");
    fs::create_symlink(support::ffprobe(), tools() / "ffprobe");
  }

  // One command through the router, as the page sends it; answers (ok, JSON answer or error).
  std::pair<bool, nlohmann::json> call(const std::string& name, const nlohmann::json& args) {
    // The wait is bounded, so a stuck command fails the test rather than blocking it forever. The
    // check below is an EXPECT because ASSERT macros need a function that returns void.
    auto a = support::call(*router_, name, args, std::chrono::minutes(2));
    EXPECT_EQ(a.error, "");
    return {a.status == 200, a.json()};
  }

  // Only media() and staging() count as media roots, so a file directly under root() serves as a
  // forbidden input. staging is also the folder that clean-up may delete from.
  render::Places places(std::vector<fs::path> fixed = {}) {
    render::Places p;
    p.tool_dir = tools();
    p.fixed = std::move(fixed);
    p.downloads = [this] { return std::expected<fs::path, std::string>(downloads()); };
    p.staging = staging();
    p.media_roots = {media(), staging()};
    return p;
  }

  // The smallest valid request: one clip, by default seconds 0 to 1 of the source, without
  // caption, music or layers. Tests start from it and change one thing. The last field of a clip
  // is its caption path.
  render::Spec one_clip(const fs::path& clip, double start = 0, double end = 1) {
    render::Spec s;
    s.width = 160;
    s.height = 90;
    s.fps = 25;
    s.clips = {{clip.string(), start, end, false, std::nullopt}};
    return s;
  }

  // Members are destroyed in reverse order, so the router goes before the application, runtime and
  // jobs it was built on, and the temporary folder goes after all of them.
  support::TempDir dir_;
  std::string saved_path_;
  shell::App app_;
  rt::Runtime runtime_{2};
  std::shared_ptr<render::Jobs> jobs_ = std::make_shared<render::Jobs>();
  std::unique_ptr<shell::CommandRouter> router_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

TEST_F(Export, RealExportThroughTheCommandLayer) {
  real_tools();
  ASSERT_TRUE(full_export::make_media(media(), staging(), "cap-77-0"));
  // The sound layer is marked temporary on purpose: the checks at the end show that this mark does
  // not get a sound layer's file deleted.
  nlohmann::json spec = full_export::spec(media(), staging(), "cap-77-0", /*sound_layer_temp=*/true);
  auto [ok, answer] = call("render_video", {{"id", 77}, {"spec", spec}});
  ASSERT_TRUE(ok) << answer.dump();
  fs::path out = answer.get<std::string>();
  EXPECT_EQ(out.parent_path(), downloads());
  EXPECT_TRUE(out.filename().string().starts_with("Orvane-"));
  EXPECT_EQ(out.extension(), ".mp4");
  // Exactly one entry means that no .part.mp4 file stays beside the finished output.
  EXPECT_EQ(listing(downloads()), std::vector<std::string>{out.filename().string()});

  full_export::expect_output(out);

  // Progress events for this job, in seconds.
  {
    // The lock lives in its own block so that it is released before the next command goes through
    // the router; an event emitted while the test held it would wait.
    std::lock_guard l(events_mutex_);
    ASSERT_FALSE(events_.empty());
    for (const auto& e : events_) EXPECT_TRUE(e.starts_with("render-progress {\"id\":77,\"seconds\":")) << e;
  }
  // Clean-up: caption and temporary overlay gone; the audio layer stays though marked temp.
  EXPECT_FALSE(fs::exists(staging() / "cap-77-0"));
  EXPECT_FALSE(fs::exists(staging() / "txt-logo"));
  EXPECT_TRUE(fs::exists(media() / "voice-1"));
  EXPECT_TRUE(fs::exists(media() / "clip-1"));
  // Cancelling an unknown or finished id is a normal answer, status 200 with false, and not an
  // error.
  auto [cok, cancelled] = call("cancel_render", {{"id", 77}});
  EXPECT_TRUE(cok);
  EXPECT_EQ(cancelled, false) << "a finished job cannot be cancelled";
}

TEST_F(Export, CancelMidRunLeavesNoFile) {
  support::script(tools() / "ffmpeg", hanging_ffmpeg);
  fs::create_symlink(support::ffprobe(), tools() / "ffprobe");
  // ffprobe is the real one in this test, so the clip has to be a real video; a text file would
  // already fail in probing.
  ASSERT_TRUE(support::make_video(media() / "clip-1", 1, false));
  support::write_file(staging() / "cap-5-0", "c");
  // A clip travels as an array by position: path, start, end, a flag and the caption path, in the
  // same order as the fields of a clip in render::Spec.
  nlohmann::json spec = {{"width", 160},
                         {"height", 90},
                         {"fps", 25},
                         {"clips", {{(media() / "clip-1").string(), 0, 1, false, (staging() / "cap-5-0").string()}}}};
  // The command blocks until the export ends, so it runs on its own thread while this one watches
  // the folder and cancels.
  auto job = std::async(std::launch::async, [&] { return call("render_video", {{"id", 5}, {"spec", spec}}); });
  bool part_seen = false;
  for (int i = 0; i < 1000 && !part_seen; ++i) {
    for (const auto& n : listing(downloads())) part_seen |= n.ends_with(".part.mp4");
    if (!part_seen) std::this_thread::sleep_for(10ms);
  }
  // job.get() waits for the export to end, so the failure message shows why no part file appeared.
  if (!part_seen) FAIL() << job.get().second.dump();
  // A cancel for another id must answer false and leave job 5 running, which the next line relies
  // on.
  EXPECT_EQ(call("cancel_render", {{"id", 6}}).second, false);
  EXPECT_EQ(call("cancel_render", {{"id", 5}}).second, true);
  auto [ok, answer] = job.get();
  EXPECT_FALSE(ok);
  // The message is built from what FFmpeg wrote to stderr. The progress line went to stdout and
  // does not show up in it.
  EXPECT_EQ(answer, "FFmpeg 导出失败：\nInput #0, mov");
  EXPECT_EQ(listing(downloads()), std::vector<std::string>{}) << "no part file, no output file";
  EXPECT_FALSE(fs::exists(staging() / "cap-5-0")) << "a cancelled export cleans up too";
  std::lock_guard l(events_mutex_);
  EXPECT_EQ(events_, std::vector<std::string>{"render-progress {\"id\":5,\"seconds\":0.5}"});
}

// Covers a cancel that arrives when there is no FFmpeg export to kill yet: the request has to be
// kept and checked before the export starts.
TEST_F(Export, CancelWhileProbingIsRemembered) {
  // A slow ffprobe keeps the export in its probing step; the stand-in FFmpeg records any export.
  support::script(tools() / "ffmpeg", "case \"$2\" in -encoders) exit 0;; esac\n/usr/bin/touch " +
                                          (root() / "export-ran").string() +
                                          "\nfor a; do part=$a; done\necho x > \"$part\"");
  support::script(tools() / "ffprobe", std::string("/usr/bin/sleep 0.3\n") + probe_standin);
  support::write_file(media() / "clip-1", "x");
  auto spec = one_clip(media() / "clip-1");
  auto job = std::async(std::launch::async, [&] { return render::export_video(spec, 9, *jobs_, places()); });
  // Waits up to 500 × 1 ms for the export thread to claim id 9. A cancel sent earlier would find
  // no such job and answer false.
  for (int i = 0; i < 500 && !jobs_->contains(9); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(jobs_->cancel(9));
  // This text differs from the FFmpeg failure text that a cancel during the run gives, because
  // here no export process was started.
  EXPECT_EQ(job.get(), std::unexpected(std::string("导出已取消")));
  // The script handles the encoder probe and exits before it touches this marker, so only a real
  // export run would create it.
  EXPECT_FALSE(fs::exists(root() / "export-ran"));
  EXPECT_EQ(listing(downloads()), std::vector<std::string>{});
}

// Files that belong to the request are deleted even when the export cannot start. Only the caption
// and the overlay marked temp go; the unmarked overlay stays.
TEST_F(Export, FailuresStillCleanUp) {
  support::write_file(media() / "clip-1", "x");
  support::write_file(staging() / "cap-1-0", "c");
  support::write_file(staging() / "txt-t", "t");
  support::write_file(staging() / "keep", "k");
  auto spec = one_clip(media() / "clip-1");
  spec.clips[0].caption = (staging() / "cap-1-0").string();
  render::Layer temp, kept;
  temp.path = (staging() / "txt-t").string();
  temp.temp = true;
  kept.path = (staging() / "keep").string();
  spec.overlays = {temp, kept};

  // No tools at all, then FFmpeg without ffprobe.
  auto r = render::export_video(spec, 1, *jobs_, places());
  EXPECT_EQ(r, std::unexpected(std::string("没有找到 FFmpeg，请先安装（macOS 可运行 brew install ffmpeg）")));
  EXPECT_FALSE(fs::exists(staging() / "cap-1-0"));
  EXPECT_FALSE(fs::exists(staging() / "txt-t"));
  EXPECT_TRUE(fs::exists(staging() / "keep"));
  // The first run deleted the caption, so it is written again to see the second failure delete it
  // too. txt-t stays gone although the spec still names it, and the answer is still about ffprobe:
  // the tools are looked up before layer files are checked.
  support::write_file(staging() / "cap-1-0", "c");
  support::script(tools() / "ffmpeg", "exit 0");
  r = render::export_video(spec, 1, *jobs_, places());
  EXPECT_EQ(r, std::unexpected(std::string("没有找到 ffprobe，请先安装 FFmpeg")));
  EXPECT_FALSE(fs::exists(staging() / "cap-1-0"));
  EXPECT_EQ(listing(downloads()), std::vector<std::string>{});
}

TEST_F(Export, RefusalsBeforeAnyExport) {
  real_tools();
  ASSERT_TRUE(support::make_video(media() / "clip-1", 1, true));
  // Enough bytes to open and read, but no media format, so the file passes the path checks and
  // fails only in the probe.
  support::write_file(media() / "corrupt", std::string(2048, '\x01'));
  support::write_file(media() / "corrupt2", std::string(2048, '\x02'));
  support::write_file(root() / "outside", "x");
  support::write_file(root() / "cap-outside", "x");
  const std::string clip = (media() / "clip-1").string();

  // Each case edits a fresh valid one-clip spec. The error is compared as a prefix, because an
  // unreadable file's message ends in text that comes from ffprobe.
  struct Case {
    const char* what;
    std::function<void(render::Spec&)> edit;
    std::string error;
  };
  std::vector<Case> cases = {
      {"media outside the library and staging folders",
       [&](render::Spec& s) {
         s.clips.push_back({(root() / "outside").string(), 0, 1, false, std::nullopt});
       },
       "只能使用媒体库或暂存文件夹中的素材文件：" + (root() / "outside").string()},
      {"a protocol name",
       [&](render::Spec& s) {
         // FFmpeg would read "concat:a|b" as a protocol that joins files. The string has to be
         // judged as a path, which lies in neither media root, even though both parts name an
         // allowed clip.
         s.music = render::Music{"concat:" + clip + "|" + clip, 50};
       },
       "只能使用媒体库或暂存文件夹中的素材文件：concat:" + clip + "|" + clip},
      {"a caption outside staging (and it is not deleted)",
       [&](render::Spec& s) { s.clips[0].caption = (root() / "cap-outside").string(); },
       "只能使用媒体库或暂存文件夹中的素材文件：" + (root() / "cap-outside").string()},
      {"a missing layer file",
       [&](render::Spec& s) {
         render::Layer l;
         l.path = (media() / "gone").string();
         l.at = -5;  // skipped by the builder, still checked
         s.audios = {l};
       },
       "素材文件不存在：" + (media() / "gone").string()},
      {"the first unreadable file in probe order",
       [&](render::Spec& s) {
         // Both files are unreadable, and the answer must name the overlay's, since overlays are
         // probed ahead of sound layers. The expected path is canonical because this message shows
         // the resolved name.
         render::Layer a, b;
         a.path = (media() / "corrupt").string();
         b.path = (media() / "corrupt2").string();
         s.overlays = {a};
         s.audios = {b};
       },
       "无法读取素材 " + fs::canonical(media() / "corrupt").string() + "："},
      {"only clips of 0.01 s",
       [&](render::Spec& s) {
         // The lengths are 0.01 s and 0.505 - 0.5 = 0.005 s. Both are too short to keep, which
         // leaves an empty clip list.
         s.clips = {{clip, 0, 0.01, false, std::nullopt}, {clip, 0.5, 0.505, false, std::nullopt}};
       },
       "没有可导出的片段"},
      {"a clip starting past its source's end",
       [&](render::Spec& s) {
         // Put in front so that it is clip 1; messages count clips from 1. Its start of 1.5 s lies
         // beyond the 1 s source, while the clip after it is valid.
         s.clips.insert(s.clips.begin(), {clip, 1.5, 2.5, false, std::nullopt});
       },
       "片段 1 的入点 1.50 秒超出了素材长度 1.00 秒"},
  };
  // All cases reuse id 3, so each refusal must also free the id for the next one. The download
  // folder stays empty because no output name is taken before the checks pass.
  for (const auto& c : cases) {
    auto spec = one_clip(media() / "clip-1");
    c.edit(spec);
    auto r = render::export_video(spec, 3, *jobs_, places());
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.what << ": " << r.error();
    EXPECT_EQ(listing(downloads()), std::vector<std::string>{}) << c.what;
  }
  // This path was given as a caption, and captions are normally deleted after an export. Lying
  // outside staging protects it.
  EXPECT_TRUE(fs::exists(root() / "cap-outside"));
  EXPECT_TRUE(fs::exists(root() / "outside"));
}

TEST_F(Export, EveryInputReachesTheToolsAsALocalFileName) {
  // Stand-ins that log what they are given: ffprobe its input, FFmpeg its "-i" values.
  const fs::path probes = root() / "probes.log", inputs = root() / "inputs.log";
  // The loop leaves the last argument in the variable, which is where ffprobe gets its input.
  // Lines are appended because several probes write to one log.
  support::script(tools() / "ffprobe", "for a; do last=$a; done\necho \"$last\" >> " + probes.string());
  // Remembering the previous argument lets the script log each value that follows "-i". The last
  // argument is the output, which must be written for the export to succeed.
  support::script(tools() / "ffmpeg",
                  "case \"$2\" in -encoders) exit 0;; esac\n"
                  "prev=; for a; do [ \"$prev\" = -i ] && echo \"$a\" >> " +
                      inputs.string() + "; prev=$a; part=$a; done\necho x > \"$part\"");
  for (auto f :
       {media() / "clip-1", staging() / "cap-5-0", media() / "song-1", staging() / "txt-1", media() / "voice-1"})
    support::write_file(f, "x");
  support::write_file(root() / "outside", "x");
  // The link itself sits in staging but points outside, so only a check on the resolved path can
  // catch it.
  fs::create_symlink(root() / "outside", staging() / "txt-link");
  auto spec = one_clip(media() / "clip-1");
  spec.clips[0].caption = (staging() / "cap-5-0").string();
  spec.music = render::Music{(media() / "song-1").string(), 50};
  render::Layer over, voice;
  over.path = (staging() / "txt-1").string();
  over.end = 1;
  over.image = true;
  over.rect = std::array<std::uint32_t, 4>{0, 0, 8, 8};
  voice.path = (media() / "voice-1").string();
  voice.end = 1;
  spec.overlays = {over};
  spec.audios = {voice};
  auto r = render::export_video(spec, 5, *jobs_, places());
  ASSERT_TRUE(r) << r.error();

  auto lines = [](const fs::path& p) {
    std::ifstream f(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  };
  // The "file:" prefix makes FFmpeg open the rest as a local file, whatever characters the name
  // holds. The folders are made canonical because the export passes resolved paths.
  const std::string m = "file:" + fs::canonical(media()).string(), st = "file:" + fs::canonical(staging()).string();
  // Order matters here, as FFmpeg numbers its inputs by position: clip, caption, music, overlay,
  // sound layer.
  EXPECT_EQ(lines(inputs),
            (std::vector<std::string>{m + "/clip-1", st + "/cap-5-0", m + "/song-1", st + "/txt-1", m + "/voice-1"}));
  // Three sound probes and the clip's length probe; they run at once, so in any order.
  auto probed = lines(probes);
  std::sort(probed.begin(), probed.end());
  // clip-1 appears twice, once for sound and once for length. The song and the caption are inputs
  // but are not probed. The staging path sorts first because "data/media" comes before
  // "data/store".
  EXPECT_EQ(probed, (std::vector<std::string>{st + "/txt-1", m + "/clip-1", m + "/clip-1", m + "/voice-1"}));

  // A layer that leads out of the folders is refused before any tool runs.
  fs::remove(probes);
  fs::remove(inputs);
  support::write_file(staging() / "cap-5-0", "x");  // the first export cleaned it up
  spec.overlays[0].path = (staging() / "txt-link").string();
  r = render::export_video(spec, 5, *jobs_, places());
  // A refusal shows the path as the request gave it, not the link's target.
  EXPECT_EQ(r, std::unexpected("只能使用媒体库或暂存文件夹中的素材文件：" + (staging() / "txt-link").string()));
  EXPECT_FALSE(fs::exists(probes));
  EXPECT_FALSE(fs::exists(inputs));
  EXPECT_TRUE(fs::exists(root() / "outside"));
}

// The probes run at once but answer in their order: a slow failing sound probe of a later file
// still comes before the quick length check of the first clip, and before the encoder probe.
TEST_F(Export, ProbesAnswerInTheirOrderWhateverFinishesFirst) {
  support::script(tools() / "ffmpeg", "exit 0");
  // The arguments tell the probes apart: stream=index asks about sound, format=duration about
  // length. The sound probe of slow-bad takes 0.3 s and fails, while the length of good comes back
  // at once as 0.5.
  support::script(
      tools() / "ffprobe",
      "for a; do last=$a; done\n"
      "case \"$*\" in\n"
      "  *stream=index*) case \"$last\" in *slow-bad) /usr/bin/sleep 0.3; echo broken >&2; exit 1;; esac;;\n"
      "  *format=duration*) echo 0.5;;\n"
      "esac\nexit 0");
  for (auto name : {"good", "slow-bad"}) support::write_file(media() / name, "x");
  auto spec = one_clip(media() / "good", 1, 2);  // starts past the source's 0.5 s
  render::Layer voice;
  voice.path = (media() / "slow-bad").string();
  voice.end = 1;
  spec.audios = {voice};
  auto r = render::export_video(spec, 3, *jobs_, places());
  // The sound probe's error wins although the length check had its answer earlier. The text after
  // the colon is what ffprobe wrote to stderr.
  EXPECT_EQ(r, std::unexpected("无法读取素材 " + fs::canonical(media() / "slow-bad").string() + "：broken"));
  // Without the failing layer the same clip reaches the length check: a start of 1.00 s against a
  // source of 0.50 s.
  spec.audios.clear();
  r = render::export_video(spec, 3, *jobs_, places());
  EXPECT_EQ(r, std::unexpected(std::string("片段 1 的入点 1.00 秒超出了素材长度 0.50 秒")));
  EXPECT_EQ(listing(downloads()), std::vector<std::string>{});
}

TEST_F(Export, SecondExportUnderARunningIdTouchesNothing) {
  support::write_file(staging() / "cap-4-0", "c");
  support::write_file(media() / "clip-1", "x");
  // Holds id 4 as a running job would until the test body ends, which is before TearDown counts
  // the jobs.
  auto claim = jobs_->claim(4);
  ASSERT_TRUE(claim);
  auto spec = one_clip(media() / "clip-1");
  spec.clips[0].caption = (staging() / "cap-4-0").string();
  auto r = render::export_video(spec, 4, *jobs_, places());
  EXPECT_EQ(r, std::unexpected(std::string("任务编号 4 正在使用，请稍后再试")));
  // An export refused for its id must skip clean-up, since the caption may belong to the job that
  // holds the id.
  EXPECT_TRUE(fs::exists(staging() / "cap-4-0"));
}

TEST_F(Export, OutputNamesNeverCollide) {
  support::write_file(downloads() / "Orvane-1735000000000.mp4", "taken");
  support::write_file(downloads() / "Orvane-1735000000001.part.mp4", "running");
  // Counts up from the given millisecond: ...000 is taken by an output and ...001 by a part file
  // whose output does not exist yet, so ...002 is the first free name.
  auto out = render::take_output(downloads(), 1735000000000);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, downloads() / "Orvane-1735000000002.mp4");
  // The same start value now gives ...003, because the first call already reserved ...002 on disk.
  auto next = render::take_output(downloads(), 1735000000000);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, downloads() / "Orvane-1735000000003.mp4");
  // A folder that does not exist gives an error instead of an endless search for a free name.
  EXPECT_FALSE(render::take_output(root() / "no-such-folder", 1));

  // Two exports in the same millisecond write two files.
  support::script(tools() / "ffmpeg",
                  "case \"$2\" in -encoders) exit 0;; esac\nfor a; do part=$a; done\n"
                  "echo \"$$\" > \"$part\"");
  support::script(tools() / "ffprobe", probe_standin);
  support::write_file(media() / "clip-1", "x");
  auto p = places();
  // A fixed clock makes both exports start counting from the same number, so only the reservation
  // on disk can keep their names apart.
  p.now_ms = [] { return std::uint64_t{1735000000000}; };
  auto spec = one_clip(media() / "clip-1");
  auto a = std::async(std::launch::async, [&] { return render::export_video(spec, 1, *jobs_, p); });
  auto b = std::async(std::launch::async, [&] { return render::export_video(spec, 2, *jobs_, p); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_NE(*ra, *rb);
  EXPECT_GT(fs::file_size(*ra), 0u);
  EXPECT_GT(fs::file_size(*rb), 0u);
  // The 5 bytes are the word "taken" written at the start.
  EXPECT_EQ(fs::file_size(downloads() / "Orvane-1735000000000.mp4"), 5u) << "the existing file is untouched";
}

TEST_F(Export, KillAllOnCloseRemovesPartAndPlaceholder) {
  support::script(tools() / "ffmpeg", hanging_ffmpeg);
  support::script(tools() / "ffprobe", probe_standin);
  support::write_file(media() / "clip-1", "x");
  auto spec = one_clip(media() / "clip-1");
  auto job = std::async(std::launch::async, [&] { return render::export_video(spec, 8, *jobs_, places()); });
  bool part_seen = false;
  // Same wait of at most 10 s as in the cancel test, so that kill_all meets a running FFmpeg.
  for (int i = 0; i < 1000 && !part_seen; ++i) {
    for (const auto& n : listing(downloads())) part_seen |= n.ends_with(".part.mp4");
    if (!part_seen) std::this_thread::sleep_for(10ms);
  }
  if (!part_seen) FAIL() << job.get().error();
  jobs_->kill_all();
  // Checked before job.get() on purpose: the files must be gone when kill_all returns, because a
  // closing application may not wait for the export thread to finish.
  EXPECT_EQ(listing(downloads()), std::vector<std::string>{});
  EXPECT_FALSE(job.get());
}

TEST(CleanUp, SweepByAgeAndName) {
  support::TempDir dir;
  const fs::path staging = dir / "media";
  // One fixed time is used for the file ages and passed to clean_up, so the limit can be tested to
  // the second however long the test runs.
  const auto now = fs::file_time_type::clock::now();
  // The table pins the sweep's rule: the name starts with "cap-" or "txt-" in lower case and the
  // age is at least 3600 s. So 3600 goes and 3599 stays, "cap" without the dash stays, and a time
  // 60 s in the future counts as not old.
  struct Entry {
    std::string name;
    int age;  // seconds
    bool kept;
  } entries[] = {
      {"cap-1-0", 3600, false}, {"txt-abc", 7200, false}, {"cap-2-0", 3599, true}, {"txt-new", 3599, true},
      {"CAP-1", 9999, true},    {"cap", 9999, true},      {"audio-1", 9999, true}, {"cap-future", -60, true},
  };
  for (const auto& e : entries) {
    support::write_file(staging / e.name, "x");
    // Set after writing, because writing the file would reset its time.
    fs::last_write_time(staging / e.name, now - std::chrono::seconds(e.age));
  }
  // Old enough and named like a swept file, and also given as a caption below, but a folder is not
  // removed on either ground.
  fs::create_directories(staging / "txt-x");
  fs::last_write_time(staging / "txt-x", now - std::chrono::hours(5));
  support::write_file(dir / "target", "x");
  fs::create_symlink(dir / "target", staging / "cap-link");

  // Request files: a caption named twice, a caption and a temporary overlay outside staging,
  // a non-temporary overlay and a temporary sound layer in staging.
  for (const char* n : {"cap-9-0", "over", "keep-over", "sound"}) support::write_file(staging / n, "x");
  support::write_file(dir / "elsewhere.png", "x");
  support::write_file(staging / "sub/cap-9-1", "x");  // below staging, not directly in it
  render::Spec spec;
  // The second clip names the same caption again; by then the file is already gone, which must not
  // be an error. The source paths need not exist, as clean-up works on the captions and overlays.
  spec.clips = {{"/m/a", 0, 1, false, (staging / "cap-9-0").string()},
                {"/m/b", 0, 0.001, false, (staging / "cap-9-0").string()},
                {"/m/c", 0, 1, false, (dir / "elsewhere.png").string()},
                {"/m/d", 0, 1, false, (staging / "txt-x").string()},
                {"/m/e", 0, 1, false, (staging / "sub/cap-9-1").string()}};
  render::Layer over, keep, sound, far;
  over.path = (staging / "over").string();
  over.temp = true;
  keep.path = (staging / "keep-over").string();
  sound.path = (staging / "sound").string();
  sound.temp = true;
  // Marked temporary but outside staging, so the mark alone must not get it deleted.
  far.path = (dir / "target").string();
  far.temp = true;
  spec.overlays = {over, keep, far};
  spec.audios = {sound};

  render::clean_up(spec, staging, now);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(staging / e.name), e.kept) << e.name;
  EXPECT_TRUE(fs::is_directory(staging / "txt-x"));
  EXPECT_TRUE(fs::is_symlink(staging / "cap-link"));
  EXPECT_TRUE(fs::exists(dir / "target"));
  EXPECT_FALSE(fs::exists(staging / "cap-9-0"));
  EXPECT_FALSE(fs::exists(staging / "over"));
  EXPECT_TRUE(fs::exists(staging / "keep-over"));
  // The temp mark counts for overlays only; a sound layer keeps its file even in staging.
  EXPECT_TRUE(fs::exists(staging / "sound"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere.png"));
  EXPECT_TRUE(fs::exists(staging / "sub/cap-9-1"));

  // No staging folder: request files are left alone and nothing fails.
  support::write_file(staging / "cap-9-0", "x");
  // Without a staging folder nothing can be shown to lie directly in it, so even the request's own
  // caption stays.
  render::clean_up(spec, std::nullopt, now);
  EXPECT_TRUE(fs::exists(staging / "cap-9-0"));
}

}  // namespace
