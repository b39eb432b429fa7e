/*
 * Writes a JSON tree by recursion into one shared string, handling containers itself and leaving
 * string escapes and integers to nlohmann. For example, {"b":[1,2.0],"a":null} becomes
 * {"a":null,"b":[1,2.0]}.
 */
#include "shell/json_text.h"

#include "platform/numbers.h"

namespace shell {

namespace {

using json = nlohmann::json;

void put_string(std::string& out, const std::string& s) {
  // The replace handler matters: nlohmann's default one throws on ill-formed UTF-8.
  out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

void put(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        put_string(out, it.key());
        out += ':';
        put(out, it.value());
      }
      out += '}';
      break;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        put(out, e);
      }
      out += ']';
      break;
    }
    case json::value_t::string:
      put_string(out, v.get_ref<const std::string&>());
      break;
    // The stored type decides, not the value: a float 2.0 gives 2.0, an integer 2 gives 2.
    case json::value_t::number_float:
      out += num::json_float(v.get<double>());
      break;
    default:  // null, booleans, integers
      out += v.dump(-1, ' ', false, json::error_handler_t::replace);
      break;
  }
}

}  // namespace

std::string dump(const json& value) {
  std::string out;
  put(out, value);
  return out;
}

}  // namespace shell
