// The shell's JSON writer, for command answers and event payloads: compact, object keys in
// ascending byte order, strings with ill-formed UTF-8 written as U+FFFD, integers exactly, and
// floats in their shortest round-trip form (a whole number keeps ".0", a non-finite value is
// null). nlohmann's own dump writes some floats with 17 digits (0.001298 comes out as
// 0.0012979999999999999), so nothing bound for the page goes through it directly.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace shell {

std::string dump(const nlohmann::json& value);

}  // namespace shell
