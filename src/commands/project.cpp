// load_db and save_db: the whole store document in and out, one at a time under store::Lock.
#include "commands/commands.h"

#include "shell/paths.h"
#include "store/lock.h"
#include "store/store.h"

namespace commands {

namespace {

shell::Result load_db(shell::App& app, store::Lock& lock) {
  // Held until return, so the read can't overlap a save_db that uses the same lock.
  auto held = lock.acquire();
  if (!held) return std::unexpected(held.error());
  auto root = shell::store_root(app);
  if (!root) return std::unexpected(root.error());
  auto text = store::load_text(*root);
  if (!text) return std::unexpected(text.error());
  // The stored text goes out as it was loaded, with no JSON tree built here.
  return shell::Answer(shell::JsonText{std::move(*text)});
}

// Takes the lock before resolving the folder and keeps it through the write; any failure returns
// its error, and success answers null.
shell::Result save_db(shell::App& app, store::Lock& lock, const shell::json& db) {
  auto held = lock.acquire();
  if (!held) return std::unexpected(held.error());
  auto root = shell::store_root(app);
  if (!root) return std::unexpected(root.error());
  if (auto r = store::save(*root, db); !r) return std::unexpected(r.error());
  return shell::Answer(shell::json(nullptr));
}

}  // namespace

void install_project(shell::Registry& registry) {
  registry.add("load_db", [](shell::App& app, const shell::Call& call) -> std::expected<shell::Body, std::string> {
    auto lock = shell::managed<store::Lock>(app, call, "store::Lock");
    if (!lock) return std::unexpected(lock.error());
    // Only a handle to the lock is captured; load_db acquires it when the body runs, so waiting
    // for another load or save doesn't happen while decoding.
    return shell::Body([&app, lock = *lock] { return load_db(app, *lock); });
  });
  registry.add("save_db", [](shell::App& app, shell::Call& call) -> std::expected<shell::Body, std::string> {
    // The whole store document: moved along, never copied.
    auto db = shell::take_json(call, "db");
    if (!db) return std::unexpected(db.error());
    auto lock = shell::managed<store::Lock>(app, call, "store::Lock");
    if (!lock) return std::unexpected(lock.error());
    // Copying the body copies this pointer, not the document, and const keeps the shared tree
    // unchanged between runs.
    auto doc = std::make_shared<const shell::json>(std::move(*db));
    return shell::Body([&app, lock = *lock, doc] { return save_db(app, *lock, *doc); });
  });
}

}  // namespace commands
