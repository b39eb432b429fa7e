#include "platform/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace num {

namespace {

std::string non_finite(double v) { return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf"); }

bool looks_whole(std::string_view s) { return s.find_first_of(".eEn") == std::string_view::npos; }

}  // namespace

std::string shortest(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  if (v == 0) return "0";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return non_finite(v);
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return "0";
  std::string s(buf, end);
  if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

namespace {

template <class F>
std::string json_number(F v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (looks_whole(s)) s += ".0";
  return s;
}

}  // namespace

std::string json_float(double v) { return json_number(v); }

std::string json_float32(float v) { return json_number(v); }

std::optional<double> plain_decimal(std::string_view run) {
  if (run.empty() || run == "." || std::count(run.begin(), run.end(), '.') > 1) return std::nullopt;
  for (char c : run)
    if ((c < '0' || c > '9') && c != '.') return std::nullopt;
  // from_chars wants a digit before the point and none missing after it.
  std::string text(run);
  if (text.front() == '.') text.insert(text.begin(), '0');
  if (text.back() == '.') text.pop_back();
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::int64_t millis(double seconds) {
  if (std::isnan(seconds)) return 0;
  double ms = std::round(seconds * 1000.0);  // std::round: halves away from zero
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::uint64_t umillis(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();  // 2^64
  return static_cast<std::uint64_t>(ms);
}

}  // namespace num
