// The client of the product's cloud service: sign-in, registration and sign-out, the data lists,
// purchase orders, and the request operation that generation uses as well.
//
// Every call builds its own request from the settings file as it is now, and every failure is
// one Chinese sentence. What keeps secrets and paid requests where they belong:
// - A POST follows no redirect: a 3xx answer is an unusable answer. (Followed, a 301/302 would
//   turn an order into a GET and report whatever list came back as success; a 307/308 would
//   re-post the order, the generation or the password to the host the Location names.)
// - A GET follows at most 5 redirects by hand, each target checked by the address rule, and
//   only the first request carries the token.
// - Success bodies are cut at 200 MiB while they arrive, error bodies over 10 MiB count as empty,
//   and every answer is read with the depth-limited reader before anything walks the tree.
// - The token from a sign-in answer must be fit for a header line, or it is refused.
#pragma once

#include "ai/cloud_records.h"
#include "ai/secrets.h"
#include "ai/settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ai {

// A failed cloud call: a finished sentence, or an answer with status 400 or above and its body.
struct CallError {
  struct Text {
    std::string message;
  };
  struct Status {
    std::uint16_t status;
    std::string body;
  };
  std::variant<Text, Status> what;
};

inline constexpr std::string_view signed_out_text = "还没有登录澜岑账号";
inline constexpr std::string_view unreachable_text = "连不上后台，请检查网络";
inline constexpr std::string_view bad_answer_text = "后台返回的内容不对";

// Why nothing may be sent with these settings: signed out (status 401 carrying
// `signed_out_text`), or a service address that the address rule refuses (a hand-edited file;
// the token goes to no other host than the settings page would accept). None when it may.
std::optional<CallError> unsendable(const Settings& settings);

// Calls `server_url` + "/api/client/" + `path` with the token: GET without a body, POST with it
// as JSON; connect limit 15 s and `limit_seconds` for the whole exchange. When `unsendable` says
// why not, it sends nothing and fails with that.
std::expected<nlohmann::json, CallError> request(const Settings& settings, std::string_view path,
                                                 const std::optional<nlohmann::json>& body, long limit_seconds);

// The service's detail alone when there is one, else the status sentence; a text as it is. The
// `secrets` are masked in whatever the service wrote.
std::string api_error(const CallError& error, const Secrets& secrets);

// One of the service's lists by kind ("jobs", "models", "orders", "ledger", "billing",
// "templates"); a refusal reads as the status sentence with the service's detail.
std::expected<nlohmann::json, std::string> server_data(const Settings& settings, std::string_view kind);

// Signs in (path "login", label "登录") or registers (path "register", label "注册"): the
// settings to keep afterwards. Stores nothing.
std::expected<Settings, std::string> sign_in(const Settings& current, std::string_view url, std::string_view path,
                                             std::string_view label, std::string_view account,
                                             std::string_view password);

// The command bodies over the settings file at `path`.
std::expected<Public, std::string> login(const std::filesystem::path& path, std::string_view url,
                                         std::string_view account, std::string_view password, bool register_account);
std::expected<Public, std::string> logout(const std::filesystem::path& path);
std::expected<nlohmann::json, std::string> place_order(const std::filesystem::path& path, const Order& order);

}  // namespace ai
