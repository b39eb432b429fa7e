// Ids, the millisecond clock, the FNV-1a digest and the exact byte form of store files.
#include "store/store.h"

#include "platform/numbers.h"

#include "platform/utf8.h"
#include "platform/wall_clock.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <time.h>

namespace store {

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::uint64_t ms_of(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1'000'000u;
}

std::uint64_t now_ms() { return wall::now_ms(); }

std::string digest(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = hex[h & 0xF];
    h >>= 4;
  }
  return out;
}

std::string os_text(int err) { return std::system_category().message(err); }

// The store writes floats in the same JSON layout as every other answer of the system.
std::string float_text(double v) { return num::json_float(v); }

namespace {

constexpr int max_depth = 512;

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

template <class I>
void write_int(std::string& out, I v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::expected<void, std::string> write_value(std::string& out, const json& v, int depth) {
  if (depth > max_depth) return std::unexpected(std::string("JSON 写入失败：层级太深"));
  switch (v.type()) {
    case json::value_t::null: out += "null"; break;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case json::value_t::number_integer: write_int(out, v.get<std::int64_t>()); break;
    case json::value_t::number_unsigned: write_int(out, v.get<std::uint64_t>()); break;
    case json::value_t::number_float: out += float_text(v.get<double>()); break;
    case json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (!utf8::valid(s)) return std::unexpected(std::string("JSON 写入失败：文本不是有效的 UTF-8"));
      write_string(out, s);
      break;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (auto r = write_value(out, e, depth + 1); !r) return r;
      }
      out += ']';
      break;
    }
    case json::value_t::object: {
      // The tree's std::map already iterates keys in ascending byte order (char_traits<char>
      // compares as unsigned char), which is the order the digests are defined over.
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (!utf8::valid(it.key())) return std::unexpected(std::string("JSON 写入失败：文本不是有效的 UTF-8"));
        write_string(out, it.key());
        out += ':';
        if (auto r = write_value(out, it.value(), depth + 1); !r) return r;
      }
      out += '}';
      break;
    }
    case json::value_t::binary:
    case json::value_t::discarded:
      return std::unexpected(std::string("JSON 写入失败：不支持的值"));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> json_bytes(const json& value) {
  std::string out;
  if (auto r = write_value(out, value, 0); !r) return std::unexpected(r.error());
  return out;
}

std::expected<std::string, std::string> project_bytes(const json& doc) {
  std::string out = "{\"project\":";
  if (auto r = write_value(out, doc, 1); !r) return std::unexpected(r.error());
  out += ",\"schema\":1}";
  return out;
}

std::expected<std::string, std::string> library_bytes(const json& store_doc) {
  static const json null_value;
  auto member = [&](const char* key) -> const json& {
    if (!store_doc.is_object()) return null_value;
    auto it = store_doc.find(key);
    return it == store_doc.end() ? null_value : *it;
  };
  std::string out = "{\"assets\":";
  if (auto r = write_value(out, member("assets"), 1); !r) return std::unexpected(r.error());
  out += ",\"schema\":1,\"tasks\":";
  if (auto r = write_value(out, member("tasks"), 1); !r) return std::unexpected(r.error());
  out += '}';
  return out;
}

}  // namespace store
