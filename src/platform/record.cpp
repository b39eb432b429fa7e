// Error texts and the strict parser of the generic record reader.
#include "platform/record.h"

#include "platform/numbers.h"

#include <charconv>
#include <cmath>
#include <set>

namespace record {

namespace {
// A float as the reader's messages show it: all its digits, never an exponent, ".0" when whole.
std::string float_shown(double v) {
  // to_chars would spell these "inf" or "nan", and the last step would then add ".0"; json_float
  // answers "null".
  if (!std::isfinite(v)) return num::json_float(v);
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s = ec == std::errc{} ? std::string(buf, end) : num::json_float(v);
  // Fixed form writes 3.0 as "3", which would read like an integer in a message. The test for 'e'
  // covers the json_float fallback, whose text may already carry an exponent.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("布尔值 `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "整数 `" + std::to_string(v.get<std::int64_t>()) + "`";
    // Kept apart from the signed case so that values above the int64 maximum, such as
    // 18446744073709551615, are shown correctly.
    case json::value_t::number_unsigned: return "整数 `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "浮点数 `" + float_shown(v.get<double>()) + "`";
    // dump adds the quotes and escapes; the replace handler keeps it from throwing on invalid
    // UTF-8, which its default handler does.
    case json::value_t::string: return "字符串 " + json(v).dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "数组";
    case json::value_t::object: return "对象";
    default: return "其他值";
  }
}

std::string missing(std::string_view key) { return "缺少字段 `" + std::string(key) + "`"; }

std::string wrong_type(const json& got, std::string_view expected) {
  return "类型不符：收到" + describe(got) + "，应为" + std::string(expected);
}

std::string bad_value(const json& got, std::string_view expected) {
  return "数值无效：收到" + describe(got) + "，应为" + std::string(expected);
}

std::string bad_length(std::size_t got, std::string_view expected) {
  return "长度不符：收到 " + std::to_string(got) + " 个元素，应为" + std::string(expected);
}

std::string duplicate(std::string_view key) { return "字段 `" + std::string(key) + "` 重复"; }

std::string unknown_variant(std::string_view got, std::span<const std::string_view> expected) {
  std::string out = "未知的取值 `" + std::string(got) + "`，应为以下之一：";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The separator goes before every item but the first: "a" and "b" are listed as `a`、`b`.
    if (i) out += "、";
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "`" + temporary + "`" here.
    out += '`';
    out += expected[i];
    out += '`';
  }
  return out;
}

namespace {

// SAX handler that only watches object keys, one key set per open object.
struct DuplicateFinder : nlohmann::json_sax<json> {
  // The last set belongs to the innermost open object. Arrays add no set, since they have no keys
  // of their own.
  std::vector<std::set<std::string>> open;
  std::vector<bool> is_object;
  std::optional<std::string> found;

  // The value callbacks return true just to keep the parser going; false would end the parse.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    // Only the innermost object is checked, so {"a":{"a":1}} passes while {"a":1,"a":2} stops at
    // the second "a". The parser opens an object before it reports a key, so `open` is not empty
    // here.
    if (!open.back().insert(k).second) {
      found = k;
      return false;  // stop at the first repeat
    }
    return true;
  }
  bool end_object() override {
    // Drops the finished object's keys, so the two objects in [{"a":1},{"a":2}] do not clash.
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Malformed text ends the parse without setting `found`.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::optional<std::string> first_duplicate_key(std::string_view text) {
  DuplicateFinder finder;
  // The returned flag is not needed: it is false for a repeat and for malformed text alike, and
  // only `found` tells them apart.
  json::sax_parse(text.begin(), text.end(), &finder);
  return finder.found;
}

Result<json> parse_strict(std::string_view text) {
  // With exceptions off, malformed or empty text comes back as a discarded value.
  json tree = json::parse(text.begin(), text.end(), nullptr, false);
  if (tree.is_discarded()) return std::unexpected(std::string("JSON 格式错误"));
  // The text is parsed a second time because an object in the tree holds each key once, so a
  // repeat can no longer be seen there. Malformed text has already been refused, so it is reported
  // as a format error even if it also repeats a key.
  if (auto dup = first_duplicate_key(text)) return std::unexpected(duplicate(*dup));
  return tree;
}

}  // namespace record
