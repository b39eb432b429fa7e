#include "platform/json_write.h"

#include "platform/json_read.h"
#include "platform/numbers.h"
#include "platform/utf8.h"

#include <charconv>
#include <cstdint>

namespace json_write {

namespace {

using json = nlohmann::json;

constexpr std::string_view not_utf8_text = "JSON 写入失败：文本不是有效的 UTF-8";
constexpr std::string_view unsupported_text = "JSON 写入失败：不支持的值";

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Valid UTF-8 only: runs of plain bytes go in whole, one append each.
void escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

std::expected<void, std::string> string_value(std::string& out, std::string_view s, Mode mode) {
  if (utf8::valid(s)) {
    escaped(out, s);
    return {};
  }
  if (mode == Mode::strict) return std::unexpected(std::string(not_utf8_text));
  // Rare: the library's replace handler decides where each U+FFFD goes, and answers have
  // always been written that way.
  out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
  return {};
}

template <class I>
void integer(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

std::expected<void, std::string> append(std::string& out, const json& v, Mode mode, int depth) {
  if (mode == Mode::strict && depth > static_cast<int>(json_read::max_depth))
    return std::unexpected(std::string(too_deep_text));
  switch (v.type()) {
    case json::value_t::null: out += "null"; break;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case json::value_t::number_integer: integer(out, v.get<std::int64_t>()); break;
    case json::value_t::number_unsigned: integer(out, v.get<std::uint64_t>()); break;
    case json::value_t::number_float: out += num::json_float(v.get<double>()); break;
    case json::value_t::string: return string_value(out, v.get_ref<const std::string&>(), mode);
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (auto r = append(out, e, mode, depth + 1); !r) return r;
      }
      out += ']';
      break;
    }
    case json::value_t::object: {
      // The tree's std::map already iterates keys in ascending byte order (char_traits<char>
      // compares as unsigned char), which is the order the store's digests are defined over.
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (auto r = string_value(out, it.key(), mode); !r) return r;
        out += ':';
        if (auto r = append(out, it.value(), mode, depth + 1); !r) return r;
      }
      out += '}';
      break;
    }
    case json::value_t::binary:
    case json::value_t::discarded:
      if (mode == Mode::strict) return std::unexpected(std::string(unsupported_text));
      out += v.dump(-1, ' ', false, json::error_handler_t::replace);
      break;
  }
  return {};
}

std::expected<std::string, std::string> strict(const json& value) {
  std::string out;
  if (auto r = append(out, value, Mode::strict); !r) return std::unexpected(r.error());
  return out;
}

std::string lossy(const json& value) {
  std::string out;
  (void)append(out, value, Mode::lossy);
  return out;
}

void append_string(std::string& out, std::string_view text) { (void)string_value(out, text, Mode::lossy); }

}  // namespace json_write
