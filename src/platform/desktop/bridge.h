// The page bridge script (bridge.js), with its addresses filled in for one transport.
#pragma once

#include <string>
#include <string_view>

namespace desktop {

struct BridgeConfig {
  std::string ipc;     // command base, the name is appended: "orvane://localhost/ipc/"
  std::string media;   // media server base, the encoded path is appended: "http://127.0.0.1:P/TOKEN/"
  std::string events;  // event-stream address (test host), or empty when native code calls _emit
};

// The script text to inject at document start.
std::string bridge_script(const BridgeConfig& config);

// `html` with the bridge placed as an inline script right after <head> (or first, without one).
std::string inject_bridge(std::string_view html, const BridgeConfig& config);

// The JavaScript statement that delivers one event to the page (`payload_json` is JSON text).
std::string emit_script(std::string_view event, std::string_view payload_json);

}  // namespace desktop
