// The cloud account and generation commands: read the arguments, resolve the one path each needs,
// and hand the body of the cloud client to the blocking pool. The service's answers go back as
// the trees they arrived as (the router writes them with their keys in byte order).
#include "commands/commands.h"

#include "ai/cloud.h"
#include "ai/generation.h"
#include "shell/paths.h"

namespace commands {

namespace {

using shell::App;
using shell::Body;
using shell::Call;
using shell::json;

using Handled = std::expected<Body, std::string>;

shell::Result public_answer(const std::expected<ai::Public, std::string>& view) {
  if (!view) return std::unexpected(view.error());
  return shell::JsonText{ai::write(*view)};
}

shell::Result tree_answer(std::expected<json, std::string> value) {
  if (!value) return std::unexpected(value.error());
  return std::move(*value);
}

// server_login / server_register {"url", "account", "password"}
shell::Handler sign_in(bool register_account) {
  return [register_account](App& app, const Call& call) -> Handled {
    auto url = shell::arg<std::string>(call, "url");
    if (!url) return std::unexpected(url.error());
    auto account = shell::arg<std::string>(call, "account");
    if (!account) return std::unexpected(account.error());
    auto password = shell::arg<std::string>(call, "password");
    if (!password) return std::unexpected(password.error());
    auto path = shell::ai_path(app);
    if (!path) return std::unexpected(path.error());
    return [=, path = *path]() -> shell::Result {
      return public_answer(ai::login(path, *url, *account, *password, register_account));
    };
  };
}

// server_logout {}
Handled server_logout(App& app, const Call&) {
  auto path = shell::ai_path(app);
  if (!path) return std::unexpected(path.error());
  return [path = *path]() -> shell::Result { return public_answer(ai::logout(path)); };
}

// server_data {"kind"}
Handled server_data(App& app, const Call& call) {
  auto kind = shell::arg<std::string>(call, "kind");
  if (!kind) return std::unexpected(kind.error());
  auto path = shell::ai_path(app);
  if (!path) return std::unexpected(path.error());
  return [kind = *kind, path = *path]() -> shell::Result { return tree_answer(ai::server_data(ai::load(path), kind)); };
}

// server_order {"order"}
Handled server_order(App& app, const Call& call) {
  auto order = shell::arg<ai::Order>(call, "order");
  if (!order) return std::unexpected(order.error());
  auto path = shell::ai_path(app);
  if (!path) return std::unexpected(path.error());
  return [order = *order, path = *path]() -> shell::Result { return tree_answer(ai::place_order(path, order)); };
}

// generate {"req"}
Handled generate(App& app, const Call& call) {
  auto req = shell::arg<ai::GenReq>(call, "req");
  if (!req) return std::unexpected(req.error());
  auto path = shell::ai_path(app);
  if (!path) return std::unexpected(path.error());
  return [req = std::move(*req), path = *path]() -> shell::Result { return tree_answer(ai::generate(path, req)); };
}

// generation_job {"id"}: any JSON value; the body turns it into the job's text.
Handled generation_job(App& app, const Call& call) {
  auto id = shell::arg<json>(call, "id");
  if (!id) return std::unexpected(id.error());
  auto path = shell::ai_path(app);
  if (!path) return std::unexpected(path.error());
  return [id = std::move(*id), path = *path]() -> shell::Result { return tree_answer(ai::generation_job(path, id)); };
}

// The optional "job" and "index" of save_generated: which output of which job is kept. Absent
// (or a null "job"), the save is of no job in particular.
std::expected<std::optional<ai::ResultKey>, std::string> result_key(const Call& call) {
  const json* args = call.args && call.args->is_object() ? &*call.args : nullptr;
  if (!args || !args->contains("job") || (*args)["job"].is_null()) return std::nullopt;
  ai::ResultKey key;
  key.job = ai::job_id_text((*args)["job"]);
  if (args->contains("index")) {
    auto index = shell::arg<std::uint64_t>(call, "index");
    if (!index) return std::unexpected(index.error());
    key.index = *index;
  }
  return key;
}

// save_generated {"kind", "output", "job"?, "index"?}
Handled save_generated(App& app, const Call& call) {
  auto kind = shell::arg<std::string>(call, "kind");
  if (!kind) return std::unexpected(kind.error());
  auto output = shell::arg<ai::Output>(call, "output");
  if (!output) return std::unexpected(output.error());
  auto key = result_key(call);
  if (!key) return std::unexpected(key.error());
  auto root = shell::store_root(app);
  if (!root) return std::unexpected(root.error());
  // Only a local http download reads the settings (for the service's own address).
  auto settings = shell::ai_path(app);
  std::optional<std::filesystem::path> settings_path;
  if (settings) settings_path = *settings;
  return [kind = *kind, output = std::move(*output), root = *root, settings_path, key = *key]() -> shell::Result {
    auto saved = ai::save_generated(root, kind, output, settings_path, key);
    if (!saved) return std::unexpected(saved.error());
    return saved->to_json();
  };
}

}  // namespace

void install_cloud(shell::Registry& r) {
  r.add("server_register", sign_in(true));
  r.add("server_login", sign_in(false));
  r.add("server_logout", server_logout);
  r.add("server_data", server_data);
  r.add("server_order", server_order);
  r.add("generate", generate);
  r.add("generation_job", generation_job);
  r.add("save_generated", save_generated);
}

}  // namespace commands
