// The one JSON tree writer: compact, object keys in ascending byte order (the tree's own order),
// minimal string escapes, integers exactly, floats in the system's float layout (num::json_float:
// shortest round-trip digits, a whole number keeps ".0", a non-finite value is null).
//
// Two modes, for the two kinds of reader:
//   strict  for bytes that are digested and stored: a text that is not valid UTF-8 or a value
//           nested deeper than json_read::max_depth is refused, so the same value always gives
//           the same bytes and whatever is written can be read back.
//   lossy   for answers and event payloads: ill-formed UTF-8 is written as U+FFFD (exactly as the
//           JSON library's own "replace" handler does), and nothing is refused.
// nlohmann's own dump writes some floats with 17 digits (0.001298 comes out as
// 0.0012979999999999999), so nothing bound for the page or the disk goes through it directly.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace json_write {

enum class Mode { strict, lossy };

// Strict mode's refusal of a value nested deeper than json_read::max_depth.
inline constexpr std::string_view too_deep_text = "JSON 写入失败：层级太深";

// Appends `value` to `out`. `depth` is the nesting level `value` itself stands at inside the text
// being written (0 for the whole text). Only strict mode fails; `out` then holds a partial text.
std::expected<void, std::string> append(std::string& out, const nlohmann::json& value, Mode mode, int depth = 0);

// The whole text of `value`, strict.
std::expected<std::string, std::string> strict(const nlohmann::json& value);

// The whole text of `value`, lossy.
std::string lossy(const nlohmann::json& value);

// A JSON string literal of `text` (lossy), appended to `out`.
void append_string(std::string& out, std::string_view text);

}  // namespace json_write
