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

// Checks the text while it escapes it: runs of plain bytes (well-formed multi-byte sequences
// included) go in whole, one append each. False at the first ill-formed byte, with `out` holding
// a partial literal.
bool escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8::sequence(p, end);
      if (n == 0) return false;
      p += n;
      continue;
    }
    out.append(run, p);
    run = ++p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(u, sizeof u);
      }
    }
  }
  out.append(run, p);
  out += '"';
  return true;
}

template <class I>
void integer(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// One text at a time into `out`; a refusal keeps its (constant) text in `error`.
struct Writer {
  std::string& out;
  Mode mode;
  std::string_view error{};

  bool text(std::string_view s) {
    const std::size_t mark = out.size();
    if (escaped(out, s)) return true;
    out.resize(mark);
    if (mode == Mode::strict) {
      error = not_utf8_text;
      return false;
    }
    // Rare: the library's replace handler decides where each U+FFFD goes, and answers have
    // always been written that way.
    out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
    return true;
  }

  bool value(const json& v, int depth) {
    if (mode == Mode::strict && depth > static_cast<int>(json_read::max_depth)) {
      error = too_deep_text;
      return false;
    }
    switch (v.type()) {
      case json::value_t::null: out += "null"; return true;
      case json::value_t::boolean: out += *v.get_ptr<const json::boolean_t*>() ? "true" : "false"; return true;
      case json::value_t::number_integer: integer(out, *v.get_ptr<const json::number_integer_t*>()); return true;
      case json::value_t::number_unsigned: integer(out, *v.get_ptr<const json::number_unsigned_t*>()); return true;
      case json::value_t::number_float:
        num::append_json_float(out, *v.get_ptr<const json::number_float_t*>());
        return true;
      case json::value_t::string: return text(*v.get_ptr<const json::string_t*>());
      case json::value_t::array: {
        const auto& items = *v.get_ptr<const json::array_t*>();
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i) out += ',';
          if (!value(items[i], depth + 1)) return false;
        }
        out += ']';
        return true;
      }
      case json::value_t::object: {
        // The tree's std::map already iterates keys in ascending byte order (char_traits<char>
        // compares as unsigned char), which is the order the store's digests are defined over.
        const auto& members = *v.get_ptr<const json::object_t*>();
        out += '{';
        bool first = true;
        for (const auto& [key, member] : members) {
          if (!first) out += ',';
          first = false;
          if (!text(key)) return false;
          out += ':';
          if (!value(member, depth + 1)) return false;
        }
        out += '}';
        return true;
      }
      case json::value_t::binary:
      case json::value_t::discarded:
        if (mode == Mode::strict) {
          error = unsupported_text;
          return false;
        }
        out += v.dump(-1, ' ', false, json::error_handler_t::replace);
        return true;
    }
    return true;
  }
};

}  // namespace

std::expected<void, std::string> append(std::string& out, const json& v, Mode mode, int depth) {
  Writer w{out, mode};
  if (!w.value(v, depth)) return std::unexpected(std::string(w.error));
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

void append_string(std::string& out, std::string_view text) { (void)Writer{out, Mode::lossy}.text(text); }

}  // namespace json_write
