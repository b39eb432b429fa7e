// Keyword tests shared by the request parser's rules.
//
// Every rule asks whether a keyword occurs as a substring (exact bytes, no case folding, no word
// boundaries); UTF-8 is self-synchronising, so a byte search never matches inside a character.
// Word lists are kept in the order in which the rules try them: the first match decides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chat::words {

using List = std::initializer_list<std::string_view>;

inline bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The first word of `list` (in list order) that `text` contains.
template <class Words>
std::optional<std::string_view> first(std::string_view text, const Words& list) {
  for (std::string_view w : list)
    if (has(text, w)) return w;
  return std::nullopt;
}
inline std::optional<std::string_view> first(std::string_view text, List list) { return first<List>(text, list); }

template <class Words>
bool any(std::string_view text, const Words& list) {
  return first(text, list).has_value();
}
inline bool any(std::string_view text, List list) { return any<List>(text, list); }

inline constexpr auto louder = std::to_array<std::string_view>({"大一点", "大点", "响一点", "调大", "大声"});
inline constexpr auto quieter = std::to_array<std::string_view>({"小一点", "小点", "轻一点", "调小", "小声"});

// Byte length of the clause separator starting at `pos`, or 0.
std::size_t separator_at(std::string_view text, std::size_t pos);

// Position right after the last separator that ends at or before `end`, or 0.
std::size_t segment_start(std::string_view text, std::size_t end);

// The pieces between separators, in order, blank ones included (callers skip them).
std::vector<std::string_view> clauses(std::string_view text);

// True for a clause that is empty or only white space.
bool blank(std::string_view clause);

// Whether `text` holds `word` at a place that is not negated: right after 不, 没, 别 (but not
// 分别, "each") or a longer negation such as 不要, 不需, 没有, the word says the opposite of
// itself (没有声音 is no 有声, 不要静音 no 静音), so such an occurrence does not count.
bool has_plain(std::string_view text, std::string_view word);

// Whether `text` holds some word of `list` at a place that is not negated.
template <class Words>
bool any_plain(std::string_view text, const Words& list) {
  for (std::string_view w : list)
    if (has_plain(text, w)) return true;
  return false;
}
inline bool any_plain(std::string_view text, List list) { return any_plain<List>(text, list); }

// Verbs that remove, cut or silence something. Each is negated like a sound word (别删掉, 没静音),
// and 不要, itself a remove word, is the negation of such a verb right after it (不要删掉,
// 不要静音): a request that says what not to do asks for nothing.
inline constexpr auto action_verbs =
    std::to_array<std::string_view>({"删掉", "删除", "去掉", "剪掉", "删了", "移除", "去除", "拿掉", "清空", "裁掉",
                                     "切掉", "砍掉", "剪去", "关掉", "关闭", "静音"});

// Whether `text` holds `word` as a verb that acts: at a place that is not negated (`has_plain`)
// and, when the word is itself a negation (不要), not directly followed by an action verb.
bool acts(std::string_view text, std::string_view word);
// The same for the one occurrence of `word` at byte `at` of `text`.
bool acts_at(std::string_view text, std::size_t at, std::string_view word);

template <class Words>
bool any_acts(std::string_view text, const Words& list) {
  for (std::string_view w : list)
    if (acts(text, w)) return true;
  return false;
}
inline bool any_acts(std::string_view text, List list) { return any_acts<List>(text, list); }

// True when `text` holds action verbs (`action_verbs` or 不要) only where they are negated.
bool only_negated_actions(std::string_view text);

// A numbered phrase "第 {n} {unit}" that starts with the "第" at byte `at`: the number (Chinese
// or ASCII numerals, full-width digits too, white space around them) and the byte after the unit,
// the unit being the first of `units` that follows. None when no unit follows the number directly.
struct Numbered {
  std::uint64_t n = 0;
  std::size_t end = 0;
};
std::optional<Numbered> numbered(std::string_view text, std::size_t at, std::span<const std::string_view> units);

// The units of a numbered clip reference (第 2 段, 第三个镜头).
inline constexpr auto clip_units = std::to_array<std::string_view>({"个", "条", "段", "镜"});

// `text` with the caption/overlay content trim set removed from both ends.
std::string_view trim_content(std::string_view text);

// `text` with every occurrence of `word` removed.
std::string erase_all(std::string_view text, std::string_view word);

// The first run of digits (ASCII or full-width) that reads as an unsigned 32-bit number ("80%"
// gives 80).
std::optional<std::uint32_t> digit_number(std::string_view text);

// `items` joined with the full-width comma.
std::string join(const std::vector<std::string_view>& items);

}  // namespace chat::words
