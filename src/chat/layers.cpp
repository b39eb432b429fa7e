// Caption phrases and overlay-layer clauses, taken out of a request before its clause rules.
#include "chat/parse.h"
#include "chat/words.h"

#include <algorithm>

namespace chat {

namespace {

constexpr std::string_view caption_word = "字幕";

// Removed from the start of a caption's content before anything else.
constexpr auto lead_chars =
    std::to_array<std::string_view>({"「", "」", "“", "”", "\"", "'", "‘", "’", " ", "：", ":"});
// At most one is removed, the first in this order that the content begins with.
constexpr auto caption_prefixes =
    std::to_array<std::string_view>({"改成", "改为", "换成", "写成", "写上", "加上", "写", "是"});

std::string_view strip_leads(std::string_view s) {
  for (bool again = true; again;) {
    again = false;
    for (auto c : lead_chars)
      if (s.starts_with(c)) {
        s.remove_prefix(c.size());
        again = true;
      }
  }
  return s;
}

std::string_view display(Kind kind) {
  switch (kind) {
    case Kind::video: return "画中画";
    case Kind::audio: return "配音";
    case Kind::image: return "图片";
    case Kind::text: return "文字";
  }
  return "";
}

std::optional<Kind> kind_of(std::string_view clause) {
  if (words::any(clause, {"画中画", "小窗", "叠加画面", "叠加视频"})) return Kind::video;
  if (words::any(clause, {"图片", "logo", "Logo", "LOGO", "水印", "贴图", "标志"})) return Kind::image;
  if (words::any(clause, {"文字", "标题", "花字"})) return Kind::text;
  if (words::any(clause, {"旁白", "音效", "音频轨", "解说", "录音"}) ||
      (words::has(clause, "配音") && !words::has(clause, "配音乐")))
    return Kind::audio;
  return std::nullopt;
}

// The one operation of a clause that names a layer of `kind`, or the message.
std::expected<Op, std::string> layer_op(std::string_view clause, Kind kind) {
  const std::string name(display(kind));
  const std::string how = name + "要怎么改？可以说「在第 3 秒加个" + name + "」「" + name + "往后挪 2 秒」「" + name +
                          "大声一点」「删掉" + name + "」";
  // A 不要 or 去掉 that speaks of the layer's sound removes nothing: 不要声音 and 去掉声音 mute,
  // 不要静音 and 不要有声音 are negated sound words (below).
  // A negated remove verb (不要删掉, 别删除) removes nothing.
  if (words::any_acts(clause, {"删掉", "删除", "去掉", "不要", "移除", "删了"}) &&
      !words::any(clause, {"不要声音", "去掉声音", "不要静音", "不要有声"}))
    return Op{LayerRemove{kind}};
  // 小窗 and 叠加 (叠加画面, 叠加视频) name the overlay itself: the 小 of 小窗 is no size word and
  // the 加 of 叠加 no add word.
  const std::string sized = words::erase_all(clause, "小窗");
  if (words::any(words::erase_all(clause, "叠加"), {"加", "添加", "放一段", "插入", "来一段", "打上"}) &&
      !words::any(sized, {"大", "小", "响", "轻"})) {
    if (kind == Kind::text) return std::unexpected(std::string("请告诉我文字内容，例如「在第 2 秒加文字：今日特价」"));
    return Op{LayerAdd{kind, seconds(clause)}};
  }
  if (kind != Kind::audio) {
    static constexpr std::pair<std::string_view, std::uint8_t> boxes[] = {{"右上", 0}, {"左上", 1}, {"右下", 2},
                                                                          {"左下", 3}, {"全屏", 4}, {"铺满", 4}};
    for (auto [word, box] : boxes)
      if (words::has(clause, word)) return Op{LayerBox{kind, box}};
    if (kind == Kind::text && words::has(clause, "居中")) return Op{LayerBox{kind, 4}};
    if (words::has(clause, "取消隐藏")) return Op{LayerHide{kind, false}};
    if (words::any(clause, {"隐藏", "藏起来", "先不显示"})) return Op{LayerHide{kind, true}};
    if (words::any(clause, {"显示", "露出来"})) return Op{LayerHide{kind, false}};
  }
  if ((kind == Kind::image || kind == Kind::text) &&
      words::any(clause, {"静音", "声音", "音量", "大声", "小声", "响", "轻"}))
    return std::unexpected(name + "没有声音");
  // A negated sound word says the opposite of itself (没有声音 holds 有声, 别静音 holds 静音): it
  // neither unmutes nor mutes, and a clause that speaks of sound only so gets the question.
  constexpr auto unmute = std::to_array<std::string_view>({"取消静音", "恢复声音", "打开声音", "有声"});
  constexpr auto mute = std::to_array<std::string_view>({"静音", "关掉声音", "不要声音", "去掉声音"});
  if (words::any_plain(clause, unmute)) return Op{LayerMute{kind, false}};
  if (words::any_plain(clause, mute)) return Op{LayerMute{kind, true}};
  if (words::any(clause, unmute) || words::any(clause, mute)) return std::unexpected(how);
  if (words::any(clause, words::louder)) return Op{LayerVolumeBy{kind, 15}};
  if (words::any(clause, words::quieter)) return Op{LayerVolumeBy{kind, -15}};
  if (words::has(clause, "音量"))
    if (auto n = words::digit_number(clause)) return Op{LayerVolumeTo{kind, std::min<std::uint32_t>(*n, 100)}};
  if (auto secs = seconds(clause)) {
    if (words::any(clause, {"往后", "后移", "推迟", "晚"})) return Op{LayerShift{kind, *secs}};
    if (words::any(clause, {"往前", "前移", "提前", "早"})) return Op{LayerShift{kind, -*secs}};
    return Op{LayerAt{kind, *secs}};
  }
  if (words::any(clause, {"开头", "最前", "一开始"})) return Op{LayerAt{kind, 0}};
  return std::unexpected(how);
}

}  // namespace

std::expected<std::string, std::string> captions(std::string_view text, std::uint64_t count, std::vector<Op>& ops) {
  std::vector<std::size_t> at;
  for (std::size_t p = text.find(caption_word); p != std::string_view::npos;
       p = text.find(caption_word, p + caption_word.size()))
    at.push_back(p);
  if (at.empty()) return std::string(text);
  // Segment starts in one pass over the text: the phrases come in text order.
  std::vector<std::size_t> seg;
  for (std::size_t i = 0, start = 0; auto p : at) {
    while (i < p) {
      std::size_t n = words::separator_at(text, i);
      if (n && i + n <= p) {
        i += n;
        start = i;
      } else {
        ++i;
      }
    }
    seg.push_back(start);
  }

  // Phrases of one segment share their lead-in's beginning; what the lead-in holds (a clearing
  // word, the first clip reference) is gathered piece by piece, each piece of text read once. No
  // clip reference or clearing word can run across a 字幕, so the pieces give what the whole
  // lead-in would.
  std::size_t read_to = 0;
  bool clearing = false;
  Ref clip;
  bool clip_found = false;
  for (std::size_t k = 0; k < at.size(); ++k) {
    if (k == 0 || seg[k] != seg[k - 1]) {
      read_to = seg[k];
      clearing = clip_found = false;
      clip.reset();
    }
    const std::string_view lead_in = text.substr(seg[k], at[k] - seg[k]);
    const std::string_view piece = text.substr(read_to, at[k] - read_to);
    // A negated clearing word (不要删掉) clears nothing; the look back for a negation reads the
    // lead-in, so a piece boundary cannot hide one.
    if (!clearing)
      for (std::string_view w : {"去掉", "删掉", "删除", "不要", "清空"})
        for (std::size_t p = piece.find(w); !clearing && p != std::string_view::npos; p = piece.find(w, p + 1))
          clearing = words::acts_at(lead_in, read_to - seg[k] + p, w);

    std::size_t from = at[k] + caption_word.size();
    std::size_t to = k + 1 < at.size() ? seg[k + 1] : text.size();
    // A next phrase in the same segment leaves this one without content.
    std::string_view content = to > from ? text.substr(from, to - from) : std::string_view();
    if (k + 1 < at.size() && seg[k + 1] == seg[k]) content = {};
    content = strip_leads(content);
    for (auto p : caption_prefixes)
      if (content.starts_with(p)) {
        content.remove_prefix(p.size());
        break;
      }
    content = words::trim_content(content);

    std::string caption;
    if (!clearing) {
      if (content.empty()) return std::unexpected(std::string("请告诉我字幕内容，例如「第 1 段字幕：欢迎光临」"));
      caption = std::string(content);
    }
    auto found = refs(piece, count);
    if (!found) return std::unexpected(found.error());
    if (!clip_found && !found->empty()) {
      clip = found->front();
      clip_found = true;
    }
    read_to = at[k];
    ops.push_back(Caption{clip, std::move(caption)});
  }
  return std::string(text.substr(0, seg[0]));
}

std::expected<std::string, std::string> layers(std::string_view text, std::vector<Op>& ops) {
  std::vector<std::string_view> rest;
  for (auto clause : words::clauses(text)) {
    if (words::blank(clause)) continue;
    auto kind = kind_of(clause);
    if (!kind) {
      rest.push_back(clause);
      continue;
    }
    auto op = layer_op(clause, *kind);
    if (!op) return std::unexpected(op.error());
    ops.push_back(std::move(*op));
  }
  return words::join(rest);
}

}  // namespace chat
