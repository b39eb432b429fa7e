#include "ai/cloud.h"

#include "ai/address.h"
#include "ai/redirects.h"
#include "ai/request.h"
#include "platform/http.h"
#include "platform/json_read.h"
#include "platform/utf8.h"
#include "platform/vault.h"

#include <array>
#include <chrono>
#include <utility>

namespace ai {

namespace {

using json = nlohmann::json;

constexpr std::size_t max_answer = std::size_t{200} << 20;
constexpr std::size_t max_error_body = std::size_t{10} << 20;

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string api_url(std::string_view base, std::string_view path) {
  return std::string(base) + "/api/client/" + std::string(path);
}

// An error answer's body as the mappers read it: one that was cut or is over 10 MiB is empty.
std::string error_body(const http::Response& r) {
  return r.too_large || r.body.size() > max_error_body ? std::string() : r.body;
}

CallError text(std::string_view message) { return CallError{CallError::Text{std::string(message)}}; }

bool signed_in(const Settings& s) { return s.mode == "server" && s.ready(); }

// A redirect target a request may go on to: the strict service address rule, never empty.
bool service_address(std::string_view url) { return !url.empty() && address_allowed(url); }

}  // namespace

std::optional<CallError> unsendable(const Settings& settings) {
  if (!signed_in(settings)) return CallError{CallError::Status{401, compact(json{{"error", signed_out_text}})}};
  if (!address_allowed(settings.server_url)) return text(address_refused_text);
  return std::nullopt;
}

std::expected<json, CallError> request(const Settings& settings, std::string_view path, const std::optional<json>& body,
                                       long limit_seconds) {
  if (auto refused = unsendable(settings)) return std::unexpected(std::move(*refused));
  http::Request req;
  req.url = api_url(settings.server_url, path);
  req.limits.connect_ms = 15000;
  req.limits.total_ms = limit_seconds * 1000;
  req.limits.max_body = max_answer;
  req.headers.emplace_back("authorization", "Bearer " + settings.server_token);
  std::expected<http::Response, http::Error> answer;
  if (body) {
    req.method = "POST";
    req.headers.emplace_back("content-type", "application/json");
    req.body = compact(*body);
    answer = http::perform(req);
  } else {
    // The limit covers the whole exchange, redirects included: each hop gets what is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    auto followed = follow(req.url, service_address, [&](const std::string& url, int n) {
      http::Request hop = req;
      hop.url = url;
      if (n > 0) hop.headers.clear();  // the token stays with the service's own address
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return std::expected<http::Response, http::Error>(
            std::unexpected(http::Error{http::Fail::network_error, "time limit reached"}));
      hop.limits.total_ms = static_cast<long>(left.count());
      return http::perform(hop);
    });
    if (!followed) {
      // A redirect without a target is an answer, just not a usable one; everything else (a
      // refused target, too many hops, no connection) means the service was not reached.
      const auto* fault = std::get_if<RedirectFault>(&followed.error());
      if (fault && *fault == RedirectFault::missing_location) return std::unexpected(text(bad_answer_text));
      return std::unexpected(text(unreachable_text));
    }
    answer = std::move(*followed);
  }
  if (!answer) return std::unexpected(text(unreachable_text));
  if (answer->status >= 400)
    return std::unexpected(
        CallError{CallError::Status{static_cast<std::uint16_t>(answer->status), error_body(*answer)}});
  if (answer->status < 200 || answer->status >= 300 || answer->too_large) return std::unexpected(text(bad_answer_text));
  auto value = json_read::parse(answer->body);
  if (!value) return std::unexpected(text(bad_answer_text));
  return std::move(*value);
}

std::string api_error(const CallError& error, const Secrets& secrets) {
  if (const auto* t = std::get_if<CallError::Text>(&error.what)) return t->message;
  const auto& s = std::get<CallError::Status>(error.what);
  std::string detail = error_detail(s.body, secrets);
  return detail.empty() ? status_message(s.status, s.body, secrets) : detail;
}

std::expected<json, std::string> server_data(const Settings& settings, std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> paths = {{
      {"jobs", "ai/jobs"},
      {"models", "models"},
      {"orders", "orders"},
      {"ledger", "ledger"},
      {"billing", "billing"},
      {"templates", "templates"},
  }};
  const std::string_view* path = nullptr;
  for (const auto& [k, p] : paths)
    if (k == kind) path = &p;
  if (!path) return std::unexpected("不支持的数据类型");
  if (!signed_in(settings)) return std::unexpected(std::string(signed_out_text));
  auto answer = request(settings, *path, std::nullopt, 8);
  if (answer) return std::move(*answer);
  if (const auto* s = std::get_if<CallError::Status>(&answer.error().what))
    return std::unexpected(status_message(s->status, s->body, Secrets::of(settings)));
  return std::unexpected(std::get<CallError::Text>(answer.error().what).message);
}

std::expected<Settings, std::string> sign_in(const Settings& current, std::string_view url, std::string_view path,
                                             std::string_view label, std::string_view account,
                                             std::string_view password) {
  const std::string_view name = utf8::trim(account);
  if (utf8::trim(url).empty() || name.empty() || password.empty()) return std::unexpected("请填写后台地址、账号和密码");
  Settings incoming = current;
  incoming.mode = "server";
  incoming.server_url = std::string(url);
  auto merged = Settings::merge(current, incoming);
  if (!merged) return std::unexpected(merged.error());

  // No bearer, and no redirect: followed, a 307 would post the password to the Location's host.
  http::Request req;
  req.method = "POST";
  req.url = api_url(merged->server_url, path);
  req.limits.connect_ms = 20000;
  req.limits.total_ms = 20000;
  req.headers.emplace_back("content-type", "application/json");
  req.body = compact(json{{"account", name}, {"password", password}});
  auto answer = http::perform(req);
  if (!answer) return std::unexpected("连不上后台，请检查网络和后台地址");
  if (answer->status >= 400) {
    // The password is masked too: a refusal may quote what it was sent.
    std::string detail = error_detail(error_body(*answer), Secrets::of(current).with(password));
    if (!detail.empty()) return std::unexpected(detail);
    return std::unexpected(std::string(label) + "失败（" + std::to_string(answer->status) + "），请检查后台地址");
  }
  const std::string unusable = "后台返回的内容不对，请检查后台地址";
  if (answer->status < 200 || answer->status >= 300 || answer->too_large) return std::unexpected(unusable);
  auto value = json_read::parse(answer->body);
  if (!value || !value->is_object()) return std::unexpected(unusable);
  auto token = value->find("token");
  // The token goes into every later request's header line, so CR, LF or NUL in it is refused.
  if (token == value->end() || !token->is_string() || token->get_ref<const std::string&>().empty() ||
      !http::header_safe(token->get_ref<const std::string&>()))
    return std::unexpected(unusable);
  merged->server_token = token->get<std::string>();
  auto shown = value->find("name");
  merged->server_account = shown != value->end() && shown->is_string() ? shown->get<std::string>() : std::string(name);
  return std::move(*merged);
}

std::expected<Public, std::string> login(const std::filesystem::path& path, std::string_view url,
                                         std::string_view account, std::string_view password, bool register_account) {
  vault::Patience one_wait;  // the load before the network and the update after it
  Settings current = load(path);
  auto signed_in = register_account ? sign_in(current, url, "register", "注册", account, password)
                                    : sign_in(current, url, "login", "登录", account, password);
  if (!signed_in) return std::unexpected(signed_in.error());
  // The file is read again after the network: the sign-in's own fields go onto whatever another
  // writer stored meanwhile.
  auto stored = update(path, [&](const Settings& now) -> std::expected<Settings, std::string> {
    Settings next = now;
    next.mode = signed_in->mode;
    next.server_url = signed_in->server_url;
    next.server_token = signed_in->server_token;
    next.server_account = signed_in->server_account;
    return next;
  });
  if (!stored) return std::unexpected(stored.error());
  return stored->to_public();
}

std::expected<Public, std::string> logout(const std::filesystem::path& path) {
  vault::Patience one_wait;
  Settings current = load(path);
  // The sign-out stands whatever happens, but the token goes only where the address rule allows.
  if (!current.server_token.empty() && address_allowed(current.server_url)) {
    http::Request req;
    req.method = "POST";
    req.url = api_url(current.server_url, "logout");
    req.limits.connect_ms = 5000;
    req.limits.total_ms = 5000;
    req.headers = {{"authorization", "Bearer " + current.server_token}, {"content-type", "application/json"}};
    req.body = "{}";
    (void)http::perform(req);  // the sign-out stands whatever the service answers
  }
  auto stored = update(path, [](const Settings& now) -> std::expected<Settings, std::string> {
    Settings next = now;
    next.mode = "off";
    next.server_token.clear();
    next.server_account.clear();
    return next;
  });
  if (!stored) return std::unexpected(stored.error());
  return stored->to_public();
}

std::expected<json, std::string> place_order(const std::filesystem::path& path, const Order& order) {
  Settings current = load(path);
  if (const auto* plan = std::get_if<PlanOrder>(&order.item);
      plan && plan->interval != "month" && plan->interval != "year")
    return std::unexpected("付费周期只能是月付或年付");
  auto answer = request(current, "orders", order.to_json(), 20);
  if (!answer) return std::unexpected(api_error(answer.error(), Secrets::of(current)));
  return std::move(*answer);
}

}  // namespace ai
