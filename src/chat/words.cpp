// Keyword tests, separators and the small number readers shared by the parser's rules.
#include "chat/words.h"

#include "platform/numbers.h"
#include "platform/utf8.h"

#include <algorithm>

#include <array>
#include <charconv>

namespace chat::words {

namespace {

// The ASCII full stop is absent, so a figure such as 1.5 秒 stays within one clause. No entry is a
// prefix of another, so their order does not affect a match.
constexpr std::array<std::string_view, 10> separators = {"，", ",", "。", "；", ";", "！", "!", "？", "?", "\n"};

// Trimmed from both ends of a caption or overlay text. The ASCII full stop, tab, carriage return
// and the ideographic space are deliberately not in it.
constexpr std::array<std::string_view, 21> content_trim = {
    " ", "\n", "!", "\"", "'", ",", ":", ";", "?", "！", "，", "：", "；", "？", "‘", "’", "“", "”", "。", "「", "」"};

// Negations that turn the sound word right after them into its opposite.
constexpr std::array<std::string_view, 13> negations = {"不",   "没",   "别",   "不要", "不用", "不想", "不需",
                                                        "不能", "不会", "不再", "不必", "没有", "无需"};

// Only a negation that touches the end of `before` counts: in 不要把静音 the text before 静音 ends in 把,
// so 静音 stands as not negated.
bool negated(std::string_view before) {
  // 分别 itself ends in 别, so this test must precede the loop.
  if (before.ends_with("分别")) return false;
  for (auto n : negations)
    if (before.ends_with(n)) return true;
  return false;
}

}  // namespace

bool acts_at(std::string_view text, std::size_t at, std::string_view word) {
  if (negated(text.substr(0, at))) return false;
  // Other words are settled by what stands before them. 不要 also needs the look ahead: it acts in
  // 不要第 2 段 but not in 不要删掉第 2 段.
  if (std::find(negations.begin(), negations.end(), word) == negations.end()) return true;
  std::string_view after = text.substr(at + word.size());
  return std::none_of(action_verbs.begin(), action_verbs.end(),
                      [&](std::string_view v) { return after.starts_with(v); });
}

bool acts(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
    if (acts_at(text, at, word)) return true;
  return false;
}

bool only_negated_actions(std::string_view text) {
  // Without `named`, a clause with no such verb, like 竖屏 15 秒, would pass as only negated and
  // clause_rules would drop it.
  const bool named = any(text, action_verbs) || has(text, "不要");
  return named && !any_acts(text, action_verbs) && !acts(text, "不要");
}

bool has_plain(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
    if (!negated(text.substr(0, at))) return true;
  return false;
}

// `pos` may equal the text's size, which gives 0; beyond that substr throws.
std::size_t separator_at(std::string_view text, std::size_t pos) {
  std::string_view rest = text.substr(pos);
  for (auto s : separators)
    if (rest.starts_with(s)) return s.size();
  return 0;
}

std::size_t segment_start(std::string_view text, std::size_t end) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < end;) {
    std::size_t n = separator_at(text, i);
    // A separator that straddles `end` does not count. For "a，b" the comma fills bytes 1 to 3, so
    // `end` 5 gives 4 while `end` 3 gives 0.
    if (n && i + n <= end) {
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  return start;
}

// The pieces are views into `text`, which must outlive them. Empty text still gives one empty
// piece.
std::vector<std::string_view> clauses(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = separator_at(text, i)) {
      out.push_back(text.substr(from, i - from));
      i += n;
      from = i;
    } else {
      ++i;
    }
  }
  out.push_back(text.substr(from));
  return out;
}

bool blank(std::string_view clause) { return utf8::trim(clause).empty(); }

std::string_view trim_content(std::string_view text) {
  // Removing one mark can expose another that stands earlier in the set, as the space in "！ a", so
  // passes repeat until one removes nothing.
  for (bool again = true; again && !text.empty();) {
    again = false;
    for (auto c : content_trim) {
      if (text.starts_with(c)) {
        text.remove_prefix(c.size());
        again = true;
      }
      if (text.ends_with(c)) {
        text.remove_suffix(c.size());
        again = true;
      }
    }
  }
  return text;
}

// `word` must not be empty, because the search advances by its size.
std::string erase_all(std::string_view text, std::string_view word) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(word, from)) != std::string_view::npos; from = at + word.size())
    out.append(text.substr(from, at - from));
  out.append(text.substr(from));
  return out;
}

std::optional<std::uint32_t> digit_number(std::string_view text) {
  auto digit = [&](std::size_t at) {
    num::Figure f = num::figure_at(text, at);
    // A point ends a run, so "1.5" reads as 1.
    return f.ascii == '.' ? num::Figure{} : f;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (!digit(i).size) {
      ++i;
      continue;
    }
    std::string run;
    for (num::Figure f; (f = digit(i)).size; i += f.size) run += f.ascii;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), v);
    // A run too large for 32 bits is skipped and the search goes on behind it: "99999999999 80"
    // gives 80.
    if (ec == std::errc{} && end == run.data() + run.size()) return v;
  }
  return std::nullopt;
}

std::string join(const std::vector<std::string_view>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma is itself a separator, so clauses() can split the joined text again.
    if (i) out += "，";
    out += items[i];
  }
  return out;
}

}  // namespace chat::words
