// The one small UTF-8 helper: character counts, cuts, white-space trims and lossy decoding.
// Text is matched elsewhere on bytes (UTF-8 is self-synchronising); only what needs whole
// characters comes here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace utf8 {

// True when `s` is well-formed UTF-8.
bool valid(std::string_view s);

// Length of the well-formed multi-byte sequence that starts at `p` (whose first byte is 0x80 or
// above), or 0 when it is ill-formed or cut off by `end`. The same rule as `valid`, for loops
// that check text while they copy or escape it.
inline std::size_t sequence(const char* p, const char* end) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(p[k]); };
  const unsigned char c = at(0);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len) return 0;
  if (at(1) < lo || at(1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (at(k) < 0x80 || at(k) > 0xBF) return 0;
  return len;
}

// `s` with every ill-formed sequence replaced by U+FFFD, so it can go into JSON and messages.
std::string lossy(std::string_view s);

// Code points of `s` (ill-formed bytes become U+FFFD).
std::vector<char32_t> decode(std::string_view s);
std::string encode(char32_t c);
std::string encode(const std::vector<char32_t>& cs);

// Number of characters (code points) in `s`.
std::size_t count(std::string_view s);

// The first `n` characters of `s`.
std::string_view take(std::string_view s, std::size_t n);

// Unicode White_Space (ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
bool is_space(char32_t c);

// `s` without leading/trailing Unicode white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

}  // namespace utf8
