// Length and trim clauses: cut seconds off a clip's start or end, or set a clip's length.
#include "chat/parse.h"
#include "chat/words.h"

#include "platform/numbers.h"

namespace chat {

namespace {

// The clause without the words that name a clip, so that 最后一段 does not read as "the end"
// and 第 2 段 leaves no digits for the seconds.
std::string working_copy(std::string_view clause) {
  std::string w(clause);
  for (auto word : {"最后一段", "最后那段", "最后一个镜头", "这一段", "这段", "这个镜头"})
    w = words::erase_all(w, word);
  // Every numbered reference from the first on, up to the first "第" that is none.
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = w.find("第", from)) != std::string::npos;) {
    auto phrase = words::numbered(w, at, words::clip_units);
    if (!phrase) break;
    out.append(w, from, at - from);
    from = phrase->end;
  }
  out.append(w, from);
  return out;
}

std::string label(const Ref& ref, std::string_view none) {
  if (!ref) return std::string(none);
  return "第 " + std::to_string(*ref + 1) + " 段";
}

}  // namespace

std::expected<std::optional<Op>, std::string> trim_op(std::string_view clause, const Refs& refs, std::uint64_t count) {
  const std::string w = working_copy(clause);
  const auto secs = seconds(w);
  // A clause that says only what not to cut (不要剪掉开头 2 秒) asks for none.
  const bool cut =
      (words::any(w, {"剪掉", "去掉", "删掉", "裁掉", "切掉", "砍掉", "剪去", "去除"}) || words::has(w, "不要")) &&
      !words::only_negated_actions(clause);
  const bool head =
      words::any(w, {"开头", "前面", "片头", "开始的"}) || (words::has(w, "前") && secs && !words::has(w, "最前"));
  const bool tail = words::any(w, {"结尾", "末尾", "最后", "后面", "片尾"}) || (words::has(w, "后") && secs);
  const std::optional<Ref> first = refs.empty() ? std::nullopt : std::optional<Ref>(refs.front());

  if (!cut) {
    if (words::any(w, {"剪短", "缩短", "剪到", "截到", "只留", "只保留", "改成", "改为", "变成", "调成", "拉长到",
                       "延长到"}) &&
        first && secs)
      return Op{Length{*first, *secs}};
    if (secs || !words::any(w, {"短一点", "短点", "长一点", "长点", "剪短", "缩短", "再短", "再长"}))
      return std::nullopt;
    // With no clip named, the example names the second clip, as the help text does.
    std::string name = !first ? std::string("第 2 段") : label(*first, "这段");
    return std::unexpected("要改成多长？例如「" + name + "剪短到 3 秒」，整条视频可以说「剪成 15 秒」");
  }
  if (!secs) {
    if (head || tail)
      return std::unexpected(std::string("要剪掉多少秒？例如「开头剪掉 2 秒」「第 2 段结尾剪掉 1 秒」"));
    return std::nullopt;
  }
  if (!(*secs > 0)) return std::unexpected(std::string("剪掉的时长要大于 0 秒"));
  if (head && !tail) return Op{Trim{first ? *first : Ref(0), *secs, 0}};
  if (tail && !head) return Op{Trim{first ? *first : Ref(count ? count - 1 : 0), 0, *secs}};
  std::string name = first ? label(*first, "这一段") : std::string("这一段");
  return std::unexpected("要剪掉" + name + "的开头还是结尾？例如「" + name + "开头剪掉 " + num::shortest(*secs) +
                         " 秒」");
}

}  // namespace chat
