// The checks on a model's reply: the JSON object pulled out of the text, every edit operation read
// with the operation reader and checked against the project snapshot before anything reaches the
// editor, and the model's 1-based clip and media numbers (counting the project as it was before
// the reply) turned into the 0-based positions the interpreter reads one operation at a time.
//
// A pure function of its two arguments. Any failure rejects the whole reply with one sentence.
#pragma once

#include "ai/chat.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai {

struct Checked {
  std::string reply;
  std::vector<chat::Op> ops;
  std::optional<std::string> need;
  std::vector<std::string> suggestions;
};

inline constexpr std::string_view bad_format_text = "AI 的回复格式不对，请重试";
inline constexpr std::string_view no_video_text = "项目里还没有视频，先加素材再剪";

std::expected<Checked, std::string> parse_reply(std::string_view text, const Ctx& ctx);

// Turns the key's 1-based value into a 0-based integer in place (absent or null stays). The error
// is "{key} 应该是从 1 开始的整数".
std::expected<void, std::string> to_zero_based(nlohmann::json& object, std::string_view key);

// "{name}不是有效数字" when `value` is not finite.
std::expected<void, std::string> finite(std::string_view name, double value);

}  // namespace ai
