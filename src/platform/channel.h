// The command channel between the page and the back end, as every transport (the window's page
// scheme, the test host's HTTP port) speaks it: a request in, exactly one answer out, and the
// router interface the transports hand requests to. What the commands are and how they run is
// the router's business; this is only the shape of the traffic.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace channel {

using Bytes = std::vector<std::uint8_t>;

// A page request as the transport hands it over.
struct Request {
  std::string name;          // command name (the last path segment of /ipc/<name>)
  std::string content_type;  // "application/json" (parameters allowed) means a JSON body; else raw bytes
  Bytes body;                // an empty raw body arrives as no bytes
  std::map<std::string, std::string> headers;  // names in lower case
};

// The answer sent back: 200 with JSON or raw bytes, or a failure whose body is the error text
// as a JSON string.
struct Response {
  int status = 200;
  std::string content_type;  // "application/json" or "application/octet-stream"
  Bytes body;
};

// Called exactly once per taken request, from whichever thread finished the work; the transport
// moves it to its own loop before touching anything of its own.
using Responder = std::function<void(Response)>;

class Router {
 public:
  virtual ~Router() = default;
  // True when `request.name` is one of the commands: then `respond` is called exactly once.
  // False otherwise: nothing is called and the transport answers `not_found_text`.
  virtual bool handle(Request request, Responder respond) = 0;
};

// A failure answer: the text as a JSON string (ill-formed UTF-8 written as U+FFFD).
Response error_response(std::string_view text, int status = 400);

// The transport's answer for a name that is not a command (names the command).
std::string not_found_text(std::string_view name);

// True when the Content-Type names a JSON body ("application/json", parameters allowed).
bool is_json_type(std::string_view content_type);

}  // namespace channel
