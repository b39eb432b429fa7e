#include "commands/commands.h"

#include "chat/parse.h"

namespace commands {

namespace {

// parse_chat {"text", "count"}: the local parser's operations as a JSON array, or its message
// (question, refusal, bounds message or help text) as the error the chat panel shows.
std::expected<shell::Body, std::string> parse_chat(shell::App&, const shell::Call& call) {
  auto text = shell::arg<std::string>(call, "text");
  if (!text) return std::unexpected(text.error());
  auto count = shell::arg<std::uint64_t>(call, "count");
  if (!count) return std::unexpected(count.error());
  return [text = std::move(*text), count = *count]() -> shell::Result {
    auto ops = chat::parse(text, count);
    if (!ops) return std::unexpected(ops.error());
    // The writer fixes member order and float forms; the answer goes out exactly as written.
    return shell::JsonText{chat::write(*ops)};
  };
}

// local_answer {"text"}: the help text for a greeting or a question about the assistant, else null.
std::expected<shell::Body, std::string> local_answer(shell::App&, const shell::Call& call) {
  auto text = shell::arg<std::string>(call, "text");
  if (!text) return std::unexpected(text.error());
  return [text = std::move(*text)]() -> shell::Result {
    auto help = chat::answer(text);
    return help ? shell::json(*help) : shell::json(nullptr);
  };
}

}  // namespace

void install_chat(shell::Registry& registry) {
  registry.add("parse_chat", parse_chat);
  registry.add("local_answer", local_answer);
}

}  // namespace commands
