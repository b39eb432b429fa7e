#include "wave/wave.h"

#include "platform/process.h"
#include "platform/utf8.h"
#include "render/tools.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

namespace wave {

namespace {

// A read shorter than this is followed by a short pause (see the read loop).
constexpr std::size_t kGather = 16384;

// FFmpeg's ways of saying there is no sound to decode under our arguments.
constexpr std::array<std::string_view, 3> kNoSound = {"does not contain any stream", "Output file is empty",
                                                      "matches no streams"};

// FFmpeg's messages quote the input's name; a file named like one of the texts above must not
// pass for a file without sound, so the name is cut out before looking.
std::string without(std::string text, std::string_view name) {
  if (name.empty()) return text;
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) text.erase(at, name.size());
  return text;
}

bool says_no_sound(std::string text, std::string_view input, std::string_view path) {
  text = without(without(std::move(text), input), path);
  return std::any_of(kNoSound.begin(), kNoSound.end(),
                     [&](std::string_view t) { return text.find(t) != std::string::npos; });
}

}  // namespace

std::expected<Wave, std::string> read(const fs::path& ffmpeg, std::string_view path, std::span<const fs::path> roots) {
  auto input = render::local_input(path, roots);
  if (!input) return std::unexpected("无法读取波形：" + input.error());

  const std::vector<std::string> args = {"-v", "error", "-nostdin", "-i", *input,  "-vn",     "-sn",       "-dn", "-ac",
                                         "1",  "-ar",   "8000",     "-f", "s16le", "-acodec", "pcm_s16le", "-"};
  auto child = proc::Child::spawn(ffmpeg, args);
  if (!child) return std::unexpected("无法启动 FFmpeg：" + child.error());
  proc::Fd out = (*child)->take_stdout();

  // FFmpeg's error output drains on its own thread while this one reads the samples, so neither
  // pipe can fill up and stall it. Only the last lines matter for the message.
  auto drain = proc::LineDrain::start((*child)->take_stderr(), 200);
  if (!drain) {
    (*child)->kill();
    (void)(*child)->wait();
    return std::unexpected("无法读取波形：" + drain.error());
  }

  Bucket peaks;
  std::vector<std::uint8_t> buf(1 << 16);
  int read_error = 0;
  while (true) {
    ssize_t got = ::read(out.get(), buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read_error = errno;
      break;
    }
    if (got == 0) break;
    peaks.feed(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(got)));
    // FFmpeg flushes every packet into a pipe: about 340 bytes per compressed audio frame at
    // 8 kHz, so reading each as it comes would wake both processes some 170,000 times for an hour
    // of sound. After a short read, let the samples gather for a moment. A full pipe is read again
    // at once, so a decoder faster than the pause is never held up for long.
    if (static_cast<std::size_t>(got) < kGather) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  out.close();
  if (read_error != 0) {
    // Nobody reads the samples any more; stop FFmpeg rather than wait for it to block.
    (*child)->kill();
    (void)(*child)->wait();
    (*drain)->join();
    return std::unexpected(proc::error_text(read_error));
  }

  auto exit = (*child)->wait();
  std::vector<std::string> lines = (*drain)->join();
  if (!exit) return std::unexpected(exit.error());
  if (!exit->success()) {
    std::string err;
    for (const auto& line : lines) {
      if (!err.empty()) err += '\n';
      err += line;
    }
    if (says_no_sound(err, *input, path)) return Wave{};
    return std::unexpected("无法读取波形：" + std::string(utf8::trim(err)));
  }
  return reduce(peaks.finish());
}

}  // namespace wave
