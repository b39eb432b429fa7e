/*
 * Fills the transport's addresses into the bridge script and builds the script text that carries
 * it, or a single event, to the page. Names and addresses pass through js_string; event payloads
 * are inserted as they are.
 */
#include "platform/desktop/bridge.h"

#include <nlohmann/json.hpp>

// bridge.js, generated into the build folder as a C array (see CMakeLists.txt).
extern "C" const char orvane_bridge_js[];

namespace desktop {

namespace {
std::string js_string(std::string_view s) {
  // JSON string form, with "</" broken up so the text is safe inside an inline <script>.
  std::string out = nlohmann::json(std::string(s)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // Only the "<" is consumed here and the "/" follows on the next turn, so "</script>" becomes
  // "<\/script>", which JavaScript reads as the same string.
  std::string safe;
  safe.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '<' && i + 1 < out.size() && out[i + 1] == '/')
      safe += "<\\";
    else
      safe += out[i];
  }
  return safe;
}
}  // namespace

std::string bridge_script(const BridgeConfig& c) {
  std::string script = orvane_bridge_js;
  constexpr std::string_view marker = "/*ORVANE_CONFIG*/";
  auto at = script.find(marker);
  if (at == std::string::npos) return script;
  // The text from the marker up to the next ";" is replaced, and the ";" itself stays to end the
  // statement.
  auto end = script.find(';', at);
  std::string config = "{\"ipc\": " + js_string(c.ipc) + ", \"media\": " + js_string(c.media) +
                       ", \"events\": " + (c.events.empty() ? std::string("null") : js_string(c.events)) + "}";
  script.replace(at, end - at, config);
  return script;
}

std::string inject_bridge(std::string_view html, const BridgeConfig& config) {
  std::string tag = "<script>" + bridge_script(config) + "</script>";
  std::string out(html);
  auto head = out.find("<head>");
  if (head == std::string::npos) return tag + out;
  out.insert(head + 6, "\n" + tag);
  return out;
}

// The payload becomes part of the program text, so it must be complete JSON. The leading test
// makes the statement do nothing on a page without the bridge.
std::string emit_script(std::string_view event, std::string_view payload_json) {
  return "window.__ORVANE__ && window.__ORVANE__._emit(" + js_string(event) + ", " + std::string(payload_json) + ");";
}

}  // namespace desktop
