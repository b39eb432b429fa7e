/*
 * Turns the model's raw answer into checked edit commands plus the reply text, or into one failure
 * text for the user. parse_reply cuts the JSON object out of the answer, then takes each command
 * in order: renumber lowers its 1-based numbers, chat::Op reads it, and one Checker shared by the
 * whole reply tests it and rewrites its clip number. The Checker replays moves, removals, splits
 * and cuts on a list of positions, so the commands must pass through it in reply order. The first
 * failure drops the whole reply; no partial list of commands comes back.
 */
#include "ai/reply.h"

#include "platform/json_read.h"
#include "platform/numbers.h"
#include "platform/utf8.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ai {

namespace {

using json = nlohmann::json;
using Fail = std::unexpected<std::string>;

// Compared with the raw array's size before any element is read, so malformed elements count too.
constexpr std::size_t max_ops = 40;

// Frames a failure about the commands for the user. The bad-format and no-video texts are returned
// without this frame.
std::string wrap(std::string_view failure) {
  return "AI 给的剪辑方案有问题：" + std::string(failure) + "。可以点「重试」或换个说法";
}

std::string nth(std::size_t n) { return std::to_string(n); }

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// NaN fails both comparisons, so it counts as out of range.
bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }

// The working state of one reply: which snapshot clip each current clip is, and the rules that
// read the snapshot.
class Checker {
 public:
  // Starts as the identity: three clips give 0, 1, 2. The context is held by reference and must
  // outlive the checker.
  explicit Checker(const Ctx& ctx) : ctx_(ctx), n_(ctx.clips.size()) {
    for (std::size_t i = 0; i < n_; ++i) list_.emplace_back(i);
  }

  // Checks one read operation and turns its positions into current ones.
  std::expected<void, std::string> check(chat::Op& op) {
    // Takes the operation by reference because visit writes into it: clip numbers become current
    // positions, and a generate command gets its prompt trimmed.
    return std::visit([&](auto& alt) { return visit(alt); }, op.value);
  }

  // Counts the generate commands accepted so far in this reply, across all calls of check.
  std::size_t generated = 0;

 private:
  std::size_t count() const { return list_.size(); }

  // The current position of clip i of the reply's numbering.
  std::expected<std::size_t, std::string> lookup(std::uint64_t i) const {
    const std::size_t c = count();
    // After a cut the snapshot numbering is gone, so a number is read directly as a current
    // position and only its range is tested.
    if (after_cut_) {
      if (i < c) return static_cast<std::size_t>(i);
      return Fail("现在只有 " + nth(c) + " 段，没有第 " + nth(i + 1) + " 段");
    }
    // Finds where a snapshot clip sits now. With clips 0, 1, 2 and clip 0 removed, the list is 1,
    // 2, so number 2 is found at position 1. Pieces made by a split hold no number and are passed
    // over.
    for (std::size_t p = 0; p < c; ++p)
      if (list_[p] && *list_[p] == i) return p;
    // A number the snapshot had but the list lacks was removed earlier in this reply, which
    // deserves another message than a number that never existed.
    if (i < n_) return Fail("第 " + nth(i + 1) + " 段已经在这次修改里删掉了");
    return Fail("现在只有 " + nth(n_) + " 段，没有第 " + nth(i + 1) + " 段");
  }

  // Rewrites the reference in place. A null one stays null and goes on meaning the selected clip.
  // On failure it is left as it was.
  std::expected<void, std::string> look_up(chat::Ref& ref) const {
    if (!ref) return {};
    auto p = lookup(*ref);
    if (!p) return Fail(p.error());
    ref = *p;
    return {};
  }

  // The snapshot clip an operation aims at, when the length rules apply to it.
  std::optional<std::size_t> aimed(const chat::Ref& index) const {
    // Snapshot lengths say nothing about the shots of a cut, so length rules are skipped after
    // one. The index must still hold the snapshot number, so callers use this before look_up
    // overwrites it.
    if (after_cut_) return std::nullopt;
    std::optional<std::uint64_t> i = index ? index : ctx_.selected;
    if (!i || *i >= n_) return std::nullopt;
    return static_cast<std::size_t>(*i);
  }
  // A clip whose end lies before its start counts as 0 seconds long.
  double length_of(std::size_t i) const { return std::max(ctx_.clips[i].end - ctx_.clips[i].start, 0.0); }

  // The place an edit of the list starts from: the looked-up position, else the selected clip
  // (kept inside the list), else the first.
  std::size_t place(const chat::Ref& looked_up) const {
    if (looked_up) return static_cast<std::size_t>(*looked_up);
    // With clip 2 selected and two clips left, the place is 1. The count test keeps count() - 1
    // from wrapping around on an empty list.
    if (ctx_.selected && count() > 0)
      return static_cast<std::size_t>(std::min<std::uint64_t>(*ctx_.selected, count() - 1));
    return 0;
  }

  // A time inside the aimed-at clip (-0 counts as 0).
  bool segment_ok(double t, std::optional<std::size_t> clip) const {
    if (!std::isfinite(t) || t < 0) return false;
    return !clip || t < length_of(*clip);
  }

  static bool ratio_ok(std::string_view r, bool video) {
    return one_of(r, {"16:9", "9:16", "1:1", "4:3", "3:4"}) || (video && r == "21:9");
  }

  // One branch for each operation with rules of its own; an operation without a branch passes
  // unchanged. Numbers in the operation are already zero-based here, so messages add 1 again.
  template <class T>
  std::expected<void, std::string> visit(T& op) {
    using namespace chat;
    if constexpr (std::is_same_v<T, Retime>) {
      if (utf8::trim(op.prompt).empty()) return Fail("retime 缺少要求");
    } else if constexpr (std::is_same_v<T, ClipSound> || std::is_same_v<T, LayerDetach> ||
                         std::is_same_v<T, RemoveSilence>) {
      return look_up(op.index);
    } else if constexpr (std::is_same_v<T, VolumeBy> || std::is_same_v<T, LayerVolumeBy>) {
      if (op.delta < -100 || op.delta > 100) return Fail("音量要在 0 到 100 之间");
    } else if constexpr (std::is_same_v<T, VolumeTo> || std::is_same_v<T, LayerVolumeTo>) {
      if (op.value > 100) return Fail("音量要在 0 到 100 之间");
    } else if constexpr (std::is_same_v<T, Caption>) {
      if (utf8::count(op.text) > 100) return Fail("字幕太长了，请控制在 100 字以内");
      return look_up(op.index);
    } else if constexpr (std::is_same_v<T, Move>) {
      if (auto r = look_up(op.from); !r) return r;
      const std::size_t c = count();
      // The target is a position in the current list, not a snapshot number, so it is compared
      // with the count and never looked up. An empty list fails here for any target, so list_[p]
      // below has an entry.
      if (op.to >= c) return Fail("现在只有 " + nth(c) + " 段，没法移到第 " + nth(op.to + 1) + " 位");
      std::size_t p = place(op.from);
      auto entry = list_[p];
      list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(p));
      // The list is one shorter after the erase, so a target of c - 1 appends. Moving position 2
      // to 0 turns 0, 1, 2 into 2, 0, 1.
      list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(op.to), entry);
    } else if constexpr (std::is_same_v<T, Remove>) {
      if (auto r = look_up(op.index); !r) return r;
      if (count() < 2) return Fail("至少要保留一段");
      list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(place(op.index)));
    } else if constexpr (std::is_same_v<T, LayerAdd>) {
      if (op.kind == Kind::text) return Fail("加文字请用 layerText");
      if (op.at && (!std::isfinite(*op.at) || *op.at < 0)) return Fail("叠加层时间不对");
    } else if constexpr (std::is_same_v<T, LayerBox>) {
      if (op.box > 4) return Fail("叠加层位置只能是 0 到 4");
    } else if constexpr (std::is_same_v<T, LayerAt>) {
      if (!std::isfinite(op.at) || op.at < 0) return Fail("叠加层时间不对");
    } else if constexpr (std::is_same_v<T, LayerShift>) {
      if (!std::isfinite(op.delta) || std::fabs(op.delta) > 3600) return Fail("叠加层时间不对");
    } else if constexpr (std::is_same_v<T, LayerText>) {
      if (utf8::trim(op.text).empty() || utf8::count(op.text) > 100) return Fail("文字内容不能为空，也不能超过 100 字");
      if (op.at && (!std::isfinite(*op.at) || *op.at < 0)) return Fail("叠加层时间不对");
    } else if constexpr (std::is_same_v<T, Trim>) {
      if (auto r = finite("时长", op.head); !r) return r;
      if (auto r = finite("时长", op.tail); !r) return r;
      if (op.head < 0 || op.tail < 0 || op.head + op.tail <= 0) return Fail("掐头去尾的秒数要大于 0");
      // Measured before look_up, while the index is a snapshot number. At least 0.2 seconds must
      // remain: a 3 second clip can lose 2.5 seconds but not 2.9.
      if (auto clip = aimed(op.index)) {
        double len = length_of(*clip);
        if (op.head + op.tail > len - 0.2) return Fail("这一段只有 " + num::fixed(len, 1) + " 秒，剪不掉这么多");
      }
      return look_up(op.index);
    } else if constexpr (std::is_same_v<T, Length>) {
      if (auto r = finite("时长", op.seconds); !r) return r;
      if (op.seconds < 0.2) return Fail("每段至少要 0.2 秒");
      return look_up(op.index);
    } else if constexpr (std::is_same_v<T, Split>) {
      if (auto r = finite("切开位置", op.at); !r) return r;
      // Taken before look_up changes the index, since the length belongs to the snapshot clip and
      // not to its present position.
      auto clip = aimed(op.index);
      if (auto r = look_up(op.index); !r) return r;
      if (op.at <= 0) return Fail("切开的位置要在这一段中间");
      if (clip && op.at >= length_of(*clip)) return Fail("切开的位置要在这一段中间");
      // The first half keeps the clip's number and the new second half gets none: splitting clip 0
      // turns 0, 1 into 0, none, 1, so later commands naming clip 1 still find it. The empty case
      // arises only without snapshot clips, and parse_reply then refuses the reply.
      if (list_.empty())
        list_.insert(list_.begin(), std::nullopt);
      else
        list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(place(op.index) + 1), std::nullopt);
    } else if constexpr (std::is_same_v<T, Cut>) {
      if (op.shots.empty() || op.shots.size() > 60) return Fail("cut 的镜头数要在 1 到 60 之间");
      for (std::size_t s = 0; s < op.shots.size(); ++s) {
        const auto& shot = op.shots[s];
        if (shot.source >= ctx_.materials.size())
          return Fail("第 " + nth(s + 1) + " 个镜头用的素材 " + nth(shot.source + 1) + " 不存在");
        if (auto r = finite("入点", shot.start); !r) return r;
        if (auto r = finite("出点", shot.end); !r) return r;
        const double duration = ctx_.materials[shot.source].duration;
        // The end may pass the source's duration by 0.05 seconds, which leaves room for rounded
        // durations: 5.04 passes for a 5 second source, 5.1 does not. The end is not clamped.
        if (shot.start < 0 || shot.end - shot.start < 0.2 || shot.end > duration + 0.05)
          return Fail("第 " + nth(s + 1) + " 个镜头的时间 " + num::fixed(shot.start, 2) + "\u2013" +
                      num::fixed(shot.end, 2) + " 秒不在素材 " + nth(shot.source + 1) + "（" + num::fixed(duration, 1) +
                      " 秒）范围内");
        if (shot.caption && utf8::count(*shot.caption) > 100) return Fail("字幕太长了");
      }
      // From here the list stands for the new shots, and lookup uses only its size.
      list_.clear();
      for (std::size_t i = 0; i < op.shots.size(); ++i) list_.emplace_back(i);
      after_cut_ = true;
    } else if constexpr (std::is_same_v<T, Generate>) {
      if (op.kind != Kind::video && op.kind != Kind::image) return Fail("只能生成图片或视频");
      std::string_view prompt = utf8::trim(op.prompt);
      if (prompt.empty() || utf8::count(prompt) > 1000) return Fail("生成的画面描述要在 1 到 1000 字之间");
      if (op.ratio && !ratio_ok(*op.ratio, op.kind == Kind::video)) return Fail("生成的画面比例不支持");
      if (op.kind == Kind::video && op.duration && (*op.duration < 4 || *op.duration > 12))
        return Fail("生成视频的时长要在 4 到 12 秒之间");
      if (generated >= 3) return Fail("一次最多生成 3 个素材");
      ++generated;
      // prompt is a view into op.prompt, so the trimmed text is copied into a new string before
      // the old one is replaced.
      op.prompt = std::string(prompt);
      // An image has no duration, so a given one is dropped without a range check instead of
      // failing the command.
      if (op.kind == Kind::image) op.duration.reset();
    } else if constexpr (std::is_same_v<T, Transition>) {
      if (auto r = finite("转场时长", op.seconds); !r) return r;
      if (!one_of(op.style,
                  {"fade", "wipeleft", "dissolve", "fadeblack", "fadewhite", "wiperight", "slideleft", "circleopen"}))
        return Fail("没有这种转场");
      auto clip = aimed(op.index);
      if (op.index) {
        if (auto r = look_up(op.index); !r) return r;
        // A transition joins a clip to the next one, so the last position is refused. With a null
        // index only the number of clips is tested.
        if (count() < 2 || *op.index + 1 >= count()) return Fail("转场要加在两段之间");
      } else if (count() < 2) {
        return Fail("转场要加在两段之间");
      }
      constexpr std::string_view too_long = "转场时长要在 0.05 到 5 秒之间，且不超过较短的那一段";
      if (!in_range(op.seconds, 0.05, 5)) return Fail(std::string(too_long));
      // Both neighbours limit the transition, by their snapshot lengths: between clips of 4 and
      // 0.8 seconds, 1 second is refused.
      if (clip) {
        if (op.seconds > length_of(*clip)) return Fail(std::string(too_long));
        if (*clip + 1 < n_ && op.seconds > length_of(*clip + 1)) return Fail(std::string(too_long));
      }
    } else if constexpr (std::is_same_v<T, Effect>) {
      if (op.speed && !in_range(*op.speed, 0.25, 4)) return Fail("倍速要在 0.25 到 4 之间");
      if (!op.speed && !op.look && !op.reverse && !op.denoise && !op.mirror && !op.stabilize)
        return Fail("没有说要加什么效果");
      if (op.look && !one_of(*op.look, {"暖阳", "冷调", "黑白", "鲜明"})) return Fail("滤镜只有暖阳、冷调、黑白、鲜明");
      if (auto clip = aimed(op.index); op.reverse && clip && length_of(*clip) > 10)
        return Fail("倒放的镜头不能超过 10 秒");
      return look_up(op.index);
    } else if constexpr (std::is_same_v<T, Freeze>) {
      if (auto r = finite("定格时长", op.seconds); !r) return r;
      if (!in_range(op.seconds, 0.1, 60)) return Fail("定格时长要在 0.1 到 60 秒之间");
      if (op.at && !segment_ok(*op.at, aimed(op.index))) return Fail("定格位置要在这一段里面");
      return look_up(op.index);
    }
    return {};
  }

  const Ctx& ctx_;
  // Stays at the snapshot's count while list_ grows and shrinks, so a removed clip can be told
  // from one that never existed.
  const std::size_t n_;
  std::vector<std::optional<std::size_t>> list_;  // renumbering list: snapshot clip per current clip
  bool after_cut_ = false;
};

// Step 4: the keys holding 1-based numbers, renumbered in place.
std::expected<void, std::string> renumber(json& e) {
  // Absent and null keys pass untouched, so the same three names can be tried on every command.
  for (std::string_view key : {"index", "from", "to"})
    if (auto r = to_zero_based(e, key); !r) return r;
  auto shots = e.find("shots");
  if (shots == e.end() || !shots->is_array()) return {};
  for (auto& shot : *shots) {
    if (shot.is_object()) {
      if (auto r = to_zero_based(shot, "source"); !r) return r;
    } else if (shot.is_array() && !shot.empty()) {
      // The array form holds the source first; it is numbered from 1 like the object form.
      json wrapper = {{"source", shot[0]}};
      if (auto r = to_zero_based(wrapper, "source"); !r) return r;
      shot[0] = wrapper["source"];
    }
  }
  return {};
}

// Differs from opens_window: freeze must come last but opens nothing, while musicPick and layerAdd
// open a window and may stand anywhere.
bool ends_the_list(std::string_view op) { return one_of(op, {"autoCaption", "removeSilence", "export", "freeze"}); }
bool opens_window(std::string_view op) {
  return one_of(op, {"musicPick", "layerAdd", "autoCaption", "removeSilence", "export"});
}

}  // namespace

std::expected<void, std::string> finite(std::string_view name, double value) {
  if (std::isfinite(value)) return {};
  return Fail(std::string(name) + "不是有效数字");
}

// Lowers object[key] by one in place; 3 becomes 2. Null is kept because it means the selected
// clip. Zero, negatives, fractions and other types are refused.
std::expected<void, std::string> to_zero_based(json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  auto refuse = [&] { return Fail(std::string(key) + " 应该是从 1 开始的整数"); };
  // Tested first because is_number_integer is also true for unsigned values, and a large one would
  // not fit the signed read below.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v < 1) return refuse();
    *it = v - 1;
    return {};
  }
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v < 1) return refuse();
    *it = static_cast<std::uint64_t>(v - 1);
    return {};
  }
  if (it->is_number_float()) {
    double v = it->get<double>();
    // 2.0 counts as 2; a whole number past the integer range is no position either.
    if (!std::isfinite(v) || v < 1 || std::floor(v) != v || v >= 18446744073709551616.0) return refuse();
    *it = static_cast<std::uint64_t>(v) - 1;
    return {};
  }
  return refuse();
}

std::expected<Checked, std::string> parse_reply(std::string_view text, const Ctx& ctx) {
  // Takes everything from the first opening brace to the last closing one, so prose or a code
  // fence around the object does no harm.
  const auto open = text.find('{');
  const auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open)
    return Fail(std::string(bad_format_text));
  // The depth limit applies here too: the object comes from outside.
  auto parsed = json_read::parse(text.substr(open, close - open + 1));
  if (!parsed) return Fail(std::string(bad_format_text));
  const json& root = *parsed;

  // Static, so elements can be a reference in both cases and the array is not copied. A missing or
  // non-array "ops" counts as no commands.
  static const json no_ops = json::array();
  auto ops_it = root.find("ops");
  const json& elements = ops_it != root.end() && ops_it->is_array() ? *ops_it : no_ops;
  if (elements.size() > max_ops) return Fail(wrap("一次的修改太多了"));

  // One checker for the whole loop: each command is tested against the list the earlier ones left
  // behind.
  Checker checker(ctx);
  Checked out;
  for (std::size_t k = 0; k < elements.size(); ++k) {
    const std::string N = nth(k + 1);
    const json& element = elements[k];
    auto op_it = element.is_object() ? element.find("op") : element.end();
    if (!element.is_object() || op_it == element.end() || !op_it->is_string())
      return Fail(wrap("第 " + N + " 条指令缺少 op"));
    const std::string op_name = op_it->get<std::string>();
    if ((op_name == "undo" || op_name == "redo") && elements.size() != 1) return Fail(wrap("撤销、重做要单独执行"));
    if (op_name == "cut" && k != 0) return Fail(wrap("cut 必须是第一条指令"));
    // A copy, since renumber changes it while the parsed reply stays const.
    json e = element;
    if (auto r = renumber(e); !r) return Fail(wrap("第 " + N + " 条指令：" + r.error()));
    auto op = chat::Op::deserialize(e);
    if (!op) return Fail(wrap("第 " + N + " 条指令看不懂（" + op_name + "）：" + op.error()));
    if (ends_the_list(op_name)) {
      // Only generate may follow. Since another command of this group is refused too, a reply
      // holds at most one of them.
      for (std::size_t j = k + 1; j < elements.size(); ++j) {
        const json& later = elements[j];
        auto it = later.is_object() ? later.find("op") : later.end();
        if (!later.is_object() || it == later.end() || *it != "generate") return Fail(wrap(op_name + " 要放在最后"));
      }
    }
    if (auto r = checker.check(*op); !r) return Fail(wrap(r.error()));
    out.ops.push_back(std::move(*op));
  }

  std::size_t windows = 0;
  bool exclusive = false;
  for (const auto& op : out.ops) {
    if (opens_window(op.tag())) ++windows;
    if (one_of(op.tag(), {"autoCaption", "removeSilence", "export"})) exclusive = true;
  }
  // Two layerAdd commands pass together; layerAdd with export does not.
  if (windows >= 2 && exclusive) return Fail(wrap("一次只能打开一个需要操作的窗口"));
  // Tested against the snapshot, so even a cut does not let other edits follow it in an empty
  // project.
  if (ctx.clips.empty())
    for (const auto& op : out.ops)
      if (op.tag() != "cut" && op.tag() != "generate") return Fail(std::string(no_video_text));

  auto reply_it = root.find("reply");
  // get_ref gives the string inside the parsed object. A copy from get would be a temporary, and
  // the view would dangle.
  std::string_view reply = reply_it != root.end() && reply_it->is_string()
                               ? utf8::trim(reply_it->get_ref<const std::string&>())
                               : std::string_view();
  if (reply.empty()) reply = out.ops.empty() ? "我没太明白，可以换个说法吗？" : "好的，已经按你的要求改好。";
  // Long replies are shortened, not refused, unlike captions and prompts.
  out.reply = std::string(utf8::take(reply, 1000));

  auto need = root.find("need");
  // Any other value or type leaves need unset without failing the reply.
  if (need != root.end() && (*need == "media" || *need == "music")) out.need = need->get<std::string>();

  auto sug = root.find("suggestions");
  if (sug != root.end() && sug->is_array()) {
    for (const auto& s : *sug) {
      // Counts kept suggestions, so blanks and non-strings use up no place.
      if (out.suggestions.size() == 4) break;
      if (!s.is_string()) continue;
      std::string_view t = utf8::take(utf8::trim(s.get_ref<const std::string&>()), 24);
      if (!t.empty()) out.suggestions.emplace_back(t);
    }
  }
  return out;
}

}  // namespace ai
