// Test fixtures: a private temp folder per test, stand-in programs, and tiny media made with
// FFmpeg's lavfi sources. Header-only; link `orvane_test_support`.
//
//   support::TempDir dir;                       // removed with everything in it at the end
//   support::make_video(dir / "a.mp4", 1.0, true);   // 160x90, 25 fps testsrc + 440 Hz sine
//   support::make_image(dir / "cap.png", 160, 90, "red");
//   support::script(dir / "bin/fake", "echo hi; exit 3");  // an executable /bin/sh stand-in
//
// The real tools are found once, before a test points PATH at its own folder.
#pragma once

#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace support {

namespace fs = std::filesystem;

// The real FFmpeg tools of the machine (from the usual folders or the PATH the test started with).
inline fs::path real_tool(const std::string& name) {
  static const std::string start_path = [] {
    const char* p = std::getenv("PATH");
    return std::string(p ? p : "");
  }();
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/opt/homebrew/bin"}) {
    fs::path p = fs::path(dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  std::string rest = start_path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    fs::path p = fs::path(rest.substr(0, colon)) / name;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  return name;
}
inline fs::path ffmpeg() { return real_tool("ffmpeg"); }
inline fs::path ffprobe() { return real_tool("ffprobe"); }

// A fresh folder under the system temp folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
      fs::path p = fs::temp_directory_path() / ("orvane-test-" + std::to_string(rd()) + std::to_string(::getpid()));
      std::error_code ec;
      if (fs::create_directory(p, ec)) {
        path_ = p;
        return;
      }
    }
    throw std::runtime_error("cannot create a temp folder");
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// Points the application data folder, Downloads, HOME and PATH at `root` (PATH at root/bin).
inline void isolate_env(const fs::path& root) {
  std::error_code ec;
  for (const char* sub : {"data", "downloads", "home", "bin"}) fs::create_directories(root / sub, ec);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_DOWNLOAD_DIR", (root / "downloads").c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("PATH", (root / "bin").c_str(), 1);
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// An executable stand-in program: `body` run by /bin/sh (the program under test still starts it
// directly, by path, as it would start the real tool).
inline fs::path script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

// Runs the real FFmpeg quietly; true on success.
inline bool run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-hide_banner", "-v", "error", "-y"});
  auto out = proc::collect(ffmpeg(), args);
  return out && out->exit.success();
}

// A small test-pattern video (H.264 when available, else MPEG-4) with an optional 440 Hz tone.
inline bool make_video(const fs::path& out, double seconds, bool with_audio, int w = 160, int h = 90, int fps = 25) {
  std::string dur = std::to_string(seconds);
  std::vector<std::string> a = {"-f", "lavfi", "-i",
                                "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                                    ":rate=" + std::to_string(fps) + ":duration=" + dur};
  if (with_audio) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + dur});
  a.insert(a.end(), {"-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "5"});
  if (with_audio) a.insert(a.end(), {"-c:a", "aac", "-b:a", "64k"});
  a.insert(a.end(), {"-f", "mp4", "file:" + out.string()});
  return run_ffmpeg(a);
}

// A single-colour picture (PNG by the file name's extension or forced with `format`).
inline bool make_image(const fs::path& out, int w, int h, const std::string& color, const std::string& format = "png") {
  return run_ffmpeg({"-f", "lavfi", "-i", "color=c=" + color + ":size=" + std::to_string(w) + "x" + std::to_string(h),
                     "-frames:v", "1", "-f", format == "png" ? "image2" : format, "-c:v", "png",
                     "file:" + out.string()});
}

// A tone as AAC in MP4 (or WAV when `wav`).
inline bool make_audio(const fs::path& out, double seconds, bool wav = false, int freq = 880) {
  std::vector<std::string> a = {
      "-f", "lavfi", "-i",
      "sine=frequency=" + std::to_string(freq) + ":sample_rate=48000:duration=" + std::to_string(seconds)};
  if (wav)
    a.insert(a.end(), {"-f", "wav"});
  else
    a.insert(a.end(), {"-c:a", "aac", "-b:a", "64k", "-f", "mp4"});
  a.push_back("file:" + out.string());
  return run_ffmpeg(a);
}

// The RGB value of pixel (x, y) of the frame at `t` seconds of a video `w` pixels wide, or
// {-1, -1, -1} when no frame can be grabbed there.
inline std::array<int, 3> pixel(const fs::path& video, double t, int w, int x, int y) {
  auto out = proc::collect(ffmpeg(), {"-v", "error", "-ss", std::to_string(t), "-i", "file:" + video.string(),
                                      "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
  if (!out || !out->exit.success()) return {-1, -1, -1};
  std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
  if (out->out.size() < i + 3) return {-1, -1, -1};
  auto b = reinterpret_cast<const unsigned char*>(out->out.data());
  return {b[i], b[i + 1], b[i + 2]};
}

// Whether two colours lie within `tol` of each other in every channel.
inline bool near(std::array<int, 3> got, std::array<int, 3> want, int tol = 40) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > tol) return false;
  return true;
}

}  // namespace support
