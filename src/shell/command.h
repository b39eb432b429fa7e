// What a command body sees: the page's call, the application handle, and how a body answers.
//
// Command bodies live in src/commands; each one is a Handler that first decodes its arguments
// (refusing the call with the argument error before any work starts) and then hands back the
// Body to run. The router decides where the Body runs (main thread, worker, blocking pool) from
// the command's mode, so bodies never deal with threads themselves.
#pragma once

#include "platform/record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

namespace shell {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// One request of the page.
struct Call {
  std::string name;
  // The JSON body (an object whose keys are the argument names), when the page sent JSON.
  std::optional<json> args;
  // The JSON body's text as it arrived, for records that refuse a key given twice.
  std::string text;
  // The raw byte body, when the page sent bytes (an empty raw body is an empty vector).
  std::optional<Bytes> raw;
  // Request headers, names in lower case.
  std::map<std::string, std::string> headers;

  // A header's value when it is visible ASCII text (space to tilde, tab allowed); else "".
  std::string header(std::string_view name) const;

  // The first key given twice inside the argument `key` of the JSON body, if any.
  std::optional<std::string> duplicate_in(std::string_view key) const;
};

// JSON already written by a writer of the module's own, for answers whose bytes are fixed
// (member order, float forms) and would change if written again from a tree.
struct JsonText {
  std::string text;
};

// A success answer: a JSON value, JSON text sent as it is, or raw bytes (only `read_media`).
using Answer = std::variant<json, Bytes, JsonText>;
using Result = std::expected<Answer, std::string>;

// Data folders as the platform gives them; each answers the path or the path error text.
struct Dirs {
  std::function<std::expected<std::filesystem::path, std::string>()> data;       // application data folder
  std::function<std::expected<std::filesystem::path, std::string>()> downloads;  // the user's Downloads
  std::function<std::expected<std::filesystem::path, std::string>()> home;       // the user's home folder
  std::function<std::expected<std::filesystem::path, std::string>()> resources;  // the executable's folder
};

// The application handle handed to every body: data folders, events to the page, and the
// process-wide managed state (registered by type, once).
class App {
 public:
  Dirs dirs;
  // Sends a named event with a JSON payload to every page. Safe from any thread.
  std::function<void(std::string_view event, const json& payload)> emit = [](std::string_view, const json&) {};

  // Registers managed state; false when a value of that type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered value of type T, or null when none is registered.
  template <class T>
  T* state() {
    std::lock_guard lock(mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

// ---- argument decoding --------------------------------------------------------------------------

// The shell's argument error: names the argument key and the command, with the reader's message.
std::string arg_error(std::string_view command, std::string_view key, std::string_view message);
// The error for a managed state that is not registered (cannot happen once start-up ran).
std::string state_error(std::string_view command, std::string_view type);

// Reads argument `key` of the call's JSON body as T. A missing key (or a call without a JSON
// body) and an unreadable value are refused with `arg_error`.
template <class T>
std::expected<T, std::string> arg(const Call& call, std::string_view key) {
  if (!call.args || !call.args->is_object() || !call.args->contains(key))
    return std::unexpected(arg_error(call.name, key, record::missing(key)));
  auto r = record::read<T>((*call.args)[std::string(key)]);
  if (!r) return std::unexpected(arg_error(call.name, key, r.error()));
  return std::move(*r);
}

// Argument `key` of the call's JSON body as it is, moved out of the call instead of copied (for
// large trees such as the whole store document); refused as `arg` refuses a missing key.
std::expected<json, std::string> take_json(Call& call, std::string_view key);

// As `arg`, for records that refuse a key given twice anywhere inside the argument.
template <class T>
std::expected<T, std::string> arg_strict(const Call& call, std::string_view key) {
  if (auto dup = call.duplicate_in(key)) return std::unexpected(arg_error(call.name, key, record::duplicate(*dup)));
  return arg<T>(call, key);
}

// Managed state of type T for the command, or the state error.
template <class T>
std::expected<T*, std::string> managed(App& app, const Call& call, std::string_view type_name) {
  if (T* t = app.state<T>()) return t;
  return std::unexpected(state_error(call.name, type_name));
}

// ---- handlers -------------------------------------------------------------------------------------

// The body of one call, with its arguments already decoded.
using Body = std::function<Result()>;
// Decodes the call's arguments and answers the body to run, or the argument error. The call is
// the handler's to take arguments from (`take_json`); most only read it.
using Handler = std::function<std::expected<Body, std::string>(App&, Call&)>;

// Where the router finds each command's handler. `add` refuses names outside the command table.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual void add(std::string_view name, Handler handler) = 0;
};

}  // namespace shell
