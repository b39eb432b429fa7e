// The two fixed-text answers: the help text and the refusals for work the local rules cannot do.
#include "chat/parse.h"
#include "chat/words.h"

#include "platform/utf8.h"

namespace chat {

const std::string_view help_text =
    "我是澜岑的剪辑助手。把拍好的视频加进来，用一句话告诉我想要什么，我来剪：\n"
    "· 剪长短：「剪成 15 秒竖屏」「开头剪掉 2 秒」「第 2 段剪短到 3 秒」\n"
    "· 调镜头：「删掉第 2 段」「最后一段放到最前」\n"
    "· 字幕和声音：「第 1 段字幕：欢迎光临」「第 1 段静音」「配个音乐」\n"
    "· 叠加：「在第 3 秒加个画中画」「加文字：今日特价」\n"
    "不满意随时说「撤销」。";

namespace {

struct Group {
  std::vector<std::string_view> keywords;
  std::string_view message;
};

// Earlier groups win; within a group the first keyword of the list that occurs is named.
const Group refusals[] = {
    {{"停顿", "空白", "气口", "口误", "废话", "卡顿的地方", "没说话"},
     "需要听懂视频里的声音，现在还做不到。可以告诉我具体剪哪里，例如「第 2 段开头剪掉 1.5 "
     "秒」，或在「精细调整」里分割后删掉"},
    {{"精彩", "高光", "最好看", "挑出"},
     "需要看懂画面内容，现在还做不到。可以告诉我保留哪几段，例如「只要第 1、3 段」可以说「删掉第 2 段」"},
    // Every keyword of this group holds 字幕, and the caption stage of the parser takes those
    // clauses first; the group answers only callers that ask before that stage.
    {{"自动字幕", "识别字幕", "语音转字幕", "生成字幕", "加上字幕吧", "配字幕"},
     "自动识别字幕还没做好。可以直接告诉我字幕内容，例如「第 1 段字幕：欢迎光临」"},
    {{"转场", "特效", "滤镜", "调色", "美颜", "关键帧"},
     "这类效果还没做。现在可以剪长短、调顺序、加字幕、配乐、加画中画和文字"},
    {{"变速", "加速", "慢动作", "倍速", "快放", "慢放"}, "变速还没做。现在可以剪短镜头，例如「第 2 段剪短到 3 秒」"},
};

constexpr auto greetings =
    std::to_array<std::string_view>({"你好", "您好", "hi", "Hi", "hello", "Hello", "在吗", "嗨", "哈喽"});
constexpr auto questions =
    std::to_array<std::string_view>({"你能做什么", "你会什么", "能干什么", "能做啥", "有什么功能", "怎么用", "怎么剪",
                                     "帮助", "教程", "你是谁", "可以做什么", "能帮我做什么"});
constexpr auto trailing = std::to_array<std::string_view>({"!", "?", "~", "。", "！", "？", "～"});

}  // namespace

std::optional<std::string> answer(std::string_view text) {
  std::string_view s = utf8::trim(text);
  for (bool again = true; again;) {
    again = false;
    for (auto m : trailing)
      if (s.ends_with(m)) {
        s.remove_suffix(m.size());
        again = true;
      }
  }
  if (utf8::count(s) < 7)
    for (auto g : greetings)
      if (s.starts_with(g)) return std::string(help_text);
  if (words::any(s, questions)) return std::string(help_text);
  return std::nullopt;
}

std::optional<std::string> unsupported(std::string_view text) {
  for (const auto& group : refusals)
    if (auto word = words::first(text, group.keywords))
      return "「" + std::string(*word) + "」" + std::string(group.message) + "。";
  return std::nullopt;
}

}  // namespace chat
