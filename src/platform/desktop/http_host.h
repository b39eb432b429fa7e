// The command channel over plain HTTP on 127.0.0.1, for a browser without the window (the test
// host): the embedded page with the bridge injected, commands, events as Server-Sent Events.
//
//   GET  /                 the page (Options::page), with the page bridge injected
//   GET  /<asset key>      every asset the source knows
//   POST /ipc/<name>       a command, handed to the router as the window hands it
//   GET  /events           events as Server-Sent Events (data: {"event": ..., "payload": ...})
//   POST /test/emit        with `echo` only: {"event": name, "payload": value} is sent as an event
//
// Only requests addressed to the host itself (Host 127.0.0.1:PORT or localhost:PORT) are
// answered, so a page of another name that resolves here cannot read the page and its media token.
// Everything runs on the calling thread's default main context.
#pragma once

#include "platform/channel.h"
#include "platform/desktop/bridge.h"
#include "platform/desktop/page.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace desktop {

class HttpHost {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: any free port
    std::shared_ptr<channel::Router> router;
    AssetSource assets;
    std::string page = "index.html";
    bool echo = false;
    std::string server_name = "orvane-http";
  };

  static std::expected<std::unique_ptr<HttpHost>, std::string> start(Options options);
  ~HttpHost();
  HttpHost(const HttpHost&) = delete;
  HttpHost& operator=(const HttpHost&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& origin() const;
  std::uint16_t port() const;
  // The bridge injected into the page; set before the first page request.
  void set_bridge(BridgeConfig bridge);
  // Sends an event to every open event stream. Safe from any thread.
  std::function<void(std::string_view, const nlohmann::json&)> emitter();

  // Runs the main loop until `quit`.
  void run();
  void quit();

  struct State;

 private:
  explicit HttpHost(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace desktop
