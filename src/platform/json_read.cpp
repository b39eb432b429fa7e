#include "platform/json_read.h"

namespace json_read {

bool within_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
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
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

std::expected<nlohmann::json, Fault> parse(std::string_view text, std::size_t limit) {
  if (!within_depth(text, limit)) return std::unexpected(Fault::too_deep);
  auto tree = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (tree.is_discarded()) return std::unexpected(Fault::invalid);
  return tree;
}

}  // namespace json_read
