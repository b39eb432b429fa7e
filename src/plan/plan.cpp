/*
 * Reads a per-segment length and a total out of the prompt, then cuts the clip lengths to fit
 * both. plan looks for the first after "每段" and for the second before it, so one figure is not
 * taken for both.
 */
#include "plan/plan.h"

#include "platform/numbers.h"

#include "platform/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

namespace plan {

namespace {

constexpr std::string_view kSecond = "秒";
constexpr std::string_view kEach = "每段";

}  // namespace

std::optional<double> seconds(std::string_view text) {
  auto at = text.find(kSecond);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view before = utf8::trim_end(text.substr(0, at));
  std::size_t i = before.size();
  // Steps back one figure at a time by its own byte size, as full-width figures take several
  // bytes; a size of 0 ends the walk.
  for (num::Figure f; (f = num::figure_before(before, i)).size;) i -= f.size;
  auto v = num::plain_decimal(num::ascii_figures(before.substr(i)));
  if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
  return v;
}

std::optional<double> total(std::string_view text) {
  auto at = text.find(kEach);
  // For "每段3秒" the text before the mark is empty, so there is no total, not a total of 3.
  return seconds(at == std::string_view::npos ? text : text.substr(0, at));
}

std::expected<std::vector<double>, std::string> plan(std::string_view prompt, const std::vector<double>& durations) {
  double per = std::numeric_limits<double>::infinity();
  if (auto at = prompt.find(kEach); at != std::string_view::npos) {
    if (auto p = seconds(prompt.substr(at + kEach.size()))) per = *p;
  }
  for (double d : durations)
    if (!std::isfinite(d) || d < 0) return std::unexpected(std::string("无效的视频时长"));

  std::vector<double> caps(durations.size());
  std::transform(durations.begin(), durations.end(), caps.begin(), [&](double d) { return std::min(d, per); });

  auto want = total(prompt);
  if (!want) return caps;
  double sum = 0;
  for (double c : caps) sum += c;
  // Clips are only ever shortened: a total they do not exceed changes nothing.
  if (!(sum > *want)) return caps;

  // Shortest first; equal caps keep their list order.
  std::vector<std::size_t> order(caps.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // IEEE total order: for these values the numeric order, with -0 before +0.
  auto before = [&](std::size_t a, std::size_t b) {
    double x = caps[a], y = caps[b];
    return x < y || (x == y && std::signbit(x) && !std::signbit(y));
  };
  std::stable_sort(order.begin(), order.end(), before);

  std::vector<double> out(caps.size());
  double rest = *want;
  std::size_t left = caps.size();
  for (std::size_t i : order) {
    // Caps 2, 10, 6 with total 12: the 2 is kept (its share would be 4), leaving 10 for two clips,
    // so 6 and 10 each get 5 and the result is 2, 5, 5. Going shortest first lets what a short
    // clip leaves unused raise the later shares.
    double share = std::min(caps[i], rest / static_cast<double>(left));
    out[i] = share;
    rest -= share;
    --left;
  }
  return out;
}

}  // namespace plan
