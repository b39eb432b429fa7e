/*
 * Covers the steps before an export: finding the tools, choosing the encoder, asking ffprobe about
 * a file and deciding which paths may be used as input. Pure functions are checked with tables,
 * the others with the real tools or with shell scripts that print a chosen answer. Several tests
 * change PATH or the current folder, which belong to the whole process, so the fixture saves both
 * and puts them back.
 */
#include "render/tools.h"
#include "platform/utf8.h"

#include "support/media.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv gives null for an unset variable, which std::string does not accept.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    saved_cwd_ = fs::current_path();
    support::isolate_env(dir_.path());
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    // LocateTable moves into a folder below dir_. The process has to leave it here, before dir_ is
    // destroyed along with the fixture.
    fs::current_path(saved_cwd_);
  }
  fs::path exe(const fs::path& p) { return support::script(p, "exit 0"); }
  support::TempDir dir_;
  std::string saved_path_;
  fs::path saved_cwd_;
};

TEST_F(Tools, SearchListOrder) {
  std::vector<fs::path> fixed = {"/f1", "/f2"};
  // The tool folder comes first, then PATH in its own order, then the fixed folders. Empty entries
  // are kept because they mean the current folder: ":/a::/b:" has three of them, before, between
  // and after the two names. An empty PATH is therefore one empty entry, while an unset PATH adds
  // nothing. Repeated folders are not merged.
  struct Case {
    std::optional<fs::path> tool;
    std::optional<std::string> path;
    std::vector<fs::path> want;
  } cases[] = {
      {fs::path("/t"), "/a:/b", {"/t", "/a", "/b", "/f1", "/f2"}},
      {std::nullopt, std::nullopt, {"/f1", "/f2"}},
      {fs::path("/t"), std::nullopt, {"/t", "/f1", "/f2"}},
      {std::nullopt, ":/a::/b:", {"", "/a", "", "/b", "", "/f1", "/f2"}},
      {std::nullopt, "", {"", "/f1", "/f2"}},
      {std::nullopt, "/a:/a", {"/a", "/a", "/f1", "/f2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(render::search_list(c.tool, c.path, fixed), c.want) << c.path.value_or("-");
  EXPECT_EQ(std::vector<fs::path>(render::default_folders().begin(), render::default_folders().end()),
            (std::vector<fs::path>{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}));
}

TEST_F(Tools, LocateTable) {
  const fs::path root = dir_.path();
  exe(root / "tool/ffmpeg");
  exe(root / "p1/ffmpeg");
  exe(root / "p2/ffmpeg");
  exe(root / "fixed/ffmpeg");
  exe(root / "p2/ffprobe");
  // Has the right name but is no regular file, so the search must go on to the next folder.
  fs::create_directories(root / "dirs/ffmpeg");  // a folder named like the program
  fs::create_directories(root / "links");
  fs::create_symlink(root / "p2/ffprobe", root / "links/ffprobe");
  // Its target does not exist, so it must be passed over, while the working link beside it is
  // answered as the link's own path and not as its target.
  fs::create_symlink(root / "nowhere", root / "links/ffmpeg");  // dangling
  support::write_file(root / "noexec/ffmpeg", "data");          // no execute bit, still a regular file
  fs::create_directories(root / "cwd");
  exe(root / "cwd/ffmpeg");
  // An empty PATH entry is looked up here. The answer is the bare relative name "ffmpeg", since an
  // empty folder joined with the name adds nothing.
  fs::current_path(root / "cwd");
  std::vector<fs::path> fixed = {root / "fixed"};

  struct Case {
    const char* what;
    std::optional<fs::path> tool;
    std::optional<std::string> path;  // none: PATH unset
    const char* name;
    std::optional<fs::path> want;
  } cases[] = {
      {"tool folder wins over PATH", root / "tool", (root / "p1").string(), "ffmpeg", root / "tool/ffmpeg"},
      {"PATH order", std::nullopt, (root / "p2").string() + ":" + (root / "p1").string(), "ffmpeg", root / "p2/ffmpeg"},
      {"missing tool folder moves on", root / "none", (root / "p1").string(), "ffmpeg", root / "p1/ffmpeg"},
      {"PATH unset: fixed folders", std::nullopt, std::nullopt, "ffmpeg", root / "fixed/ffmpeg"},
      {"PATH unset, tool folder", root / "p2", std::nullopt, "ffprobe", root / "p2/ffprobe"},
      {"empty entry is the current folder", std::nullopt, ":" + (root / "p1").string(), "ffmpeg", fs::path("ffmpeg")},
      {"trailing empty entry", std::nullopt, (root / "dirs").string() + ":", "ffmpeg", fs::path("ffmpeg")},
      {"folder named ffmpeg skipped", std::nullopt, (root / "dirs").string() + ":" + (root / "p1").string(), "ffmpeg",
       root / "p1/ffmpeg"},
      {"symlink answered as the link", std::nullopt, (root / "links").string(), "ffprobe", root / "links/ffprobe"},
      {"dangling link skipped", std::nullopt, (root / "links").string(), "ffmpeg", root / "fixed/ffmpeg"},
      {"no execute bit still found", std::nullopt, (root / "noexec").string(), "ffmpeg", root / "noexec/ffmpeg"},
      {"not found", std::nullopt, (root / "p1").string(), "whisper-cli", std::nullopt},
  };
  for (const auto& c : cases) {
    // An unset PATH and an empty one differ, so the missing value has to remove the variable
    // rather than set it to "".
    if (c.path)
      ::setenv("PATH", c.path->c_str(), 1);
    else
      ::unsetenv("PATH");
    EXPECT_EQ(render::locate(c.name, c.tool, fixed), c.want) << c.what;
  }
}

TEST_F(Tools, EncoderArgsTable) {
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20"};
  const std::vector<std::string> fallback = {"-c:v", "mpeg4", "-q:v", "3"};
  // libx264 counts only as a whole word, in lower case, right after the flags column. That rules
  // out libx264rgb, a mention in another encoder's description and a line with the name alone. In
  // every other case, an empty listing included, the mpeg4 arguments are the answer.
  struct Case {
    std::string listing;
    bool h264;
  } cases[] = {
      {"Encoders:\n V..... = Video\n ------\n V....D libx264              libx264 H.264\n", true},
      {" V....D libx264 H.264\r\n V.S... mpeg4 MPEG-4\r\n", true},
      {" V....D libx264", true},
      {" V....D\tlibx264\t", true},
      {"\u3000V....D\u3000libx264\u3000H.264", true},  // Unicode white space separates tokens too
      {" V....D libx264rgb           libx264 H.264 RGB\n", false},
      {" V....D libopenh264 (libx264 compatible)\n", false},
      {"libx264\n", false},
      {" V....D LIBX264\n", false},
      {"", false},
      {"\n\n", false},
      {" V.S... mpeg4 MPEG-4 part 2\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(render::encoder_args(c.listing), c.h264 ? h264 : fallback) << c.listing;
}

TEST_F(Tools, EncoderProbeOnTheRealTool) {
  auto listing = render::probe_encoders(support::ffmpeg());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_NE(listing->find("mpeg4"), std::string::npos);
  auto missing = render::probe_encoders(dir_ / "bin/ffmpeg");
  ASSERT_FALSE(missing);
  // A tool that cannot be started gives the system's plain error text, without a prefix.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(Tools, HasAudioOnRealFiles) {
  const fs::path d = dir_.path();
  ASSERT_TRUE(support::make_video(d / "av.mp4", 1, true));
  ASSERT_TRUE(support::make_video(d / "v.mp4", 1, false));
  ASSERT_TRUE(support::make_image(d / "pic.png", 16, 16, "blue"));
  ASSERT_TRUE(support::make_audio(d / "tone.wav", 0.5, true));
  // Exists and can be opened but is no media, so the failure comes from ffprobe reading it and not
  // from a missing file.
  support::write_file(d / "corrupt.mp4", std::string(4096, '\x17'));
  fs::path probe = support::ffprobe();

  // Compared with a bool, the result must hold a value equal to it, so an error can never pass for
  // "no audio". A plain truth test would only say whether there is a value.
  EXPECT_EQ(render::has_audio(probe, (d / "av.mp4").string()), true);
  EXPECT_EQ(render::has_audio(probe, (d / "v.mp4").string()), false);
  EXPECT_EQ(render::has_audio(probe, (d / "pic.png").string()), false);
  EXPECT_EQ(render::has_audio(probe, (d / "tone.wav").string()), true);
  for (const char* bad : {"corrupt.mp4", "missing.mp4"}) {
    std::string path = (d / bad).string();
    auto r = render::has_audio(probe, path);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("无法读取素材 " + path + "：")) << r.error();
    EXPECT_GT(r.error().size(), ("无法读取素材 " + path + "：").size()) << "ffprobe's message is carried";
    EXPECT_FALSE(r.error().ends_with("\n"));
  }
  // A protocol name in the path does not reach FFmpeg's protocol layer.
  auto proto = render::has_audio(probe, "subfile:,start,0,end,0,:" + (d / "av.mp4").string());
  // Behind "file:" the whole text is just a file name, and no such file exists, although the real
  // one stands at its end.
  EXPECT_FALSE(proto);

  auto no_tool = render::has_audio(d / "bin/ffprobe", "x");
  ASSERT_FALSE(no_tool);
  // A tool that cannot be run has its own message, apart from the one for a file that cannot be
  // read.
  EXPECT_EQ(no_tool.error(), "无法运行 ffprobe：No such file or directory");
}

TEST_F(Tools, HasAudioWithStandIns) {
  const fs::path d = dir_.path();
  // Blank output means no audio stream and other output means there is one, but only after a clean
  // exit: the third case prints an index and still fails. If the tool says nothing, or is killed
  // by a signal, the message ends after the colon.
  struct Case {
    std::string body;
    std::expected<bool, std::string> want;
  } cases[] = {
      {"printf ' \\t\\n'", false},
      {"printf '1\\n'", true},
      {"printf 'oops\\n' >&2; printf '1\\n'; exit 1", std::unexpected("无法读取素材 x.mp4：oops")},
      {"exit 2", std::unexpected("无法读取素材 x.mp4：")},
      {"kill -9 $$", std::unexpected("无法读取素材 x.mp4：")},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto p = support::script(d / ("probe" + std::to_string(n++)), c.body);
    EXPECT_EQ(render::has_audio(p, "x.mp4"), c.want) << c.body;
  }
  // The exact argument list, with the path behind "file:".
  auto echo = support::script(d / "echo", "printf '%s|' \"$@\" >&2; exit 1");
  // The name starts with a dash, so without the prefix ffprobe would take it for an option. The
  // script prints a bar after each argument, which makes the borders between them visible.
  auto r = render::has_audio(echo, "-i.mp4");
  EXPECT_EQ(
      r, std::unexpected(std::string(
             "无法读取素材 -i.mp4：-v|error|-select_streams|a|-show_entries|stream=index|-of|csv=p=0|file:-i.mp4|")));
}

TEST_F(Tools, LocalInputRule) {
  const fs::path d = dir_.path();
  const fs::path media = d / "data/store/media", staging = d / "data/media";
  support::write_file(media / "clip-1", "x");
  support::write_file(staging / "cap-1-0", "x");
  support::write_file(d / "secret", "x");
  fs::create_directories(staging / "folder");
  fs::create_symlink(d / "secret", staging / "link-out");
  // A link is judged by where it leads. This one ends in the library and is allowed, answered as
  // its target, while link-out is refused although it lies in the staging folder.
  fs::create_symlink(media / "clip-1", staging / "link-in");
  std::vector<fs::path> roots = {media, staging};
  const std::string outside = "只能使用媒体库或暂存文件夹中的素材文件：";
  // Accepted paths come back resolved and behind "file:", so the wanted values use fs::canonical,
  // as the temporary folder may itself be reached through a link. Climbing three levels from
  // data/store/media lands in the test's root, where "secret" lies, so that path is refused after
  // resolving. A folder inside a root is refused as well. Relative names, URLs, protocol prefixes,
  // options and the empty path all get the same refusal, while a missing staged file gets its own
  // message.
  struct Case {
    std::string path;
    std::expected<std::string, std::string> want;
  } cases[] = {
      {(media / "clip-1").string(), "file:" + (fs::canonical(media) / "clip-1").string()},
      {(staging / "cap-1-0").string(), "file:" + (fs::canonical(staging) / "cap-1-0").string()},
      {(staging / "link-in").string(), "file:" + (fs::canonical(media) / "clip-1").string()},
      {(d / "secret").string(), std::unexpected(outside + (d / "secret").string())},
      {(staging / "link-out").string(), std::unexpected(outside + (staging / "link-out").string())},
      {(media / "../../../secret").string(), std::unexpected(outside + (media / "../../../secret").string())},
      {(staging / "folder").string(), std::unexpected(outside + (staging / "folder").string())},
      {(staging / "gone").string(), std::unexpected("素材文件不存在：" + (staging / "gone").string())},
      {"clip-1", std::unexpected(outside + "clip-1")},
      {"http://example.com/a.mp4", std::unexpected(outside + "http://example.com/a.mp4")},
      {"concat:" + (media / "clip-1").string(), std::unexpected(outside + "concat:" + (media / "clip-1").string())},
      {"-i", std::unexpected(outside + "-i")},
      {"", std::unexpected(outside)},
  };
  for (const auto& c : cases) EXPECT_EQ(render::local_input(c.path, roots), c.want) << c.path;

  // The system would see only the part before the NUL, a library file.
  const std::string nul = (media / "clip-1").string() + std::string(1, '\0') + "/../../../secret";
  EXPECT_EQ(render::local_input(nul, roots), std::unexpected(outside + nul));
  // A path of any length is echoed cut to a readable length.
  const std::string long_path = "/" + std::string(100000, 'a') + "/片段.mp4";
  auto refused = render::local_input(long_path, roots);
  ASSERT_FALSE(refused);
  // The path lies outside both roots, yet it is reported as missing, so that answer comes before
  // the check of the folders.
  EXPECT_EQ(refused.error(), "素材文件不存在：" + render::shown_path(long_path));
  EXPECT_LT(refused.error().size(), 1000u);
}

TEST(ShownPath, CutsLongPathsInTheMiddle) {
  EXPECT_EQ(render::shown_path("/m/clip-1"), "/m/clip-1");
  const std::string exact(render::shown_chars, 'x');
  EXPECT_EQ(render::shown_path(exact), exact);
  // One character over the limit, the shortest input that is cut. The result has 160 characters:
  // 80 from the front with the slash, the ellipsis and 79 from the end.
  const std::string one_more = "/" + std::string(render::shown_chars, 'x');
  const std::string cut = render::shown_path(one_more);
  EXPECT_EQ(cut, "/" + std::string(79, 'x') + "…" + std::string(79, 'x'));
  // Characters, not bytes, are counted, and a cut never splits one.
  std::string wide;
  // Each of these characters takes three bytes in UTF-8. The whole name is 205 characters but 607
  // bytes, so counting bytes would cut in the wrong place.
  for (int i = 0; i < 200; ++i) wide += "素";
  wide += "尾.mp4";
  const std::string w = render::shown_path(wide);
  EXPECT_TRUE(w.starts_with(std::string("素素")));
  EXPECT_TRUE(w.ends_with("尾.mp4"));
  // These three bytes are U+FFFD, which would show up if the cut had left half a character behind.
  EXPECT_EQ(w.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(utf8::count(w), render::shown_chars);
  // Broken bytes are shown as replacement characters.
  EXPECT_EQ(render::shown_path("/m/\xFF"), "/m/\xEF\xBF\xBD");
}

TEST_F(Tools, MediaLength) {
  const fs::path d = dir_.path();
  ASSERT_TRUE(support::make_video(d / "v.mp4", 1, false));
  auto len = render::media_length(support::ffprobe(), (d / "v.mp4").string());
  ASSERT_TRUE(len);
  // Container and frame rounding may move the length a little, so one second is only matched
  // within 0.05.
  EXPECT_NEAR(*len, 1.0, 0.05);
  EXPECT_FALSE(render::media_length(support::ffprobe(), (d / "missing.mp4").string()));
  auto odd = support::script(d / "probe", "echo N/A");
  // The tool exits normally but prints no number, which must give no length rather than zero.
  EXPECT_FALSE(render::media_length(odd, "x"));
}

}  // namespace
