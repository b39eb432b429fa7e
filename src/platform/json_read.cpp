/*
 * Turns JSON text into a tree with a recursive-descent reader that refuses to nest past a limit,
 * and offers two lighter scans that follow only strings and brackets. `parse` runs `Reader` over
 * the text once, and after a syntax error calls `within_depth` to choose between the two faults.
 * Inside `Reader` every method moves the shared cursor `p_` forward and returns false on failure,
 * which callers pass straight up while `stop_` keeps the reason. A failed reader and its
 * half-built tree are not used again.
 */
#include "platform/json_read.h"

#include "platform/utf8.h"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace json_read {

// Bracket kinds are not matched against each other, since only the count matters. With limit 2,
// "[[]]" peaks at 2 and passes, while "[[[" reaches 3 and fails at the third bracket.
bool within_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The byte after a backslash is consumed without being looked at, so an escaped quotation
      // mark does not end the string, while a quotation mark after an escaped backslash does.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not take the unsigned counter below zero, where it would
        // wrap to a huge depth.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

// Remembers the latest top-level key while scanning, so the key in hand when the limit is passed
// names the culprit. With limit 2, {"a":1,"b":[[1]]} reaches depth 3 at the second square bracket
// and yields b.
std::optional<std::string> deep_member(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  bool object = false;      // the top level is an object
  bool expect_key = false;  // at depth 1, the next string is a key
  std::size_t key_start = 0, key_end = 0, string_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"') {
        in_string = false;
        // Without `expect_key`, a string value at the top level would be taken for a key.
        if (depth == 1 && object && expect_key) {
          key_start = string_start;
          // The span keeps both quotation marks, so the library can decode it as a complete string
          // literal, escapes included.
          key_end = i + 1;
          expect_key = false;
        }
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        string_start = i;
        break;
      case '[':
      case '{':
        if (depth == 0 && c == '{') object = expect_key = true;
        if (++depth > limit) {
          // A recorded key always ends past position 0, so zero means no key was seen, as when the
          // limit is 0 and the first brace already passes it.
          if (!object || key_end == 0) return std::nullopt;
          // With exceptions turned off, a malformed key gives a discarded value, which fails the
          // `is_string` test.
          auto key = nlohmann::json::parse(text.substr(key_start, key_end - key_start), nullptr, false);
          if (!key.is_string()) return std::nullopt;
          return key.get<std::string>();
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth == 1 && object) expect_key = true;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

namespace {

using json = nlohmann::json;

// One strict JSON value straight into a tree, in one pass, refusing to open a container past the
// limit. It accepts exactly what the JSON library's own parser accepts (a leading byte-order mark
// included) and builds the same tree: integers as unsigned when written without a sign, signed
// otherwise, floats when they have a fraction or exponent or do not fit, later duplicate keys
// replacing earlier ones.
class Reader {
 public:
  enum class Stop { syntax, deep };

  Reader(std::string_view text, std::size_t limit) : p_(text.data()), end_(text.data() + text.size()), limit_(limit) {
    if (text.starts_with("\xEF\xBB\xBF")) p_ += 3;
  }

  bool document(json& out) {
    blank();
    if (!value(out)) return false;
    blank();
    // Only blanks may follow the value, so "1 2" is a syntax error.
    return p_ == end_ || fail();
  }
  Stop stop() const { return stop_; }

 private:
  const char* p_;
  const char* end_;
  std::size_t limit_;
  std::size_t depth_ = 0;
  Stop stop_ = Stop::syntax;

  // Returns false so that a caller can record the reason and leave in one statement.
  bool fail(Stop why = Stop::syntax) {
    stop_ = why;
    return false;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  void blank() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return fail();
    p_ += w.size();
    return true;
  }

  // Chooses by the first byte and expects `out` to be a fresh null value.
  bool value(json& out) {
    if (p_ == end_) return fail();
    switch (*p_) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        if (!word("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!word("false")) return false;
        out = false;
        return true;
      // Nothing is assigned for null, which is right only because each caller passes a newly made
      // value.
      case 'n': return word("null");
      default:
        if (*p_ == '-' || digit(*p_)) return number(out);
        return fail();
    }
  }

  bool object(json& out) {
    // This check also bounds the recursion through `value`, `object` and `array`. With limit 512
    // the 513th open container is refused. The depth is lowered only on success, since a failure
    // ends the whole parse.
    if (++depth_ > limit_) return fail(Stop::deep);
    ++p_;
    out = json::object();
    auto& members = *out.get_ptr<json::object_t*>();
    blank();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') return fail();
      std::string key;
      if (!string(key)) return false;
      blank();
      if (p_ == end_ || *p_ != ':') return fail();
      ++p_;
      blank();
      // A repeated key is reset to null before its new value is read, so {"a":1,"a":null} ends
      // with null rather than 1. The reference stays valid during the nested call because that
      // call fills only this slot.
      json& slot = members.insert_or_assign(std::move(key), json()).first->second;
      if (!value(slot)) return false;
      blank();
      if (p_ == end_) return fail();
      if (*p_ == ',') {
        ++p_;
        // The loop now demands another key, which is how a trailing comma such as {"a":1,} gets
        // refused.
        blank();
        continue;
      }
      if (*p_ != '}') return fail();
      ++p_;
      --depth_;
      return true;
    }
  }

  bool array(json& out) {
    if (++depth_ > limit_) return fail(Stop::deep);
    ++p_;
    out = json::array();
    auto& items = *out.get_ptr<json::array_t*>();
    blank();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      // The reference from `emplace_back` holds during the nested call, because `items` grows
      // again only on the next round.
      if (!value(items.emplace_back())) return false;
      blank();
      if (p_ == end_) return fail();
      if (*p_ == ',') {
        ++p_;
        blank();
        continue;
      }
      if (*p_ != ']') return fail();
      ++p_;
      --depth_;
      return true;
    }
  }

  // Reads four hex digits of either case, so "20AC" gives 0x20AC. It leaves `stop_` alone; the
  // caller reports the failure.
  bool hex4(unsigned& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
      v = v << 4 | d;
    }
    return true;
  }

  // Writes a code point as UTF-8 in one to four bytes: 0x20AC takes the three-byte branch and
  // becomes E2 82 AC. Surrogates must not get here, and `string` refuses or combines them first.
  static void put(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Decodes the string literal at p_ (its opening quotation mark) into `out`.
  bool string(std::string& out) {
    ++p_;
    // Marks the start of bytes accepted but not yet copied. They are appended in one go when an
    // escape or the closing quotation mark is met.
    const char* run = p_;
    for (;;) {
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++p_;
      }
      if (p_ == end_) return fail();
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      // Raw control characters are not allowed in a JSON string and must be written as escapes.
      if (c < 0x20) return fail();
      if (c >= 0x80) {
        const std::size_t n = utf8::sequence(p_, end_);
        if (n == 0) return fail();
        p_ += n;
        // The sequence stays in the current run, so multi-byte text costs no extra append.
        continue;
      }
      out.append(run, p_);
      if (++p_ == end_) return fail();
      switch (*p_++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return fail();
          // A low surrogate is valid only as the second half of a pair, which is read below.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail();
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail();
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put(out, cp);
          break;
        }
        default: return fail();
      }
      run = p_;
    }
  }

  bool number(json& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return fail();
    // A leading zero stands alone. For "01" the number ends after the 0, and the leftover 1 is
    // refused by whoever reads on.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    const char* int_end = p_;
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return fail();
      while (p_ != end_ && digit(*p_)) ++p_;
      whole = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return fail();
      while (p_ != end_ && digit(*p_)) ++p_;
      whole = false;
    }
    if (whole) {
      std::uint64_t v = 0;
      bool fits = true;
      for (const char* d = negative ? start + 1 : start; d != int_end && fits; ++d) {
        const auto n = static_cast<std::uint64_t>(*d - '0');
        // Tests before multiplying, so `v` never wraps. At v = 1844674407370955161 a next digit of
        // 5 gives exactly the 64-bit maximum and fits, while 6 does not.
        if (v > (std::numeric_limits<std::uint64_t>::max() - n) / 10)
          fits = false;
        else
          v = v * 10 + n;
      }
      constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
      if (fits && !negative) {
        out = v;
        return true;
      }
      if (fits && v <= most_negative) {
        // The magnitude 2^63 has no positive signed counterpart, so it cannot be cast and negated
        // and is mapped to the minimum directly. A larger negative magnitude falls through to the
        // float path.
        out = v == most_negative ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
        return true;
      }
      // Integers past 64 bits are read as floats, like the library does.
    }
    double d = 0;
    // Does not depend on the locale, so the decimal point is a dot whatever the process has set.
    auto [end, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      // Out of range: overflow is refused below; underflow reads as the C library's strtod
      // reads it (zero or the nearest subnormal), which is what the library keeps.
      static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
      // `strtod_l` needs a terminating NUL, which a slice of the source text does not have.
      const std::string copy(start, p_);
      d = ::strtod_l(copy.c_str(), nullptr, c_locale);
    } else if (ec != std::errc{} || end != p_) {
      return fail();
    }
    // 1e400 became infinity above and is refused here, while 1e-400 became zero and is kept.
    if (!std::isfinite(d)) return fail();
    out = d;
    return true;
  }
};

}  // namespace

// With limit 2, "[,[[" stops the reader at the comma as a syntax error, yet the rescan counts
// three open brackets and the answer is `too_deep`.
std::expected<nlohmann::json, Fault> parse(std::string_view text, std::size_t limit) {
  Reader reader(text, limit);
  nlohmann::json tree;
  if (reader.document(tree)) return tree;
  if (reader.stop() == Reader::Stop::deep) return std::unexpected(Fault::too_deep);
  // A syntax error may come before the nesting limit is reached in the text; the depth of the
  // whole text decides, as it always has, whether the answer is "too deep" or "invalid".
  return std::unexpected(within_depth(text, limit) ? Fault::invalid : Fault::too_deep);
}

}  // namespace json_read
