// Clip references, whole numbers and seconds written in a request.
#include "chat/parse.h"
#include "chat/words.h"
#include "platform/numbers.h"

#include "platform/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace chat {

namespace {

// Chinese digits 零..九 by value; 两 is another 2.
constexpr char32_t cn_digits[] = {U'零', U'一', U'二', U'三', U'四', U'五', U'六', U'七', U'八', U'九'};

std::optional<std::uint64_t> cn_digit(char32_t c) {
  for (std::uint64_t i = 0; i < 10; ++i)
    if (c == cn_digits[i]) return i;
  if (c == U'两') return 2;
  return std::nullopt;
}

std::optional<std::uint64_t> ascii_number(std::string_view typed) {
  const std::string folded = num::ascii_figures(typed);
  std::string_view s = folded;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One digit, or tens and units around a 十 that stands first or second: up to 九十九.
std::optional<std::uint64_t> chinese_number(std::string_view s) {
  const auto cs = utf8::decode(s);
  auto at = std::find(cs.begin(), cs.end(), U'十');
  if (at == cs.end()) {
    if (cs.size() != 1) return std::nullopt;
    return cn_digit(cs[0]);
  }
  std::size_t i = static_cast<std::size_t>(at - cs.begin());
  if (i > 1 || cs.size() - i - 1 > 1) return std::nullopt;
  std::uint64_t tens = 10;
  if (i == 1) {
    auto d = cn_digit(cs[0]);
    if (!d) return std::nullopt;
    tens = *d * 10;
  }
  std::uint64_t units = 0;
  if (i + 1 < cs.size()) {
    auto d = cn_digit(cs[i + 1]);
    if (!d) return std::nullopt;
    units = *d;
  }
  return tens + units;
}

std::string bounds(std::uint64_t count, std::uint64_t n) {
  return "现在只有 " + std::to_string(count) + " 段，没有第 " + std::to_string(n) + " 段";
}

constexpr std::string_view di = "第";

// Byte length of the character at `pos` when it may stand inside a written number (ASCII or
// full-width digits, a sign, Chinese numerals, white space), else 0. A numbered phrase is found
// by walking these characters only, so each "第" costs the length of its own number and a text of
// many "第" is read once, not once per "第".
std::size_t number_char(std::string_view s, std::size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return (b >= '0' && b <= '9') || b == '+' || utf8::is_space(b) ? 1 : 0;
  if (num::Figure f = num::figure_at(s, pos); f.size && f.ascii != '.') return f.size;
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (pos + len > s.size()) return 0;
  const auto cs = utf8::decode(s.substr(pos, len));
  if (cs.size() != 1) return 0;
  return cn_digit(cs[0]) || cs[0] == U'十' || utf8::is_space(cs[0]) ? len : 0;
}

}  // namespace

namespace words {

std::optional<Numbered> numbered(std::string_view text, std::size_t at, std::span<const std::string_view> units) {
  const std::size_t after = at + di.size();
  std::size_t stop = after;
  while (stop < text.size())
    if (std::size_t n = number_char(text, stop))
      stop += n;
    else
      break;
  // Whatever else stands before the first unit is no part of a number, so the unit must come here.
  std::string_view rest = text.substr(stop);
  for (std::string_view u : units)
    if (rest.starts_with(u)) {
      auto n = number(text.substr(after, stop - after));
      if (!n) return std::nullopt;
      return Numbered{*n, stop + u.size()};
    }
  return std::nullopt;
}

}  // namespace words

std::optional<std::uint64_t> number(std::string_view text) {
  std::string_view s = utf8::trim(text);
  if (auto v = ascii_number(s)) return v;
  return chinese_number(s);
}

std::optional<double> seconds(std::string_view text) {
  auto at = text.find("秒");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view before = utf8::trim_end(text.substr(0, at));
  std::size_t i = before.size();
  for (bool more = true; more && i > 0;) {
    more = false;
    if (num::Figure f = num::figure_before(before, i); f.size) {
      i -= f.size;
      more = true;
      continue;
    }
    std::string_view head = before.substr(0, i);
    for (auto w : {"零", "一", "二", "两", "三", "四", "五", "六", "七", "八", "九", "十"}) {
      if (head.ends_with(std::string_view(w))) {
        i -= std::string_view(w).size();
        more = true;
        break;
      }
    }
  }
  std::string_view run = before.substr(i);
  if (run.empty()) return std::nullopt;
  if (auto v = num::plain_decimal(num::ascii_figures(run))) return v;
  if (auto n = number(run)) return static_cast<double>(*n);
  return std::nullopt;
}

std::expected<Refs, std::string> refs(std::string_view text, std::uint64_t count) {
  std::vector<std::pair<std::size_t, Ref>> found;
  for (std::size_t at = text.find(di); at != std::string_view::npos; at = text.find(di, at + di.size())) {
    auto phrase = words::numbered(text, at, words::clip_units);
    if (!phrase) continue;
    if (phrase->n == 0 || phrase->n > count) return std::unexpected(bounds(count, phrase->n));
    found.emplace_back(at, phrase->n - 1);
  }
  auto every = [&](std::initializer_list<std::string_view> list, Ref ref) {
    for (auto w : list)
      for (std::size_t at = text.find(w); at != std::string_view::npos; at = text.find(w, at + w.size()))
        found.emplace_back(at, ref);
  };
  every({"最后一段", "最后那段", "最后一个镜头"}, count ? count - 1 : 0);
  every({"这段", "这一段", "这个镜头", "当前", "选中"}, std::nullopt);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Refs out;
  for (auto& [pos, ref] : found) out.push_back(ref);
  return out;
}

}  // namespace chat
