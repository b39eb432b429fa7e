// The request parser: stages in a fixed order, the first stage that answers ends the parse.
#include "chat/parse.h"
#include "chat/words.h"

#include "platform/utf8.h"

#include <algorithm>
#include <charconv>

#include "plan/plan.h"

namespace chat {

namespace {

using Result = std::expected<std::vector<Op>, std::string>;

std::vector<Op> one(Op op) { return {std::move(op)}; }

// Requests that are one command whatever else they say.
std::optional<Op> whole_request(std::string_view s) {
  if (words::any(s, {"重做", "取消撤销", "撤销错了", "恢复撤销", "反撤销"})) return Op{Redo{}};
  if (words::any(s, {"撤销", "撤回", "上一步", "退回"})) return Op{Undo{}};
  if (words::any(s, {"取消组合", "解除组合", "拆开组合", "解组", "不要组合"})) return Op{LayerGroup{false}};
  if (words::any(s, {"组合", "绑在一起", "绑定在一起", "一起移动", "编成一组"})) return Op{LayerGroup{true}};
  return std::nullopt;
}

// "加文字：…" — a text overlay whose text runs from the colon to the end of the request.
std::optional<std::expected<Op, std::string>> text_add(std::string_view s) {
  std::size_t colon = std::min(s.find("："), s.find(':'));
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view prefix = s.substr(0, colon);
  if (!words::any(prefix, {"文字", "标题", "花字"}) || !words::any(prefix, {"加", "添加", "放", "打上", "写"}) ||
      words::has(prefix, "字幕"))
    return std::nullopt;
  std::string_view content = s.substr(colon);
  for (bool again = true; again;) {
    again = false;
    for (std::string_view c : {"：", ":"})
      if (content.starts_with(c)) {
        content.remove_prefix(c.size());
        again = true;
      }
  }
  content = words::trim_content(content);
  if (content.empty())
    return std::expected<Op, std::string>(std::unexpect, "请告诉我文字内容，例如「在第 2 秒加文字：今日特价」");
  return std::expected<Op, std::string>(LayerText{seconds(prefix), std::string(content)});
}

std::optional<Result> detach(std::string_view s, std::uint64_t count) {
  if (!words::any(s, {"音画分离", "分离音频", "分离声音", "声音分离", "分离出声音", "分离原声", "声音单独", "拆出声音",
                      "声音拆出来", "把声音拆"}))
    return std::nullopt;
  if (words::any(s, {"画中画", "小窗"})) return one(LayerDetach{std::nullopt, true});
  auto found = refs(s, count);
  if (!found) return Result(std::unexpect, found.error());
  return one(LayerDetach{found->empty() ? Ref() : found->front(), false});
}

// `negated`: the clause speaks of sound only through negated sound words (不要静音, 不保留原声,
// 不需要声音). The sound rule still takes such a clause, as it would without the negation, but
// gives no operation: neither muting nor restoring is what it asks for, and the later rules must
// not read it either (不要静音 would otherwise remove the clip).
enum class Wish { none, mute, unmute, negated };

constexpr auto unmute_words = std::to_array<std::string_view>(
    {"取消静音", "恢复声音", "恢复原声", "打开声音", "保留声音", "保留原声", "要声音", "开声音"});

Wish sound_wish(std::string_view clause) {
  // A sound word right after a negation says the opposite: 不要声音 holds the unmute word 要声音
  // but asks for silence, which the pair rule below gives it.
  if (words::any_plain(clause, unmute_words)) return Wish::unmute;
  if (words::has_plain(clause, "静音")) return Wish::mute;
  constexpr auto off =
      std::to_array<std::string_view>({"去掉", "删掉", "删除", "不要", "关掉", "关闭", "去除", "拿掉"});
  const bool sound = words::any(clause, {"声音", "原声"});
  if (sound && words::any_acts(clause, off)) return Wish::mute;
  if (words::any(clause, unmute_words) || words::has(clause, "静音") || (sound && words::any(clause, off)))
    return Wish::negated;
  return Wish::none;
}

// The clause without its "第 N 首" picks (换成第 2 首), whose number is no volume.
std::string without_picks(std::string_view clause) {
  constexpr auto pick = std::to_array<std::string_view>({"首"});
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = clause.find("第"); at != std::string_view::npos; at = clause.find("第", at + 1)) {
    if (at < from) continue;
    if (auto phrase = words::numbered(clause, at, pick)) {
      out.append(clause.substr(from, at - from));
      from = phrase->end;
    }
  }
  out.append(clause.substr(from));
  return out;
}

// An operation of the clause rules, and whether its clip index is a place in the list (the first
// or last clip, chosen because the clause named none) rather than a clip the request named.
struct Entry {
  Op op;
  bool place = false;
};

struct Clauses {
  std::vector<Entry> ops;
  std::vector<Ref> removals;
  std::vector<std::string_view> leftover;
};

// One clause through the clause rules; a message ends the parse.
std::optional<std::string> clause_rules(std::string_view clause, std::uint64_t count, Clauses& out) {
  auto found = refs(clause, count);
  if (!found) return found.error();
  const Refs& r = *found;
  const Wish wish = sound_wish(clause);

  if (words::any(clause, {"音乐", "音量"})) {
    if (words::any_acts(clause, {"去掉", "删掉", "删除", "不要", "关掉", "移除"}))
      out.ops.push_back({MusicOff{}});
    else if (words::any(clause, words::louder))
      out.ops.push_back({VolumeBy{15}});
    else if (words::any(clause, words::quieter))
      out.ops.push_back({VolumeBy{-15}});
    else if (auto n = words::digit_number(without_picks(clause)))
      out.ops.push_back({VolumeTo{std::min<std::uint32_t>(*n, 100)}});
    else if (words::any(clause, {"加", "配", "换", "来点", "来一首", "选"}))
      out.ops.push_back({MusicPick{}});
    return std::nullopt;
  }
  if (wish == Wish::negated) return std::nullopt;
  if (wish != Wish::none) {
    const bool mute = wish == Wish::mute;
    if (r.empty()) out.ops.push_back({Sound{mute}});
    for (const auto& ref : r) out.ops.push_back({ClipSound{ref, mute}});
    return std::nullopt;
  }
  if (auto verb = words::first(clause, {"放到", "移到", "挪到", "调到", "放在", "换到"})) {
    std::size_t at = clause.find(*verb);
    std::string_view target = clause.substr(at), source = clause.substr(0, at);
    std::uint64_t to = 0;
    if (words::any(target, {"最前", "开头", "最开始", "第一个"})) {
      to = 0;
    } else if (words::any(target, {"最后", "结尾", "末尾"})) {
      to = count ? count - 1 : 0;
    } else {
      auto t = refs(target, count);
      if (!t) return t.error();
      if (t->empty() || !t->front()) return std::string("要放到第几段？例如「第 3 段放到第 1 段」");
      to = *t->front();
    }
    auto from = refs(source, count);
    if (!from) return from.error();
    out.ops.push_back({Move{from->empty() ? Ref() : from->front(), to}});
    return std::nullopt;
  }
  // Saying what not to remove or cut (不要删掉第 2 段, 别剪掉开头 2 秒) asks for nothing; such a
  // clause is no re-plan either.
  if (words::only_negated_actions(clause)) return std::nullopt;
  auto trim = trim_op(clause, r, count);
  if (!trim) return trim.error();
  if (*trim) {
    out.ops.push_back({std::move(**trim), r.empty()});
    return std::nullopt;
  }
  if (words::any_acts(clause, {"删掉", "删除", "去掉", "不要", "剪掉", "删了"})) {
    if (r.empty()) return std::string("要删掉哪一段？可以先点选镜头再说「删掉这段」，或者说「删掉第 2 段」");
    out.removals.insert(out.removals.end(), r.begin(), r.end());
    return std::nullopt;
  }
  if (r.empty()) out.leftover.push_back(clause);
  return std::nullopt;
}

// Clip references are written against the clip list as the request found it, while the editor
// reads each one after the operations in front of it. Follow the moves and removals through the
// list and renumber every named clip so that each operation still reaches the clip the request
// meant. A move or removal of the selected clip (whose position is unknown here) leaves the
// numbering as it is.
//
// The clip count comes from the page and may be far larger than any list held in memory, so the
// list itself is never built: a clip's place is carried through the earlier changes one by one.
void renumber(std::vector<Entry>& list, std::uint64_t count) {
  struct Change {
    bool move;         // else a removal
    std::uint64_t at;  // the clip moved or removed, as placed when the change runs
    std::uint64_t to;  // where a moved clip then stands
  };
  std::vector<Change> changes;
  std::uint64_t size = count;
  // Where the clip that stood at `original` stands after the changes so far; none once removed.
  auto now = [&](std::uint64_t original) -> Ref {
    std::uint64_t p = original;
    for (const auto& c : changes) {
      if (p == c.at) {
        if (!c.move) return std::nullopt;
        p = c.to;
        continue;
      }
      if (p > c.at) --p;
      if (c.move && p >= c.to) ++p;
    }
    return p;
  };
  auto place_of = [&](Ref& ref) {
    if (!ref || *ref >= count) return;
    if (auto p = now(*ref)) ref = p;
  };
  for (auto& e : list) {
    std::visit(
        [&](auto& alt) {
          using T = std::decay_t<decltype(alt)>;
          if constexpr (requires { alt.index; })
            if (!e.place) place_of(alt.index);
          if constexpr (std::is_same_v<T, Move>) {
            place_of(alt.from);
            if (alt.from && *alt.from < size)
              changes.push_back({true, *alt.from, std::min<std::uint64_t>(alt.to, size - 1)});
          }
          if constexpr (std::is_same_v<T, Remove>)
            if (alt.index && *alt.index < size) {
              changes.push_back({false, *alt.index, 0});
              --size;
            }
        },
        e.op.value);
  }
}

constexpr std::string_view not_understood =
    "我还没听懂。可以这样说：「竖屏 15 秒」「删掉第 2 段」「第 3 段放到最前」「第 1 段字幕：欢迎光临」「第 2 段静音」"
    "「音乐小一点」「在第 3 秒加个画中画」「配音大声一点」「撤销」「重做」";

}  // namespace

Result parse(std::string_view text, std::uint64_t count) {
  const std::string_view s = utf8::trim(text);
  if (auto help = answer(s)) return std::unexpected(*help);
  if (auto op = whole_request(s)) return one(std::move(*op));
  if (auto added = text_add(s)) {
    if (!*added) return std::unexpected(added->error());
    return one(std::move(**added));
  }
  if (auto detached = detach(s, count)) return std::move(*detached);

  std::vector<Op> caption_ops, layer_ops;
  auto caption_rest = captions(s, count, caption_ops);
  if (!caption_rest) return std::unexpected(caption_rest.error());
  auto layer_rest = layers(*caption_rest, layer_ops);
  if (!layer_rest) return std::unexpected(layer_rest.error());
  if (auto refusal = unsupported(*layer_rest)) return std::unexpected(*refusal);

  Clauses gathered;
  for (auto clause : words::clauses(*layer_rest)) {
    if (words::blank(clause)) continue;
    if (auto message = clause_rules(clause, count, gathered)) return std::unexpected(*message);
  }

  std::vector<Entry> list;
  const std::string leftover = words::join(gathered.leftover);
  if (plan::total(leftover) || (words::has(leftover, "每段") && words::has(leftover, "秒")))
    list.push_back({Retime{leftover}});
  if (words::any(*layer_rest, {"竖屏", "竖版", "竖着"}))
    list.push_back({Ratio{true}});
  else if (words::any(*layer_rest, {"横屏", "横版", "横着"}))
    list.push_back({Ratio{false}});
  for (auto& e : gathered.ops) list.push_back(std::move(e));
  for (auto& op : layer_ops) list.push_back({std::move(op)});
  for (auto& op : caption_ops) list.push_back({std::move(op)});

  auto& rm = gathered.removals;
  // Highest position first, so each removal leaves the positions of the ones after it alone; the
  // selected clip last.
  std::stable_sort(rm.begin(), rm.end(), [](const Ref& a, const Ref& b) {
    if (a && b) return *a > *b;
    return a.has_value() && !b.has_value();
  });
  rm.erase(std::unique(rm.begin(), rm.end()), rm.end());
  for (const auto& ref : rm) list.push_back({Remove{ref}});

  if (list.empty()) return std::unexpected(std::string(not_understood));
  renumber(list, count);
  std::vector<Op> out;
  out.reserve(list.size());
  for (auto& e : list) out.push_back(std::move(e.op));
  return out;
}

}  // namespace chat
