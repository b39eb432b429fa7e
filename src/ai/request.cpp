/*
 * Turns a chat into one HTTP POST and its answer into a JSON tree or one sentence for the user.
 * build picks the route from the settings' mode and provider and fills in address, headers and
 * body without touching the network; send performs that request and sorts the outcome. Error
 * statuses are worded by status_message, which adds whatever detail error_detail finds in the
 * body, while other answers go through read_json. Nothing is kept between calls, so the caller
 * hands the same secrets along for masking.
 */
#include "ai/request.h"

#include "ai/address.h"
#include "platform/http.h"
#include "platform/json_read.h"
#include "platform/utf8.h"

namespace ai {

namespace {

json message_array(const std::vector<Message>& messages, bool with_system) {
  json out = json::array();
  for (const auto& m : messages)
    if (with_system || m.role != "system") out.push_back({{"role", m.role}, {"content", m.content}});
  return out;
}

// The case labels win over the range in the default: 504 reads as a timeout, while 503 gets the
// temporary failure sentence. Whatever is left, such as 400 or a 302, gets the general one.
std::string_view sentence(std::uint16_t status) {
  switch (status) {
    case 401:
    case 403: return "密钥或令牌无效，或者没有权限";
    case 402: return "额度不足，请到「充值」页加购";
    case 404: return "接口地址或模型名不对";
    case 408:
    case 504: return "模型响应超时，请重试";
    case 429: return "请求太频繁或额度用完了，请稍后再试";
    default: return status >= 500 && status <= 599 ? "模型服务暂时出错，请稍后重试" : "模型请求失败";
  }
}

}  // namespace

// The depth is checked on the raw text first, because the second parse below builds its tree
// without that limit.
std::expected<json, std::string> read_json(std::string_view text) {
  if (!json_read::within_depth(text))
    return std::unexpected("Failed to read JSON: nesting deeper than " + std::to_string(json_read::max_depth) +
                           " levels");
  auto tree = json_read::parse(text);
  if (tree) return std::move(*tree);
  // Only to word the failure: the depth is known to be within the limit here.
  try {
    json ignored = json::parse(text);
    (void)ignored;
  } catch (const json::exception& e) {
    return std::unexpected("Failed to read JSON: " + std::string(e.what()));
  }
  // Reached when the second parser accepts a text the first one refused, so there is no exception
  // to quote.
  return std::unexpected(std::string("Failed to read JSON: invalid JSON"));
}

std::string not_json(std::string_view reader_error) { return std::string(not_json_prefix) + std::string(reader_error); }

std::string error_detail(std::string_view body, const Secrets& secrets) {
  // A body that does not parse leaves this null, which ends in an empty detail rather than an
  // error.
  json v = nullptr;
  if (auto tree = json_read::parse(body)) v = std::move(*tree);
  const json* found = nullptr;
  if (v.is_object()) {
    auto e = v.find("error");
    if (e != v.end() && e->is_object()) {
      auto m = e->find("message");
      if (m != e->end() && m->is_string()) found = &*m;
    }
    // The search goes on only while no string was found, so an empty error.message still hides a
    // filled top-level message.
    if (!found && e != v.end() && e->is_string()) found = &*e;
    if (!found) {
      auto m = v.find("message");
      if (m != v.end() && m->is_string()) found = &*m;
    }
  }
  if (!found) return "";
  return std::string(utf8::take(secrets.hide(found->get_ref<const std::string&>()), 160));
}

std::string status_message(std::uint16_t status, std::string_view body, const Secrets& secrets) {
  std::string out(sentence(status));
  out += "（" + std::to_string(status) + "）";
  std::string detail = error_detail(body, secrets);
  if (!detail.empty()) out += "：" + detail;
  return out;
}

std::expected<HttpReq, std::string> build(const Settings& s, const std::vector<Message>& messages, bool json_wanted) {
  HttpReq r;
  if (s.mode == "key") {
    if (s.api_key.empty() || s.model.empty()) return std::unexpected(std::string(key_missing_text));
    // base() has already dropped trailing slashes, so the paths below can be appended directly.
    std::string base = s.base();
    // A hand-edited file is held to the same address rule as the settings page.
    if (!address_allowed(base)) return std::unexpected(std::string(address_refused_text));
    if (s.provider == "anthropic") {
      r.url = base + "/v1/messages";
      r.headers = {{"x-api-key", s.api_key}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
      std::string system;
      // A flag, not system.empty(), decides on the separator: an empty first system message
      // followed by "b" gives a newline and then "b".
      bool first = true;
      for (const auto& m : messages) {
        if (m.role != "system") continue;
        if (!first) system += '\n';
        first = false;
        system += m.content;
      }
      // System messages travel in their own field here, so they are left out of the array. The
      // field is sent even when it is empty.
      r.body = {{"model", s.model},
                {"max_tokens", 2048},
                {"temperature", 0.2},
                {"system", system},
                {"messages", message_array(messages, false)}};
    } else {
      r.url = base + "/chat/completions";
      r.headers = {{"authorization", "Bearer " + s.api_key}, {"content-type", "application/json"}};
      r.body = {{"model", s.model}, {"temperature", 0.2}, {"messages", message_array(messages, true)}};
      if (json_wanted) r.body["response_format"] = {{"type", "json_object"}};
    }
    return r;
  }
  if (s.mode == "server") {
    if (s.server_url.empty() || s.server_token.empty()) return std::unexpected(std::string(server_missing_text));
    std::string base = trim_address(s.server_url);
    if (!address_allowed(base)) return std::unexpected(std::string(address_refused_text));
    r.url = base + "/api/client/ai/chat";
    r.headers = {{"authorization", "Bearer " + s.server_token}, {"content-type", "application/json"}};
    r.body = {{"capability", "chat"}, {"json", true}, {"messages", message_array(messages, true)}};
    return r;
  }
  return std::unexpected(std::string(not_connected_text));
}

std::expected<json, SendError> send(const HttpReq& request, const Secrets& secrets) {
  http::Request h;
  h.method = "POST";
  h.url = request.url;
  h.headers = request.headers;
  // With the replace handler, invalid UTF-8 in a message becomes U+FFFD; the default handler would
  // throw here.
  h.body = request.body.dump(-1, ' ', false, json::error_handler_t::replace);
  h.limits.connect_ms = 15000;
  h.limits.total_ms = 120000;
  auto answer = http::perform(h);
  if (!answer)
    return std::unexpected(SendError{
        std::nullopt, std::string(transport_prefix) + std::string(http::kind_name(answer.error().kind)) + "）"});
  const auto status = static_cast<std::uint16_t>(answer->status);
  // A 3xx is never followed (see the header), so it fails like an error status.
  if (answer->status >= 300)
    return std::unexpected(SendError{status, status_message(status, answer->too_large ? "" : answer->body, secrets)});
  // Checked after the status, so an oversized error answer keeps its status sentence, only without
  // a detail. The status stays empty from here on, although an answer did arrive.
  if (answer->too_large)
    return std::unexpected(SendError{std::nullopt, not_json("Failed to read JSON: answer larger than 10 MiB")});
  auto value = read_json(answer->body);
  // The reader's words quote the text it stopped at, which is the peer's.
  if (!value) return std::unexpected(SendError{std::nullopt, not_json(secrets.hide(value.error()))});
  return std::move(*value);
}

}  // namespace ai
