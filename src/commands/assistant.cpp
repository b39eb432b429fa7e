// The assistant commands: `ai_settings` and `save_ai_settings` read and store the assistant's
// settings (secrets through the keyring, which is why they run on the blocking pool: a keyring
// that does not answer keeps only its own call waiting, never the window and the other
// commands), `ai_chat` runs one assistant request.
#include "commands/commands.h"

#include "ai/chat.h"
#include "ai/settings.h"
#include "shell/paths.h"
#include "shell/router.h"

namespace commands {

namespace {

using shell::App;
using shell::Body;
using shell::Call;
using shell::json;

// ai_settings {}: the masked view of the stored settings.
std::expected<Body, std::string> ai_settings(App& app, const Call&) {
  return [&app]() -> shell::Result {
    auto path = shell::ai_path(app);
    if (!path) return std::unexpected(path.error());
    return shell::JsonText{ai::write(ai::load(*path).to_public())};
  };
}

// save_ai_settings {"settings"}: the page's settings merged into the stored ones, stored, and the
// masked view of the result. A refused merge writes nothing.
std::expected<Body, std::string> save_ai_settings(App& app, const Call& call) {
  auto incoming = shell::arg_strict<ai::Settings>(call, "settings");
  if (!incoming) return std::unexpected(incoming.error());
  return [&app, incoming = std::move(*incoming)]() -> shell::Result {
    auto path = shell::ai_path(app);
    if (!path) return std::unexpected(path.error());
    auto saved = ai::update(*path, [&](const ai::Settings& current) { return ai::Settings::merge(current, incoming); });
    if (!saved) return std::unexpected(saved.error());
    return shell::JsonText{ai::write(saved->to_public())};
  };
}

// ai_chat {"ctx", "history", "text"}: one assistant request; "还没有接入 AI" before any network call
// when the chosen mode is not ready.
std::expected<Body, std::string> ai_chat(App& app, const Call& call) {
  auto ctx = shell::arg_strict<ai::Ctx>(call, "ctx");
  if (!ctx) return std::unexpected(ctx.error());
  auto history = shell::arg_strict<std::vector<ai::Turn>>(call, "history");
  if (!history) return std::unexpected(history.error());
  auto text = shell::arg<std::string>(call, "text");
  if (!text) return std::unexpected(text.error());
  return [&app, ctx = std::move(*ctx), history = std::move(*history), text = std::move(*text)]() -> shell::Result {
    auto path = shell::ai_path(app);
    if (!path) return std::unexpected(path.error());
    ai::Settings settings = ai::load(*path);
    if (!settings.ready()) return std::unexpected(std::string("还没有接入 AI"));
    auto reply = ai::ask(settings, ctx, history, text);
    if (!reply) return std::unexpected(reply.error());
    return shell::JsonText{ai::write(*reply)};
  };
}

}  // namespace

void install_assistant(shell::Registry& r) {
  r.add("ai_settings", ai_settings);
  r.add("save_ai_settings", save_ai_settings);
  r.add("ai_chat", ai_chat);
}

}  // namespace commands
