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

std::optional<std::string> deep_member(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  bool object = false;          // the top level is an object
  bool expect_key = false;      // at depth 1, the next string is a key
  std::size_t key_start = 0, key_end = 0, string_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') {
        in_string = false;
        if (depth == 1 && object && expect_key) {
          key_start = string_start;
          key_end = i + 1;
          expect_key = false;
        }
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        string_start = i;
        break;
      case '[':
      case '{':
        if (depth == 0 && c == '{') object = expect_key = true;
        if (++depth > limit) {
          if (!object || key_end == 0) return std::nullopt;
          auto key = nlohmann::json::parse(text.substr(key_start, key_end - key_start), nullptr, false);
          if (!key.is_string()) return std::nullopt;
          return key.get<std::string>();
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth == 1 && object) expect_key = true;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

std::expected<nlohmann::json, Fault> parse(std::string_view text, std::size_t limit) {
  if (!within_depth(text, limit)) return std::unexpected(Fault::too_deep);
  auto tree = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (tree.is_discarded()) return std::unexpected(Fault::invalid);
  return tree;
}

}  // namespace json_read
