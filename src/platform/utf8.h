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
