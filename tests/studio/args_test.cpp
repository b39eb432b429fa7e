// The argument lists the shot tools hand to FFmpeg and ffprobe, recorded by stand-in programs,
// so that every option, its place and every number text is checked as the tools really run.
#include "studio/tools.h"

#include "studio/transition.h"
#include "support/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using studio::Effects;
using studio::Join;
using studio::Shot;
using studio::Tools;
using List = std::vector<std::string>;

class RecordedArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "media");
    const std::string log = (dir_ / "log").string();
    // The encoder listing offers libx264; every other run is logged, one argument a line, and
    // a part file named last is created as FFmpeg would.
    tools_.ffmpeg = support::script(dir_ / "ffmpeg",
                                    "if [ \"$2\" = -encoders ]; then echo ' V....D libx264  H.264'; exit 0; fi\n"
                                    "{ echo ffmpeg; printf '%s\\n' \"$@\"; echo --; } >> '" +
                                        log +
                                        "'\n"
                                        "for last; do :; done\n"
                                        "case \"$last\" in *.part.mp4) : > \"$last\";; esac");
    // Files whose name holds "mute" have no sound; the size probe answers a 1920 x 1080 picture.
    tools_.ffprobe = support::script(dir_ / "ffprobe",
                                     "{ echo ffprobe; printf '%s\\n' \"$@\"; echo --; } >> '" + log +
                                         "'\n"
                                         "case \"$*\" in *stream=index*) case \"$*\" in *mute*) ;; *) echo 1;; esac;;\n"
                                         "*) echo '{\"streams\":[{\"width\":1920,\"height\":1080}]}';; esac");
  }

  // The logged runs, each as the program's name followed by its arguments.
  std::vector<List> runs() {
    std::vector<List> out;
    std::ifstream f(dir_ / "log");
    List cur;
    for (std::string line; std::getline(f, line);) {
      if (line == "--") {
        out.push_back(std::move(cur));
        cur.clear();
      } else {
        cur.push_back(line);
      }
    }
    fs::remove(dir_ / "log");
    return out;
  }

  std::string file(const std::string& name) { return "file:" + (dir_ / name).string(); }
  std::string part(const std::string& id) { return (dir_ / "media" / (id + ".part.mp4")).string(); }
  fs::path dest(const std::string& id) { return dir_ / "media" / id; }
  static Effects fx(std::string_view text) { return *record::read<Effects>(json::parse(text)); }

  support::TempDir dir_;
  Tools tools_;
  render::Jobs jobs_;
};

const List kH264{"-c:v", "libx264", "-preset", "veryfast", "-crf", "20"};

List cat(std::initializer_list<List> parts) {
  List out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(RecordedArgs, Still) {
  ASSERT_EQ(*tools_.still(dir_ / "pic", dest("still-1"), jobs_, 1, 2.5), 2.5);
  EXPECT_EQ(runs(), (std::vector<List>{
                        cat({{"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "30", "-i", file("pic"), "-vf",
                              "scale='min(1920,iw)':'min(1920,ih)':force_original_aspect_ratio=decrease:"
                              "force_divisible_by=2,setsar=1"},
                             kH264,
                             {"-pix_fmt", "yuv420p", "-t", "2.5", "-movflags", "+faststart", part("still-1")}})}));
  EXPECT_TRUE(fs::exists(dest("still-1")));
}

TEST_F(RecordedArgs, Transform) {
  // Default effects on a shot from 2 to 6: one audio probe, then the run.
  ASSERT_EQ(*tools_.transform(dir_ / "clip", Shot{"a", 2, 6, 0}, fx("{}"), dest("edit-1"), jobs_, 1), 4);
  auto r = runs();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (List{"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of",
                        "csv=p=0", file("clip")}));
  EXPECT_EQ(r[1], cat({{"ffmpeg", "-v",
                        "error",  "-y",
                        "-ss",    "2",
                        "-t",     "4",
                        "-i",     file("clip"),
                        "-map",   "0:v:0",
                        "-vf",    "setpts=PTS-STARTPTS,crop=trunc(iw*1/2)*2:trunc(ih*1/2)*2,fps=30",
                        "-map",   "0:a:0",
                        "-af",    "asetpts=PTS-STARTPTS,aresample=48000,apad",
                        "-c:a",   "aac"},
                       kH264,
                       {"-pix_fmt", "yuv420p", "-t", "4", "-movflags", "+faststart", part("edit-1")}}));

  // A zoom probes the size first; a freeze asks nothing about sound and maps none.
  ASSERT_EQ(*tools_.transform(dir_ / "clip", Shot{"a", 0.5, 4.5, 0}, fx(R"({"freeze":2,"zoom_end":50,"crop":25})"),
                              dest("edit-2"), jobs_, 2),
            2);
  r = runs();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (List{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height:stream_side_data=rotation", "-of", "json", file("clip")}));
  EXPECT_EQ(r[1],
            cat({{"ffmpeg", "-v", "error", "-y", "-ss", "0.5", "-t", "4", "-i", file("clip"), "-map", "0:v:0", "-vf",
                  "setpts=PTS-STARTPTS,trim=end_frame=1,tpad=stop_mode=clone:stop_duration=2,"
                  "crop=trunc(iw*0.75/2)*2:trunc(ih*0.75/2)*2,fps=30,"
                  "scale=w='ceil(iw*(1+(1.5-1)*min(n/59,1))/2)*2':h='ceil(ih*(1+(1.5-1)*min(n/59,1))/2)*2'"
                  ":eval=frame,crop=1440:810:x='(ceil(1440*(1+(1.5-1)*min(n/59,1))/2)*2-1440)/2'"
                  ":y='(ceil(810*(1+(1.5-1)*min(n/59,1))/2)*2-810)/2',setsar=1"},
                 kH264,
                 {"-pix_fmt", "yuv420p", "-t", "2", "-movflags", "+faststart", part("edit-2")}}));

  // A source without sound: the output has no sound options.
  ASSERT_TRUE(tools_.transform(dir_ / "mute", Shot{"a", 0, 1, 0}, fx("{}"), dest("edit-3"), jobs_, 3));
  r = runs();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(std::find(r[1].begin(), r[1].end(), "-af"), r[1].end());
}

TEST_F(RecordedArgs, Join) {
  // The first input muted: only the second is asked about its sound.
  const Join join{Shot{"b", 1, 7, 0}, "wipeleft", 1, false, {true, false}};
  ASSERT_EQ(*tools_.join({dir_ / "one", dir_ / "two"}, Shot{"a", 0, 4, 0}, join, dest("edit-4"), jobs_, 4), 9);
  auto r = runs();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (List{"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of",
                        "csv=p=0", file("two")}));
  const std::string graph = studio::join_graph(join, {4, 6}, {false, true});
  EXPECT_NE(graph.find("xfade=transition=wipeleft:duration=1:offset=3,"), std::string::npos);
  EXPECT_EQ(r[1], cat({{"ffmpeg",
                        "-v",
                        "error",
                        "-y",
                        "-ss",
                        "0",
                        "-t",
                        "4",
                        "-i",
                        file("one"),
                        "-ss",
                        "1",
                        "-t",
                        "6",
                        "-i",
                        file("two"),
                        "-filter_complex",
                        graph,
                        "-map",
                        "[v]",
                        "-map",
                        "[a]",
                        "-c:a",
                        "aac"},
                       kH264,
                       {part("edit-4")}}));
}

TEST_F(RecordedArgs, CutsRunOutsideJobs) {
  // The stand-in writes no analysis: a scene search of the whole shot keeps it whole.
  auto kept = tools_.cuts(dir_ / "clip", Shot{"a", 1.5, 4, 0}, false);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, (std::vector<studio::Segment>{{0, 2.5}}));
  EXPECT_EQ(runs(),
            (std::vector<List>{{"ffmpeg", "-hide_banner", "-nostdin", "-ss", "1.5", "-t", "2.5", "-i", file("clip"),
                                "-an", "-vf", "setpts=PTS-STARTPTS,scale=320:-2,select=gt(scene\\,0.32),showinfo",
                                "-map_metadata", "-1", "-map_chapters", "-1", "-f", "null", "-"}}));
  EXPECT_EQ(jobs_.size(), 0u);
}

}  // namespace
