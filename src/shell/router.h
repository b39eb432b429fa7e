// The command router: matches a command name against the program's 31 commands and runs the
// command's handler in the command's mode (S: on the calling thread, which is the main thread;
// A: as a task on the runtime's workers; B: argument decoding on a worker, body on the blocking
// pool). Both the desktop window and the test host hand every page request to one Router.
#pragma once

#include "platform/channel.h"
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

// The channel's shapes, as the router and the command code name them.
using channel::error_response;
using channel::is_json_type;
using channel::not_found_text;
using channel::Request;
using channel::Responder;
using channel::Response;
using channel::Router;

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

// A JSON body larger than this is refused unread, with `too_large_text` (a whole store document of
// a thousand projects is about half a megabyte).
inline constexpr std::size_t max_json_body = 32u * 1024 * 1024;
// `save_generated` may carry a whole inline image: its Base64 text may be 41,943,044 characters
// (30 MiB decoded), which the general bound would refuse before the image's own size rule is
// reached. It gets 41 MiB: that text, and a megabyte less four bytes for the rest of its record.
inline constexpr std::size_t max_result_body = 41u * 1024 * 1024;
// The bound for the JSON body of `command`.
std::size_t json_body_limit(std::string_view command);
std::string too_large_text(std::string_view command);

// The refusal of a JSON body nested deeper than the reader's limit, where no argument can be
// named; inside an argument it is that argument's error with this text.
inline constexpr std::string_view too_deep_text = "请求内容层级太深";

// What a command answers until its body is installed.
inline constexpr std::string_view not_ready_text = "该功能尚未完成";

// The wire form of an answer: JSON compact (invalid UTF-8 in strings written as U+FFFD), raw
// bytes as they are, an error text as a JSON string with status 400.
Response to_response(Result result);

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
