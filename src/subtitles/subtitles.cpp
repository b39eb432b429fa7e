/*
 * Lays caption cues end to end on one clock and writes the spans that carry text as numbered SRT
 * blocks. `render` cleans each caption, rounds the clock before and after adding the cue's length,
 * and writes both ends through `stamp`. The clock moves even for skipped cues, so later captions
 * keep their place.
 */
#include "subtitles/subtitles.h"

#include "platform/numbers.h"
#include "platform/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace subtitles {

namespace {

// The running clock to whole milliseconds, halves away from zero. Huge lengths can push the
// clock past what an unsigned 64-bit count holds (or to infinity); the count saturates.
std::uint64_t to_ms(double seconds) { return num::umillis(seconds); }

void put(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = static_cast<int>(end - buf); n < width; ++n) out += '0';
  out.append(buf, end);
}

}  // namespace

std::string stamp(std::uint64_t ms) {
  std::string s;
  put(s, ms / 3600000, 2);
  s += ':';
  put(s, (ms / 60000) % 60, 2);
  s += ':';
  put(s, (ms / 1000) % 60, 2);
  s += ',';
  put(s, ms % 1000, 3);
  return s;
}

std::string clean(std::string_view text) {
  std::string out;
  while (true) {
    auto nl = text.find('\n');
    std::string_view line = utf8::trim(text.substr(0, nl));
    if (!line.empty()) {
      if (!out.empty()) out += "\r\n";
      out += line;
    }
    // The last line has no '\n', so `nl` is npos and `substr` took the whole rest. The loop must
    // end here: npos + 1 wraps to 0 and would remove nothing.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::expected<std::string, std::string> render(const std::vector<Cue>& cues) {
  std::string out;
  std::uint64_t number = 0;
  double clock = 0.0;
  for (const Cue& cue : cues) {
    if (!std::isfinite(cue.seconds) || cue.seconds < 0) return std::unexpected(std::string("片段时长无效"));
    std::string text = clean(cue.text);
    // Rounding the clock, not each length, keeps cues joined without drift: three cues of 1.0004 s
    // end at 1000, 2001 and 3001 ms.
    std::uint64_t start = to_ms(clock);
    clock += cue.seconds;
    std::uint64_t end = to_ms(clock);
    if (end == start || text.empty()) continue;
    ++number;
    char buf[24];
    auto [e, ec] = std::to_chars(buf, buf + sizeof buf, number);
    out.append(buf, e);
    out += "\r\n";
    out += stamp(start);
    out += " --> ";
    out += stamp(end);
    out += "\r\n";
    out += text;
    out += "\r\n\r\n";
  }
  if (number == 0) return std::unexpected(std::string("请先输入片段字幕"));
  return out;
}

}  // namespace subtitles
