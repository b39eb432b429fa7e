#include "platform/numbers.h"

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

std::string json_float(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (looks_whole(s)) s += ".0";
  return s;
}

std::string json_float32(float v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (looks_whole(s)) s += ".0";
  return s;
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
