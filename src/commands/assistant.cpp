// The assistant and cloud commands. Their bodies come with the assistant and its cloud client;
// until then each command still reads its arguments, so the page gets the argument error for a
// malformed call, and then answers the placeholder text instead of pretending to work.
//
// Arguments are checked at the JSON level here (present, and of the right kind: text, array,
// or a record in object or array form); the full record readers replace these checks when the
// records land.
#include "commands/commands.h"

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

}  // namespace

void install_assistant(shell::Registry& r) {
  r.add("ai_settings", placeholder({}));
  r.add("save_ai_settings", placeholder({{"settings", Kind::record, "Settings"}}));
  r.add("ai_chat", placeholder({{"ctx", Kind::record, "Ctx"}, {"history", Kind::array}, {"text", Kind::text}}));
}

}  // namespace commands
