// One export that holds everything a spec can: a clip with sound and a caption picture, music,
// a staged temporary picture layer cut to a circle and a sound layer. The router test and the
// test-host test both run it and check the file the same way.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "support/media.h"

namespace full_export {

namespace fs = std::filesystem;

// clip-1, song-1 and voice-1 in `media`; the caption picture `caption` and the layer picture
// txt-logo in `staging`.
inline bool make_media(const fs::path& media, const fs::path& staging, const std::string& caption) {
  return support::make_video(media / "clip-1", 1.6, true) && support::make_image(staging / caption, 40, 30, "orange") &&
         support::make_audio(media / "song-1", 3) && support::make_image(staging / "txt-logo", 40, 40, "purple") &&
         support::make_audio(media / "voice-1", 1, true, 300);
}

// A 160 × 90 canvas at 25 fps; the circle layer's rect is [100, 40, 40, 40] from 0.2 s on.
inline nlohmann::json spec(const fs::path& media, const fs::path& staging, const std::string& caption,
                           bool sound_layer_temp) {
  nlohmann::json sound = {
      {"path", (media / "voice-1").string()}, {"at", 0.5}, {"start", 0}, {"end", 1}, {"volume", 80}};
  if (sound_layer_temp) sound["temp"] = true;
  return {
      {"width", 160},
      {"height", 90},
      {"fps", 25},
      {"clips",
       {{{"path", (media / "clip-1").string()},
         {"start", 0.2},
         {"end", 1.6},
         {"mute", false},
         {"caption", (staging / caption).string()}}}},
      {"music", {{"path", (media / "song-1").string()}, {"volume", 30}}},
      {"overlays",
       {{{"path", (staging / "txt-logo").string()},
         {"at", 0.2},
         {"start", 0},
         {"end", 5},
         {"rect", {100, 40, 40, 40}},
         {"mask", 1},
         {"image", true},
         {"temp", true}}}},
      {"audios", {sound}},
  };
}

// A playable file: H.264 at the canvas size and AAC, every stream 1.4 s within a frame; and a
// grabbed frame with the caption at the top left, the layer's circle centred in its rect and the
// rect's corner, outside the circle, showing the clip beneath.
inline void expect_output(const fs::path& out) {
  auto probe = proc::collect(
      support::ffprobe(), {"-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height,duration", "-of",
                           "default=noprint_wrappers=1", "file:" + out.string()});
  ASSERT_TRUE(probe && probe->exit.success());
  const std::string& info = probe->out;
  EXPECT_NE(info.find("codec_name=h264\ncodec_type=video\nwidth=160\nheight=90"), std::string::npos) << info;
  EXPECT_NE(info.find("codec_name=aac\ncodec_type=audio"), std::string::npos) << info;
  ASSERT_NE(info.find("duration="), std::string::npos) << info;
  for (auto at = info.find("duration="); at != std::string::npos; at = info.find("duration=", at + 1))
    EXPECT_NEAR(std::stod(info.substr(at + 9)), 1.4, 1.0 / 25 + 1e-6) << info;

  using support::near;
  using support::pixel;
  const std::array<int, 3> orange = {255, 165, 0}, purple = {128, 0, 128};
  EXPECT_TRUE(near(pixel(out, 0.6, 160, 10, 10), orange)) << "caption";
  EXPECT_TRUE(near(pixel(out, 0.6, 160, 120, 60), purple)) << "layer centre";
  EXPECT_TRUE(near(pixel(out, 0.6, 160, 104, 60), purple)) << "inside the circle, left edge";
  EXPECT_FALSE(near(pixel(out, 0.6, 160, 139, 79), purple)) << "inside the rect, outside the circle";
  EXPECT_FALSE(near(pixel(out, 0.6, 160, 102, 42), purple)) << "rect corner outside the circle";
  EXPECT_TRUE(near(pixel(out, 0.6, 160, 102, 42), pixel(out, 0.04, 160, 102, 42), 24))
      << "masked corner shows the clip";
  EXPECT_FALSE(near(pixel(out, 0.6, 160, 95, 60), purple)) << "left of the rect";
  EXPECT_FALSE(near(pixel(out, 0.6, 160, 90, 60), purple)) << "further left of the rect";
  EXPECT_FALSE(near(pixel(out, 0.6, 160, 120, 85), purple)) << "below the rect";
  EXPECT_FALSE(near(pixel(out, 0.04, 160, 120, 60), purple)) << "before the layer begins";
}

}  // namespace full_export
