/*
 * Converts numbers to text and typed figures back to numbers. The JSON float functions share one
 * path: to_chars supplies the shortest digits in scientific form, then a layout step places the
 * point or the exponent within limits that the caller passes. The functions for typed figures work
 * on UTF-8 bytes and pass on a character with its byte length, so full-width and ASCII forms are
 * handled alike. The millisecond conversions round first and test the range before the cast. No
 * state is kept between calls.
 */
#include "platform/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace num {

namespace {

std::string non_finite(double v) { return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf"); }

}  // namespace

std::string shortest(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  // Catches -0 as well, since -0.0 == 0; to_chars would write "-0".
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
  // The sign goes only when no digit other than 0 is left: -0.0004 with 3 decimals gives "-0.000"
  // and becomes "0.000", while "-0.001" keeps its sign.
  if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

namespace {

// Lays out the shortest digits of to_chars' scientific form ("-d.ddde±XX") into `buf` (64 bytes):
// plain while the decimal point falls within (low, high] places of the first digit, else
// "d.ddde-X". Answers the length written.
std::size_t layout(char* buf, std::string_view sci, int low, int high) {
  char* o = buf;
  if (!sci.empty() && sci.front() == '-') {
    *o++ = '-';
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  char digits[32];
  int length = 0;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits[length++] = c;
  std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars does not accept a leading '+', so the exponent of "1e+16" would otherwise be left
  // at 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int kk = exp10 + 1;   // 10^(kk-1) <= |v| < 10^kk
  const int k = kk - length;  // |v| = digits * 10^k
  auto put = [&o](const char* from, int n) {
    std::memcpy(o, from, static_cast<std::size_t>(n));
    o += n;
  };
  // Whole numbers: 1200 arrives as "1.2e+03", so the digits are "12", kk = 4 and k = 2, which
  // gives "12", "00" and ".0". Zero arrives as "0e+00" and ends here as "0.0".
  if (k >= 0 && kk <= high) {
    put(digits, length);
    std::memset(o, '0', static_cast<std::size_t>(k));
    o += k;
    put(".0", 2);
  } else if (kk > 0 && kk <= high) {
    // The point falls inside the digits: 12.5 has digits "125" and kk = 2, so "12", "." and "5".
    put(digits, kk);
    *o++ = '.';
    put(digits + kk, length - kk);
  } else if (kk > low && kk <= 0) {
    // 0.001298 has digits "1298" and kk = -2, so two zeros go between "0." and the digits.
    put("0.", 2);
    std::memset(o, '0', static_cast<std::size_t>(-kk));
    o += -kk;
    put(digits, length);
  } else {
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      put(digits + 1, length - 1);
    }
    *o++ = 'e';
    // Written afresh instead of copied from the input, which drops the '+' and the zero padding:
    // "1.5e-07" becomes "1.5e-7".
    o = std::to_chars(o, buf + 64, kk - 1).ptr;
  }
  return static_cast<std::size_t>(o - buf);
}

// The JSON float text of `v` into `buf` (64 bytes); its length.
template <class F>
std::size_t json_float_into(char* buf, F v, int low, int high) {
  if (!std::isfinite(v)) {
    // No terminating zero is written; callers must use the returned length.
    std::memcpy(buf, "null", 4);
    return 4;
  }
  char sci[64];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  return layout(buf, std::string_view(sci, static_cast<std::size_t>(end - sci)), low, high);
}

}  // namespace

std::string json_float(double v) {
  char buf[64];
  // 1e-5 has kk = -4, above the low limit of -5, and stays plain; 1e16 has kk = 17, above 16, and
  // gets an exponent.
  return std::string(buf, json_float_into(buf, v, -5, 16));
}

void append_json_float(std::string& out, double v) {
  char buf[64];
  out.append(buf, json_float_into(buf, v, -5, 16));
}

std::string json_float32(float v) {
  char buf[64];
  // `v` must reach to_chars as a float: widened to double, 0.1f would come out as
  // 0.10000000149011612.
  return std::string(buf, json_float_into(buf, v, -6, 13));
}

std::optional<double> plain_decimal(std::string_view run) {
  if (run.empty() || run == "." || std::count(run.begin(), run.end(), '.') > 1) return std::nullopt;
  for (char c : run)
    if ((c < '0' || c > '9') && c != '.') return std::nullopt;
  // from_chars wants a digit before the point and none missing after it.
  std::string text(run);
  if (text.front() == '.') text.insert(text.begin(), '0');
  // The checks above refused a lone ".", so a digit remains after the point is dropped.
  if (text.back() == '.') text.pop_back();
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  // A run of digits too large for a double is refused here as out of range, not turned into
  // infinity.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

namespace {

// U+FF10..U+FF19 are EF BC 90..99 in UTF-8, U+FF0E is EF BC 8E.
char full_width(unsigned char a, unsigned char b, unsigned char c) {
  if (a != 0xEF || b != 0xBC) return 0;
  if (c >= 0x90 && c <= 0x99) return static_cast<char>('0' + (c - 0x90));
  if (c == 0x8E) return '.';
  return 0;
}

}  // namespace

Figure figure_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {};
  const char c = s[pos];
  if ((c >= '0' && c <= '9') || c == '.') return {c, 1};
  // A full-width character takes three bytes, so with fewer left there can be none, and the reads
  // below stay inside `s`.
  if (pos + 3 > s.size()) return {};
  if (char a = full_width(static_cast<unsigned char>(s[pos]), static_cast<unsigned char>(s[pos + 1]),
                          static_cast<unsigned char>(s[pos + 2])))
    return {a, 3};
  return {};
}

Figure figure_before(std::string_view s, std::size_t end) {
  if (end == 0 || end > s.size()) return {};
  const char c = s[end - 1];
  if ((c >= '0' && c <= '9') || c == '.') return {c, 1};
  if (end < 3) return {};
  // The size must be 3, or an ASCII figure standing three bytes back would be taken for one that
  // ends at `end`: in "5é" with end = 3, figure_at(s, 0) finds the "5", which ends at byte 1.
  return figure_at(s, end - 3).size == 3 ? figure_at(s, end - 3) : Figure{};
}

std::string ascii_figures(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Figure f = figure_at(s, i);
    if (f.size == 3) {
      out += f.ascii;
      i += 3;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::int64_t millis(double seconds) {
  if (std::isnan(seconds)) return 0;
  double ms = std::round(seconds * 1000.0);  // std::round: halves away from zero
  // As a double this constant is 2^63, one past the int64 maximum, so >= is needed: casting 2^63
  // itself would be undefined.
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::uint64_t umillis(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  // Written as a negated test so that NaN, which fails every comparison, gives 0 too.
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();  // 2^64
  return static_cast<std::uint64_t>(ms);
}

}  // namespace num
