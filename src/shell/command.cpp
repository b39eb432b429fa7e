/*
 * Reads a call's headers and arguments and words the errors for refused calls. The duplicate check
 * scans the body text, because the parsed tree holds each key once and can't show a repeat. Taking
 * an argument changes only the tree, so the text can still be scanned afterwards.
 */
#include "shell/command.h"

#include <nlohmann/json.hpp>

#include <set>

namespace shell {

// The lookup is exact, so `name` must be in lower case; a missing header and a refused value both
// give "".
std::string Call::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  if (it == headers.end()) return {};
  for (unsigned char c : it->second)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  return it->second;
}

namespace {

// Finds the first repeated key inside the value of one top-level key of the body.
struct ArgDuplicateFinder : nlohmann::json_sax<json> {
  std::string wanted;
  int depth = 0;
  bool inside = false;
  // One key set per open container, so siblings and nested objects may reuse a name; arrays push
  // an unused set to keep the pops balanced.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> found;

  void leave_value() {
    if (inside && depth == 1) inside = false;
  }
  bool null() override { return leave_value(), true; }
  bool boolean(bool) override { return leave_value(), true; }
  bool number_integer(number_integer_t) override { return leave_value(), true; }
  bool number_unsigned(number_unsigned_t) override { return leave_value(), true; }
  bool number_float(number_float_t, const string_t&) override { return leave_value(), true; }
  bool string(string_t&) override { return leave_value(), true; }
  bool binary(binary_t&) override { return leave_value(), true; }
  bool start_object(std::size_t) override {
    ++depth;
    open.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (depth == 1) {
      inside = (k == wanted);
      return true;
    }
    // With `db` wanted in {"db":{"a":1,"b":{"a":2},"a":3}}, the nested a goes into a fresh set;
    // the last a fails to insert, and returning false ends the scan.
    if (inside && !open.back().insert(k).second) {
      found = k;
      return false;
    }
    return true;
  }
  bool end_object() override {
    --depth;
    open.pop_back();
    leave_value();
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth;
    open.emplace_back();
    return true;
  }
  bool end_array() override {
    --depth;
    open.pop_back();
    leave_value();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::optional<std::string> Call::duplicate_in(std::string_view key) const {
  if (text.empty()) return std::nullopt;
  ArgDuplicateFinder finder;
  finder.wanted = std::string(key);
  json::sax_parse(text.begin(), text.end(), &finder);
  return finder.found;
}

std::expected<json, std::string> take_json(Call& call, std::string_view key) {
  if (!call.args || !call.args->is_object()) return std::unexpected(arg_error(call.name, key, record::missing(key)));
  auto it = call.args->find(key);
  if (it == call.args->end()) return std::unexpected(arg_error(call.name, key, record::missing(key)));
  json value = std::move(*it);
  // Erasing makes a second read of this key fail as missing instead of seeing the moved-from
  // value.
  call.args->erase(it);
  return value;
}

std::string arg_error(std::string_view command, std::string_view key, std::string_view message) {
  return "命令 " + std::string(command) + " 的参数 " + std::string(key) + " 无效：" + std::string(message);
}

std::string state_error(std::string_view command, std::string_view type) {
  return "命令 " + std::string(command) + " 需要的共享状态 " + std::string(type) + " 没有注册";
}

}  // namespace shell
