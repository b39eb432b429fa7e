// One command through a real router, in process, as a transport hands it over: the request goes
// in, the test waits for the one answer (from whichever thread the router finishes on). Shared by
// the command suites so that each reads as its cases, not as its plumbing.
#pragma once

#include "platform/channel.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace support {

struct Answer {
  int status = 0;            // 0: the router did not take the request, or no answer in time
  std::string content_type;  // as the router set it
  std::string text;          // the body's bytes
  std::string error;         // why there is no answer ("" when there is one)

  // The body read as JSON (discarded when it is not JSON).
  nlohmann::json json() const { return nlohmann::json::parse(text, nullptr, false); }
  // The error text of a refused call, "" when it succeeded (or the body is not a JSON string).
  std::string refusal() const {
    if (status == 200) return "";
    auto v = json();
    return v.is_string() ? v.get<std::string>() : std::string();
  }
};

inline Answer send(channel::Router& router, channel::Request request,
                   std::chrono::milliseconds wait = std::chrono::seconds(30)) {
  auto promise = std::make_shared<std::promise<channel::Response>>();
  auto future = promise->get_future();
  Answer a;
  if (!router.handle(std::move(request), [promise](channel::Response r) { promise->set_value(std::move(r)); })) {
    a.error = "not a command";
    return a;
  }
  if (future.wait_for(wait) != std::future_status::ready) {
    a.error = "no answer";
    return a;
  }
  auto r = future.get();
  a.status = r.status;
  a.content_type = std::move(r.content_type);
  a.text.assign(r.body.begin(), r.body.end());
  return a;
}

// A JSON call with the body text as given (so malformed bodies can be sent too).
inline Answer call(channel::Router& router, std::string name, std::string_view body,
                   std::chrono::milliseconds wait = std::chrono::seconds(30)) {
  channel::Request r;
  r.name = std::move(name);
  r.content_type = "application/json";
  r.body.assign(body.begin(), body.end());
  return send(router, std::move(r), wait);
}

inline Answer call(channel::Router& router, std::string name, const nlohmann::json& args,
                   std::chrono::milliseconds wait = std::chrono::seconds(30)) {
  return call(router, std::move(name), std::string_view(args.dump()), wait);
}

// A raw-bytes call with its x-* headers (names in lower case).
inline Answer call_raw(channel::Router& router, std::string name, std::string_view bytes,
                       std::map<std::string, std::string> headers,
                       std::chrono::milliseconds wait = std::chrono::seconds(30)) {
  channel::Request r;
  r.name = std::move(name);
  r.content_type = "application/octet-stream";
  r.body.assign(bytes.begin(), bytes.end());
  r.headers = std::move(headers);
  return send(router, std::move(r), wait);
}

}  // namespace support
