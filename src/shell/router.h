// The command router: matches a command name against the program's 31 commands and runs the
// command's handler in the command's mode (S: on the calling thread, which is the main thread;
// A: as a task on the runtime's workers; B: argument decoding on a worker, body on the blocking
// pool). Both the desktop window and the test host hand every page request to one Router.
#pragma once

#include "shell/command.h"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace rt {
class Runtime;
}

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

// One row of the command table: the command's place in the handler list and its mode.
struct CommandInfo {
  std::string_view name;
  Mode mode;
};

// The 31 commands, in handler-list order (the index is the position).
std::span<const CommandInfo> command_table();

// The position of `name` in the command table, or -1. Only names of 7 to 19 bytes can match; the
// name is then compared byte for byte with the names of its length.
int find_command(std::string_view name);

// What a command answers until its body is installed.
inline constexpr std::string_view not_ready_text = "该功能尚未完成";

// The transport's answer for a name that is not a command (names the command).
std::string not_found_text(std::string_view name);

// The wire form of an answer: JSON compact (invalid UTF-8 in strings written as U+FFFD), raw
// bytes as they are, an error text as a JSON string with status 400.
Response to_response(const Result& result);
Response error_response(std::string_view text, int status = 400);

// True when the Content-Type names a JSON body ("application/json", parameters allowed).
bool is_json_type(std::string_view content_type);

// The router of this program: a Registry for the command bodies (`commands::install`) and the
// Router every transport hands requests to. Handlers are added before the first request.
class CommandRouter final : public Router, public Registry {
 public:
  CommandRouter(App& app, rt::Runtime& runtime);

  void add(std::string_view name, Handler handler) override;
  bool handle(Request request, Responder respond) override;

  // Names `add` refused: not in the table, or given a second time.
  const std::vector<std::string>& refused() const { return refused_; }

 private:
  App& app_;
  rt::Runtime& runtime_;
  std::array<Handler, 31> handlers_;
  std::vector<std::string> refused_;
};

// A router over `app` and `runtime` holding every command body of the program.
std::unique_ptr<CommandRouter> make_router(App& app, rt::Runtime& runtime,
                                           const std::function<void(Registry&)>& install);

}  // namespace shell
