#include "render/run.h"

#include "platform/process.h"

#include <charconv>
#include <cmath>

namespace render {

namespace {

constexpr std::size_t tail_lines = 6;

}  // namespace

fs::path part_path(const fs::path& dest) {
  fs::path p = dest;
  p.replace_extension(".part.mp4");
  return p;
}

std::optional<double> progress_value(std::string_view line) {
  constexpr std::string_view key = "out_time_us=";
  if (line.size() < key.size() || !line.starts_with(key)) return std::nullopt;
  std::string_view rest = line.substr(key.size());
  // Decimal with optional sign, fraction and exponent, or the words for infinity and NaN.
  if (rest.size() > 1 && rest[0] == '+' && rest[1] != '-' && rest[1] != '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (end != rest.data() + rest.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Out of range still reads as a number: overflow is infinity, underflow zero.
    bool neg = rest[0] == '-';
    bool tiny = rest.find_first_of("eE") != std::string_view::npos && rest[rest.find_first_of("eE") + 1] == '-';
    return tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
  }
  if (ec != std::errc{}) return std::nullopt;
  // from_chars also takes "nan(chars)"; only the bare words count.
  if (rest.find('(') != std::string_view::npos) return std::nullopt;
  return v;
}

std::string error_tail(const std::vector<std::string>& lines) {
  std::string out;
  std::size_t from = lines.size() > tail_lines ? lines.size() - tail_lines : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

std::expected<void, std::string> run(const fs::path& ffmpeg, std::vector<std::string> args, const fs::path& dest,
                                     Jobs& jobs, std::uint64_t id, const OnProgress& on_progress) {
  auto claim = jobs.claim(id);
  if (!claim) return std::unexpected(claim.error());
  return run(ffmpeg, std::move(args), dest, jobs, *claim, on_progress);
}

std::expected<void, std::string> run(const fs::path& ffmpeg, std::vector<std::string> args, const fs::path& dest,
                                     Jobs& jobs, const Jobs::Claim& claim, const OnProgress& on_progress) {
  const fs::path part = part_path(dest);
  args.push_back(part.string());
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    std::error_code ec;
    fs::remove(part, ec);
    return std::unexpected(std::move(text));
  };

  auto started = jobs.start(
      claim,
      [&]() -> std::expected<std::unique_ptr<proc::Child>, std::string> {
        auto spawned = proc::Child::spawn(ffmpeg, args);
        if (!spawned) return std::unexpected("无法启动 FFmpeg：" + spawned.error());
        return spawned;
      },
      part);
  // Nothing was started (cancelled before, id in use, start failure): no part file of ours.
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<proc::Child> child = std::move(*started);
  proc::Fd out = child->take_stdout();
  proc::Fd err = child->take_stderr();

  auto drain = proc::LineDrain::start(std::move(err), tail_lines);
  if (!drain) {
    child->kill();
    (void)child->wait();
    jobs.detach(claim);
    return fail("无法读取 FFmpeg 的输出：" + drain.error());
  }

  proc::read_lines(out, [&](std::string_view line) {
    if (auto v = progress_value(line)) on_progress(*v);
  });
  out.close();

  // Waiting happens while the job is still registered, so a cancel can still stop a child that
  // closed its output but lingers; the kill is safe up to the reap.
  auto exit = child->wait();
  // After the reap no cancel answers true any more; one that did before has the last word, even
  // when its signal came too late to stop a child that was already leaving with status 0.
  const bool cancelled = jobs.cancelled(claim);
  jobs.detach(claim);
  std::string tail = error_tail((*drain)->join());

  if (exit && exit->success() && cancelled) return fail("导出已取消");
  if (!exit || !exit->success()) {
    if (tail.empty()) return fail("导出已取消");
    return fail("FFmpeg 导出失败：\n" + tail);
  }
  std::error_code ec;
  fs::rename(part, dest, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace render
