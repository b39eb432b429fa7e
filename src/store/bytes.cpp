// Ids, the millisecond clock, the FNV-1a digest and the exact byte form of store files.
#include "store/store.h"

#include "platform/json_write.h"
#include "platform/numbers.h"
#include "platform/wall_clock.h"

#include <time.h>

namespace store {

// Loading builds file and folder names from ids, so the accepted set has no dot, slash or
// non-ASCII byte: "a/b" and ".." are refused. The length runs from 1 to 80 bytes.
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
  // Tested before the cast, since a time before 1970 would otherwise wrap to a huge unsigned
  // value. The division drops the remainder, so 1,999,999 ns gives 1.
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
  // Fills from the last digit back over a string of zeros, so the text has 16 characters whatever
  // the value: 0x1f becomes fourteen zeros and "1f".
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = hex[h & 0xF];
    h >>= 4;
  }
  return out;
}

// The store writes floats in the same JSON layout as every other answer of the system.
std::string float_text(double v) { return num::json_float(v); }

std::expected<std::string, std::string> json_bytes(const json& value) { return json_write::strict(value); }

// On failure `out` keeps what was already appended, so the caller must drop it, as project_bytes
// does.
std::expected<void, std::string> append_project_bytes(std::string& out, const json& doc) {
  out += "{\"project\":";
  if (auto r = json_write::append(out, doc, json_write::Mode::strict, 1); !r) return std::unexpected(r.error());
  out += ",\"schema\":1}";
  return {};
}

std::expected<std::string, std::string> project_bytes(const json& doc) {
  std::string out;
  if (auto r = append_project_bytes(out, doc); !r) return std::unexpected(r.error());
  return out;
}

std::expected<std::string, std::string> library_bytes(const json& store_doc) {
  // Static because `member` returns a reference to it. An absent key is written as null, so an
  // empty object gives {"assets":null,"schema":1,"tasks":null}.
  static const json null_value;
  auto member = [&](const char* key) -> const json& {
    if (!store_doc.is_object()) return null_value;
    auto it = store_doc.find(key);
    return it == store_doc.end() ? null_value : *it;
  };
  std::string out = "{\"assets\":";
  if (auto r = json_write::append(out, member("assets"), json_write::Mode::strict, 1); !r)
    return std::unexpected(r.error());
  out += ",\"schema\":1,\"tasks\":";
  if (auto r = json_write::append(out, member("tasks"), json_write::Mode::strict, 1); !r)
    return std::unexpected(r.error());
  out += '}';
  return out;
}

}  // namespace store
