// The assistant and cloud commands. `ai_settings`, `save_ai_settings` and `ai_chat` run the
// assistant's settings and chat; the cloud commands still read their arguments, so the page gets
// the argument error for a malformed call, and then answer the placeholder text instead of
// pretending to work (their arguments are checked at the JSON level: present, and of the right
// kind).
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

enum class Kind { text, array, record, tagged, any };

struct Param {
  const char* key;
  Kind kind;
  const char* type = "";  // the record's name, for messages
};

std::expected<void, std::string> check(const Call& call, const Param& p) {
  auto value = shell::arg<json>(call, p.key);
  if (!value) return std::unexpected(value.error());
  const json& v = *value;
  auto refuse = [&](std::string_view expected) {
    return std::unexpected(shell::arg_error(call.name, p.key, record::wrong_type(v, expected)));
  };
  switch (p.kind) {
    case Kind::text:
      if (!v.is_string()) return refuse("字符串");
      break;
    case Kind::array:
      if (!v.is_array()) return refuse("数组");
      break;
    case Kind::record:
      if (!v.is_object() && !v.is_array()) return refuse("struct " + std::string(p.type));
      break;
    case Kind::tagged:
      if (!v.is_object()) return refuse("enum " + std::string(p.type));
      break;
    case Kind::any:
      break;
  }
  return {};
}

shell::Handler placeholder(std::vector<Param> params) {
  return [params = std::move(params)](App&, const Call& call) -> std::expected<Body, std::string> {
    for (const auto& p : params)
      if (auto ok = check(call, p); !ok) return std::unexpected(ok.error());
    return Body([]() -> shell::Result { return std::unexpected(std::string(shell::not_ready_text)); });
  };
}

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
  r.add("server_register", placeholder({{"url", Kind::text}, {"account", Kind::text}, {"password", Kind::text}}));
  r.add("server_login", placeholder({{"url", Kind::text}, {"account", Kind::text}, {"password", Kind::text}}));
  r.add("server_logout", placeholder({}));
  r.add("server_data", placeholder({{"kind", Kind::text}}));
  r.add("server_order", placeholder({{"order", Kind::tagged, "Order"}}));
  r.add("generate", placeholder({{"req", Kind::record, "GenReq"}}));
  r.add("generation_job", placeholder({{"id", Kind::any}}));
  r.add("save_generated", placeholder({{"kind", Kind::text}, {"output", Kind::record, "Output"}}));
  r.add("ai_chat", ai_chat);
}

}  // namespace commands
