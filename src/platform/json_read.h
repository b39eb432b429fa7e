// Reading JSON text from outside (command bodies, store files, network answers) with a nesting
// limit checked before any tree is built.
//
// The JSON library builds, copies and writes trees recursively, so a body of a few kilobytes
// nested thousands deep would exhaust the stack long after the parse itself succeeded. Every
// reader of outside text goes through here, and the limit is the one the store writer enforces,
// so whatever loads can always be saved again.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace json_read {

// Brackets open at once, counting the outermost container as one.
inline constexpr std::size_t max_depth = 512;

enum class Fault { invalid, too_deep };

// True when no array or object in `text` nests deeper than `limit`. Works on any bytes (brackets
// inside strings do not count), in one pass and without allocating.
bool within_depth(std::string_view text, std::size_t limit = max_depth);

// For a text nested deeper than `limit`: the key of the top-level member inside which the limit
// is first passed (decoded), so a refusal can name the argument. Nothing when the text is within
// the limit, its top level is not an object, or the key does not read as a JSON string.
std::optional<std::string> deep_member(std::string_view text, std::size_t limit = max_depth);

// The parsed tree, or why there is none. Depth is checked first, so a too-deep text never builds
// a tree, whether or not it is valid JSON.
std::expected<nlohmann::json, Fault> parse(std::string_view text, std::size_t limit = max_depth);

}  // namespace json_read
