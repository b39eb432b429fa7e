/*
 * Checks the FFmpeg argument list that build_args makes from a film description, without running
 * FFmpeg. A Spec holds clips, music, overlays and sound layers; the tests build one, pass it with
 * a list of sound flags and the video encoder's arguments, and compare the list or search it with
 * after and has. Inputs are numbered in the order of their "-i", and the filter graph refers to
 * them by that number, so a wrongly skipped or added input shows up as a wrong label.
 */
#include "render/args.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;
// These go in unchanged between the output's length and the fixed sound settings.
const Args fallback = {"-c:v", "mpeg4", "-q:v", "3"};
const std::string pic1 =
    "[0:v]setpts=PTS-STARTPTS,scale=1280:720:force_original_aspect_ratio=decrease,"
    "pad=1280:720:(ow-iw)/2:(oh-ih)/2:black,setsar=1,fps=30,format=yuv420p";

// The members not set here keep their defaults: no rect, so no picture is drawn, and a volume that
// comes out as 1.00.
render::Layer layer(std::string path, double at, double start, double end) {
  render::Layer l;
  l.path = std::move(path);
  l.at = at;
  l.start = start;
  l.end = end;
  return l;
}

// The film's length T is 2.5 + 0.005 + 2 = 4.505 s. The 5 ms clip is too short to be shown, so it
// gets no input, but it still counts in T, which is why the music and the whole output are cut at
// 4.505.
render::Spec worked_example() {
  render::Spec s;
  s.width = 1280;
  s.height = 720;
  s.fps = 30;
  s.clips = {{"/m/a.mp4", 1, 3.5, false, std::nullopt},
             {"/m/b.mp4", 0, 0.005, false, std::nullopt},
             {"/m/c.mov", 0.25, 2.25, true, "/m/cap-7-1.png"}};
  s.music = render::Music{"/m/song.m4a", 40};
  auto logo = layer("/m/logo.png", 0.5, 0, 3);
  logo.image = true;
  // The order is x, y, width, height: the picture is scaled to fit inside 200 by 200 and centred
  // in the box at 40, 30.
  logo.rect = std::array<std::uint32_t, 4>{40, 30, 200, 200};
  logo.mask = 1;
  logo.opacity = 50;
  s.overlays = {logo};
  auto voice = layer("/m/voice.wav", 1.25, 0, 2);
  voice.volume = 150;
  s.audios = {voice};
  return s;
}

TEST(BuildArgs, WorkedExample) {
  // One flag per clip, overlay and sound layer, in that order, telling whether the file has sound.
  // The left-out second clip keeps its flag and the music has none, so the fourth flag is the
  // logo's and the fifth the voice's.
  auto r = render::build_args(worked_example(), {true, true, true, false, true}, fallback);
  ASSERT_TRUE(r) << r.error();
  // Inputs: 0 and 1 are the shown clips, 2 the caption, 3 the music, 4 the logo, 5 the voice.
  // Layer labels count overlays and sound layers together, so the logo is ov0 and the voice la1.
  // The muted clip gets silence from anullsrc because concat needs a sound stream for every part.
  // The voice's start of 1.25 s becomes a delay of 1250 ms.
  const std::string graph =
      "[0:v]setpts=PTS-STARTPTS,scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2:"
      "black,setsar=1,fps=30,format=yuv420p,tpad=stop_mode=clone:stop_duration=2.500,trim=duration=2.500[v0];"
      "[0:a]asetpts=PTS-STARTPTS,aresample=48000,aformat=channel_layouts=stereo,apad,atrim=duration=2.500[a0];"
      "[1:v]setpts=PTS-STARTPTS,scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2:"
      "black,setsar=1,fps=30,format=yuv420p[base1];"
      "[base1][2:v]overlay=0:0:format=auto,format=yuv420p,tpad=stop_mode=clone:stop_duration=2.000,"
      "trim=duration=2.000[v1];"
      "anullsrc=r=48000:cl=stereo,atrim=duration=2.000[a1];"
      "[v0][a0][v1][a1]concat=n=2:v=1:a=1[main][mix];"
      "[3:a]aresample=48000,aformat=channel_layouts=stereo,volume=0.40,atrim=duration=4.505[bgm];"
      "[4:v]setpts=PTS-STARTPTS+0.500/TB,scale=200:200:force_original_aspect_ratio=decrease,setsar=1,format=gbrap,"
      "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='alpha(X,Y)*lte(hypot(X-W/2,Y-H/2),min(W,H)/2)',format=rgba,"
      "colorchannelmixer=aa=0.5[ov0];"
      "[main][ov0]overlay=x=40+(200-overlay_w)/2:y=30+(200-overlay_h)/2:eof_action=pass:"
      "enable='between(t,0.500,3.500)',format=yuv420p[lv0];"
      "[5:a]asetpts=PTS-STARTPTS,aresample=48000,aformat=channel_layouts=stereo,volume=1.50,adelay=1250:all=1[la1];"
      "[mix][bgm][la1]amix=inputs=3:duration=first:normalize=0[aout]";
  const Args want = {"-hide_banner",
                     "-y",
                     "-nostats",
                     "-progress",
                     "pipe:1",
                     "-ss",
                     "1.000",
                     "-t",
                     "2.500",
                     "-i",
                     "/m/a.mp4",
                     "-ss",
                     "0.250",
                     "-t",
                     "2.000",
                     "-i",
                     "/m/c.mov",
                     "-i",
                     "/m/cap-7-1.png",
                     "-stream_loop",
                     "-1",
                     "-i",
                     "/m/song.m4a",
                     "-loop",
                     "1",
                     "-framerate",
                     "30",
                     "-t",
                     "3.000",
                     "-i",
                     "/m/logo.png",
                     "-ss",
                     "0.000",
                     "-t",
                     "2.000",
                     "-i",
                     "/m/voice.wav",
                     "-filter_complex",
                     graph,
                     "-map",
                     "[lv0]",
                     "-map",
                     "[aout]",
                     "-t",
                     "4.505",
                     "-c:v",
                     "mpeg4",
                     "-q:v",
                     "3",
                     "-c:a",
                     "aac",
                     "-b:a",
                     "160k",
                     "-movflags",
                     "+faststart"};
  EXPECT_EQ(*r, want);
}

// The argument right after the first `key`, or "".
std::string after(const Args& a, const std::string& key, std::size_t nth = 0) {
  // nth goes down only on a match, because && skips the decrement otherwise; nth = 1 therefore
  // passes over the first match and answers the second. The bound i + 1 leaves out a key that
  // stands last and has no value.
  for (std::size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == key && nth-- == 0) return a[i + 1];
  return "";
}
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The base for most cases: a film of 2 s unless told otherwise, with no music and no layers, to
// which a test adds the one thing it looks at.
render::Spec one_clip(double start = 0, double end = 2) {
  render::Spec s;
  s.width = 1280;
  s.height = 720;
  s.fps = 30;
  s.clips = {{"/m/a.mp4", start, end, false, std::nullopt}};
  return s;
}

TEST(BuildArgs, Errors) {
  struct Case {
    const char* what;
    render::Spec spec;
    std::string error;
  };
  std::vector<Case> cases;
  {
    // Two faults at once show the order of the checks: clips are judged before the canvas. A
    // length of 0.01 s is still too short.
    auto s = one_clip(0, 0.01);
    s.width = 0;
    cases.push_back({"only a 0.01 s clip, even on a zero canvas", s, "没有可导出的片段"});
  }
  {
    auto s = one_clip();
    s.clips.clear();
    cases.push_back({"no clips", s, "没有可导出的片段"});
  }
  for (int which = 0; which < 3; ++which) {
    // The conditional below yields the member itself, not a copy, so the assignment zeroes width,
    // height or rate in turn.
    auto s = one_clip();
    (which == 0 ? s.width : which == 1 ? s.height : s.fps) = 0;
    cases.push_back({"zero canvas or rate", s, "画布尺寸或帧率无效"});
  }
  for (std::uint32_t fps : {241u, 1000000000u, 4294967295u}) {
    auto s = one_clip();
    s.fps = fps;
    cases.push_back({"a rate past 240", s, "画布尺寸或帧率无效"});
  }
  {
    auto s = one_clip();
    auto l = layer("/m/o.mp4", 0, 0, 1);
    l.rect = std::array<std::uint32_t, 4>{0, 0, 10, 10};
    l.mask = 3;
    s.overlays = {l};
    cases.push_back({"unknown mask with rect", s, "未知的蒙版形状"});
  }
  for (const auto& c : cases) {
    auto r = render::build_args(c.spec, {}, fallback);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // The two ends of the accepted range, next to the refused 0 and 241.
  for (std::uint32_t fps : {1u, 240u}) {
    auto s = one_clip();
    s.fps = fps;
    auto r = render::build_args(s, {}, fallback);
    ASSERT_TRUE(r) << fps;
    EXPECT_NE(std::find(r->begin(), r->end(), "-filter_complex"), r->end());
  }
  // The same mask value without a rect, or on a sound layer, is not looked at.
  auto s = one_clip();
  auto l = layer("/m/o.mp4", 0, 0, 1);
  l.mask = 3;
  s.overlays = {l};
  s.audios = {l};
  EXPECT_TRUE(render::build_args(s, {}, fallback));
}

TEST(BuildArgs, EdgeCases) {
  // Left-out clips keep their share of T.
  {
    auto s = one_clip(0, 2);
    s.clips.push_back({"/m/b.mp4", 0, 0.004, false, std::nullopt});
    auto r = render::build_args(s, {true, true}, fallback);
    ASSERT_TRUE(r);
    // The first "-t" belongs to the one clip input; the second is the output's, 2 + 0.004. A
    // second input for the short clip would move it.
    EXPECT_EQ(after(*r, "-t", 1), "2.004");
    EXPECT_TRUE(has(after(*r, "-filter_complex"), "concat=n=1:v=1:a=1[main][mix]"));
    EXPECT_EQ(after(*r, "-map", 1), "[mix]") << "no music and no layer sound: no amix";
    EXPECT_FALSE(has(after(*r, "-filter_complex"), "amix"));
  }
  // Negative start, caption input index right after the clip's own.
  {
    // A negative start seeks to 0.000 but does not shorten the clip: its length stays 1 - (-1) =
    // 2, as the 2.000 s of silence below shows.
    auto s = one_clip(-1, 1);
    s.clips.push_back({"/m/b.mp4", 0, 1, false, "/m/cap-1-1"});
    auto r = render::build_args(s, {false, true}, fallback);
    ASSERT_TRUE(r);
    EXPECT_EQ(after(*r, "-ss"), "0.000");
    EXPECT_EQ(after(*r, "-i", 2), "/m/cap-1-1");
    const auto g = after(*r, "-filter_complex");
    EXPECT_TRUE(has(g, "[base1][2:v]overlay=0:0")) << g;
    EXPECT_TRUE(has(g, "anullsrc=r=48000:cl=stereo,atrim=duration=2.000[a0]")) << "clip without sound gets silence";
    // The second clip is input 1 and its caption input 2, so its sound is still read from 1.
    EXPECT_TRUE(has(g, "[1:a]asetpts")) << g;
  }
  // Volumes: music limited to 0..1, layer sound to at most 2; zero volume or mute: no sound chain.
  struct Vol {
    double music;
    std::string text;
  } vols[] = {{150, "volume=1.00"}, {-5, "volume=0.00"}, {0, "volume=0.00"}, {40, "volume=0.40"}};
  for (const auto& v : vols) {
    auto s = one_clip();
    s.music = render::Music{"/m/s.m4a", v.music};
    auto r = render::build_args(s, {true}, fallback);
    ASSERT_TRUE(r);
    const auto g = after(*r, "-filter_complex");
    EXPECT_TRUE(has(g, v.text + ",atrim=duration=2.000[bgm]")) << g;
    EXPECT_TRUE(has(g, "[mix][bgm]amix=inputs=2:")) << "music at any volume is mixed";
  }
  {
    auto s = one_clip(0, 4);
    auto loud = layer("/m/v.wav", 2.5, 0, 1);
    loud.volume = 250;
    auto zero = layer("/m/z.wav", 0, 0, 1);
    zero.volume = 0;
    auto muted = layer("/m/m.wav", 0, 0, 1);
    muted.mute = true;
    s.audios = {loud, zero, muted};
    // All the flags say that sound exists, so la1 and la2 are missing because of the zero volume
    // and the mute alone.
    auto r = render::build_args(s, {true, true, true, true}, fallback);
    ASSERT_TRUE(r);
    const auto g = after(*r, "-filter_complex");
    // Volume 250 would be 2.50 and is held at 2.00; the start at 2.5 s becomes a delay of 2500 ms.
    EXPECT_TRUE(has(g,
                    "[1:a]asetpts=PTS-STARTPTS,aresample=48000,aformat=channel_layouts=stereo,volume=2.00,"
                    "adelay=2500:all=1[la0]"))
        << g;
    EXPECT_FALSE(has(g, "[la1]"));
    EXPECT_FALSE(has(g, "[la2]"));
    EXPECT_TRUE(has(g, "[mix][la0]amix=inputs=2:duration=first:normalize=0[aout]"));
    EXPECT_EQ(after(*r, "-map"), "[main]") << "sound layers add no picture";
  }
  // A layer's start shifts its picture; skipped layers take no input but keep their position.
  {
    auto s = one_clip(0, 4);
    auto late = layer("/m/late.mp4", 3.995, 0, 1);  // starts at or after T - 0.01
    auto before = layer("/m/neg.mp4", -1, 0, 1);
    auto shown = layer("/m/ok.mp4", 2.5, 0, 5);
    shown.rect = std::array<std::uint32_t, 4>{10, 20, 30, 40};
    shown.opacity = -3;
    auto last = layer("/m/last.mp4", 0, 1, 2);
    last.rect = std::array<std::uint32_t, 4>{0, 0, 8, 8};
    last.opacity = 100;
    last.mask = 2;
    s.overlays = {late, before, shown, last};
    auto r = render::build_args(s, {false, false, false, false, false}, fallback);
    ASSERT_TRUE(r);
    // late and neg are skipped, so ok.mp4 follows the clip as input 1, while its label stays ov2
    // from its place in the list.
    EXPECT_EQ(after(*r, "-i", 1), "/m/ok.mp4");
    // min(5 - 0, 4 - 2.5) = 1.5, so the layer ends with the film; the enable range below ends at
    // 2.5 + 1.5 = 4.
    EXPECT_EQ(after(*r, "-t", 1), "1.500") << "L = min(end - start, T - at)";
    // The third "-ss", after those of the clip and ok.mp4, is last.mp4's own start.
    EXPECT_EQ(after(*r, "-ss", 2), "1.000");
    const auto g = after(*r, "-filter_complex");
    // Four different numbers in the rect show which goes where: 30 and 40 are the size here, 10
    // and 20 the position below. The opacity of -3 is held at 0.
    EXPECT_TRUE(has(g,
                    "[1:v]setpts=PTS-STARTPTS+2.500/TB,scale=30:40:force_original_aspect_ratio=decrease,setsar=1,"
                    "format=rgba,colorchannelmixer=aa=0[ov2]"))
        << g;
    EXPECT_TRUE(has(g,
                    "[main][ov2]overlay=x=10+(30-overlay_w)/2:y=20+(40-overlay_h)/2:eof_action=pass:"
                    "enable='between(t,2.500,4.000)',format=yuv420p[lv2]"))
        << g;
    // Mask 2 measures both axes from -1 to 1, which gives an ellipse that touches all four sides;
    // mask 1 in the worked example uses half the shorter side and gives a circle. With full
    // opacity the chain ends right after the mask.
    EXPECT_TRUE(has(g,
                    "[2:v]setpts=PTS-STARTPTS+0.000/TB,scale=8:8:force_original_aspect_ratio=decrease,setsar=1,"
                    "format=gbrap,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='alpha(X,Y)*lte(hypot(2*X/W-1,2*Y/H-1),1)'"
                    "[ov3]"))
        << g;
    EXPECT_FALSE(has(g, "colorchannelmixer=aa=1")) << "opacity 100 adds no fade";
    // The overlays form a chain: each one draws on the picture label left by the one before, and
    // the last label is what gets mapped.
    EXPECT_TRUE(has(g, "[lv2][ov3]overlay")) << g;
    EXPECT_EQ(after(*r, "-map"), "[lv3]");
  }
  // An overlay without rect adds its input and its sound but no picture; an image from the
  // sound list adds only its input.
  {
    auto s = one_clip(0, 3);
    auto video = layer("/m/o.mp4", 1, 0, 1);
    auto pic = layer("/m/p.png", 0, 0, 1);
    pic.image = true;
    pic.rect = std::array<std::uint32_t, 4>{0, 0, 4, 4};
    s.overlays = {video};
    s.audios = {pic};
    // The third flag claims sound for the image, yet no [2:a] appears below: for an image the flag
    // does not count.
    auto r = render::build_args(s, {true, true, true}, fallback);
    ASSERT_TRUE(r);
    EXPECT_EQ(after(*r, "-i", 1), "/m/o.mp4");
    // The looped image is read at the film's own rate.
    EXPECT_EQ(after(*r, "-framerate"), "30");
    EXPECT_EQ(after(*r, "-i", 2), "/m/p.png");
    const auto g = after(*r, "-filter_complex");
    EXPECT_FALSE(has(g, "[ov"));
    EXPECT_TRUE(has(g,
                    "[1:a]asetpts=PTS-STARTPTS,aresample=48000,aformat=channel_layouts=stereo,volume=1.00,"
                    "adelay=1000:all=1[la0]"));
    EXPECT_FALSE(has(g, "[2:a]"));
    EXPECT_EQ(after(*r, "-map"), "[main]");
  }
  // Opacity forms and the H.264 set passed through.
  {
    auto s = one_clip();
    auto l = layer("/m/o.mp4", 0, 0, 1);
    l.rect = std::array<std::uint32_t, 4>{0, 0, 4, 4};
    l.opacity = 35;
    s.overlays = {l};
    const Args h264 = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20"};
    auto r = render::build_args(s, {}, h264);
    ASSERT_TRUE(r);
    EXPECT_TRUE(has(after(*r, "-filter_complex"), "colorchannelmixer=aa=0.35[ov0]"));
    // The list ends with six fixed arguments, from "-c:a" to "+faststart", so the six before them
    // are the encoder set.
    EXPECT_EQ(Args(r->end() - 12, r->end() - 6), h264);
  }
  // Rounding: three decimals go to the nearest, halfway to even; no "-0.000".
  {
    // 0.0625 is exact in binary and so a true tie between 0.062 and 0.063; the even last digit
    // wins. A value such as 0.0005 would not be an exact tie.
    auto s = one_clip(0.0625, 1.0625);
    auto r = render::build_args(s, {}, fallback);
    ASSERT_TRUE(r);
    EXPECT_EQ(after(*r, "-ss"), "0.062");
    s = one_clip(-0.0001, 1);
    r = render::build_args(s, {}, fallback);
    ASSERT_TRUE(r);
    EXPECT_EQ(after(*r, "-ss"), "0.000");
  }
}

}  // namespace

// A film of many pictures runs its decoders and filters on few threads: 500 caption pictures with
// FFmpeg's defaults ask for thousands of threads and the export fails part-way. Small graphs keep
// the defaults.
TEST(BuildArgs, ManyPicturesRunOnFewThreads) {
  // Compares whole arguments, so "-threads" does not also count "-filter_complex_threads".
  auto count = [](const Args& a, const std::string& s) { return std::count(a.begin(), a.end(), s); };
  // Clips of 1 s, each with its own caption, and image overlays 0.1 s apart. With 10 clips and 30
  // overlays the last one starts at 2.9 s of 10, so none is skipped for starting too late.
  auto film = [](std::size_t captions, std::size_t pictures) {
    render::Spec s = one_clip();
    s.clips.clear();
    for (std::size_t k = 0; k < captions; ++k)
      s.clips.push_back({"/m/a.mp4", 0, 1, false, "/m/cap-" + std::to_string(k)});
    for (std::size_t k = 0; k < pictures; ++k) {
      render::Layer l;
      l.path = "/m/txt-" + std::to_string(k);
      l.at = static_cast<double>(k) * 0.1;
      l.end = 0.5;
      l.image = true;
      s.overlays.push_back(l);
    }
    return s;
  };
  {
    // 4 captions and 3 overlays make 7 pictures, which keep the defaults; 40 below do not. The
    // tests do not fix where between them the change comes.
    auto r = render::build_args(film(4, 3), std::vector<bool>(7, true), fallback);
    ASSERT_TRUE(r);
    EXPECT_EQ(count(*r, "-threads"), 0);
    EXPECT_EQ(count(*r, "-filter_complex_threads"), 0);
  }
  {
    auto r = render::build_args(film(10, 30), std::vector<bool>(40, true), fallback);
    ASSERT_TRUE(r);
    EXPECT_EQ(count(*r, "-filter_complex_threads"), 1);
    EXPECT_EQ(after(*r, "-filter_complex_threads"), "1");
    // Every picture input, and only those, decodes on one thread.
    std::size_t pictures = 0;
    for (std::size_t i = 0; i + 1 < r->size(); ++i) {
      if ((*r)[i] != "-i") continue;
      const std::string& path = (*r)[i + 1];
      const bool picture = path.starts_with("/m/cap-") || path.starts_with("/m/txt-");
      pictures += picture;
      // FFmpeg applies an input option to the next "-i", so the pair has to stand before its own
      // input. i >= 2 keeps the unsigned index from wrapping below zero. The comparison also fails
      // if a clip's video carries the option.
      EXPECT_EQ(i >= 2 && (*r)[i - 2] == "-threads" && (*r)[i - 1] == "1", picture) << path;
    }
    EXPECT_EQ(pictures, 40u);
    // As many as there are pictures, so the option does not turn up anywhere else either, such as
    // among the output's arguments.
    EXPECT_EQ(count(*r, "-threads"), 40);
  }
}
