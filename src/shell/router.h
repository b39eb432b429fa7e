// The command router: matches a command name against the program's 31 commands and runs the
// command's handler in the command's mode (S: on the calling thread, which is the main thread;
// A: as a task on the runtime's workers; B: argument decoding on a worker, body on the blocking
// pool). Both the desktop window and the test host hand every page request to one Router.
#pragma once

#include "shell/command.h"

#include <functional>
#include <memory>
#include <string>

namespace shell {

enum class Mode { S, A, B };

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
  // False otherwise: nothing is called and the transport answers its own not-found text.
  virtual bool handle(Request request, Responder respond) = 0;
};

}  // namespace shell
