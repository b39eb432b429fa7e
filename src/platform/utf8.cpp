/*
 * Reads text through one private decoder, next, which moves a byte index past each sequence;
 * encode goes the other way. Checking, decoding, counting, cutting and trimming all loop over
 * next, so they agree on where characters begin and end. take and the trims return views into the
 * caller's bytes, which must outlive them.
 */
#include "platform/utf8.h"

namespace utf8 {

namespace {

// Decodes one code point at `i`; on an ill-formed sequence answers U+FFFD and consumes the
// maximal invalid prefix (at least one byte), as the Unicode "best practice" recommends.
char32_t next(std::string_view s, std::size_t& i, bool* ok = nullptr) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (ok) *ok = true;
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  // Bounds for the byte after the lead; later bytes use the full range again. The narrowed cases
  // refuse overlong forms (E0 80 80), surrogates (ED A0 80) and values above U+10FFFF (F4 90 80
  // 80).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  // A stray continuation byte, C0, C1 or F5 to FF cannot start a sequence; consuming it keeps the
  // callers' loops moving.
  if (len == 0) {
    ++i;
    if (ok) *ok = false;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= s.size() || b(j) < lo || b(j) > hi) {
      // The offending byte is left unread because it may start a character: E4 B8 41 gives U+FFFD,
      // then 'A'.
      i = j;
      if (ok) *ok = false;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(j) & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  i = j;
  return cp;
}

}  // namespace

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    bool ok;
    next(s, i, &ok);
    if (!ok) return false;
  }
  return true;
}

std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80)
    out += static_cast<char>(c);
  else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+4E2D becomes E4 B8 AD: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string encode(const std::vector<char32_t>& cs) {
  std::string out;
  for (char32_t c : cs) out += encode(c);
  return out;
}

std::string lossy(std::string_view s) {
  if (valid(s)) return std::string(s);
  // Output can outgrow the input, as one bad byte FF becomes EF BF BD.
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    bool ok;
    char32_t c = next(s, i, &ok);
    if (ok)
      out.append(s.substr(start, i - start));
    else
      out += encode(c);
  }
  return out;
}

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i));
  return out;
}

std::size_t count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

std::string_view take(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next(s, i);
  return s.substr(0, i);
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Only a space moves i up to j, so the first kept character stays whole.
    std::size_t j = i;
    if (!is_space(next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward remembering where the last non-space character ended.
  std::size_t i = 0, keep = 0;
  while (i < s.size()) {
    char32_t c = next(s, i);
    // For "a b " keep ends at 3, so inner spaces survive; all-space text leaves 0, an empty view.
    if (!is_space(c)) keep = i;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

}  // namespace utf8
