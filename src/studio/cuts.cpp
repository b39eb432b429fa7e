#include "studio/cuts.h"

#include "platform/numbers.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <span>

namespace studio {

namespace {

std::optional<double> parse_float(std::string_view t) {
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('+') || t.starts_with('-')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// Lines of the output: FFmpeg ends its status line with "\r" and the next message follows it
// without a "\n", so both end a line here.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// "[name @ 0x...] message": the message when the line was logged by the filter `name`, whose
// instance name may carry a number ("Parsed_showinfo_3"); else none.
std::optional<std::string_view> from_filter(std::string_view line, std::string_view name) {
  if (!line.starts_with('[')) return std::nullopt;
  line.remove_prefix(1);
  if (!line.starts_with(name)) return std::nullopt;
  line.remove_prefix(name.size());
  while (!line.empty() && line.front() >= '0' && line.front() <= '9') line.remove_prefix(1);
  if (!line.starts_with(" @ 0x")) return std::nullopt;
  line.remove_prefix(5);
  while (!line.empty() && std::isxdigit(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  if (!line.starts_with("] ")) return std::nullopt;
  return line.substr(2);
}

}  // namespace

std::optional<double> key_value(std::string_view line, std::string_view key) {
  std::size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::vector<char32_t> rest = utf8::decode(line.substr(at + key.size()));
  auto first = std::find_if_not(rest.begin(), rest.end(), utf8::is_space);
  auto last = std::find_if(first, rest.end(), utf8::is_space);
  return parse_float(utf8::encode(std::vector<char32_t>(first, last)));
}

std::vector<std::string> cut_args(const std::string& input, double start, double d, bool silence) {
  std::vector<std::string> a{"-hide_banner", "-nostdin",       "-ss", num::shortest(start),
                             "-t",           num::shortest(d), "-i",  input};
  if (silence) {
    a.insert(a.end(), {"-vn", "-af", "asetpts=PTS-STARTPTS,silencedetect=noise=-36dB:d=0.55"});
  } else {
    a.insert(a.end(), {"-an", "-vf", "setpts=PTS-STARTPTS,scale=320:-2,select=gt(scene\\,0.32),showinfo"});
  }
  // The output would repeat the input's metadata and chapter titles in its dump, after the
  // analysis has begun; leaving them out keeps the file's own texts before "Stream mapping:".
  a.insert(a.end(), {"-map_metadata", "-1", "-map_chapters", "-1", "-f", "null", "-"});
  return a;
}

std::expected<std::vector<Segment>, std::string> read_cuts(std::string_view diagnostics, double d, bool silence) {
  const std::string text = utf8::lossy(diagnostics);
  std::vector<std::string_view> all = lines(text);
  // The dump of the input comes first and prints the file's metadata raw: a key holding a line
  // break can start a line that looks like a filter's. The filters only speak after FFmpeg has
  // printed its stream mapping, so reading starts after the last such line.
  auto mapping = std::find(all.rbegin(), all.rend(), std::string_view("Stream mapping:"));
  const std::size_t first = mapping == all.rend() ? 0 : static_cast<std::size_t>(all.rend() - mapping);
  std::vector<Segment> out;
  double prev = 0;
  for (std::string_view line : std::span(all).subspan(first)) {
    if (!silence) {
      auto msg = from_filter(line, "Parsed_showinfo_");
      // showinfo prints one line per frame beginning with its number "n:"; its other lines
      // (configuration, side data) carry no frame time.
      if (!msg || !msg->starts_with("n:")) continue;
      auto t = key_value(*msg, "pts_time:");
      if (t && *t - prev >= 0.15 && d - *t >= 0.15) {
        out.emplace_back(prev, *t);
        prev = *t;
      }
    } else {
      auto msg = from_filter(line, "silencedetect");
      if (!msg) continue;
      double next = prev;
      if (auto s = key_value(*msg, "silence_start:")) {
        double e = std::min(*s + 0.08, d);
        if (e - prev > 0.1) out.emplace_back(prev, e);
        next = d;  // inside a silence until a line closes it
      }
      if (auto t = key_value(*msg, "silence_end:"))
        prev = std::max(*t - 0.08, 0.0);
      else
        prev = next;
    }
  }
  if (d - prev > 0.1) out.emplace_back(prev, d);
  if (out.empty()) return std::unexpected(std::string(kNothingKept));
  return out;
}

}  // namespace studio
