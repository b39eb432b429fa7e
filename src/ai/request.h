// Model requests: a chat turned into one HTTP request for the route the settings choose, sent
// through the platform's client, every failure turned into one Chinese sentence.
//
// - Bodies are generic JSON trees written compact with their keys in ascending byte order.
// - `send` follows no redirect (a 3xx answer fails with its status sentence, so a key never
//   travels on to the host a Location names), caps every answer body at 10 MiB while it arrives,
//   and reads a success body through the depth-limited reader (a hostile answer nested thousands
//   deep is refused before a tree is built).
// - `status_message` and `error_detail` also word the cloud service's failures.
#pragma once

#include "ai/secrets.h"
#include "ai/settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai {

using json = nlohmann::json;

struct Message {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

struct HttpReq {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  json body = json::object();
};

struct SendError {
  std::optional<std::uint16_t> status;  // none when no HTTP answer came back
  std::string message;
};

inline constexpr std::string_view not_connected_text = "还没有接入 AI，请先到「设置」里配置";
inline constexpr std::string_view key_missing_text = "请先在「设置」里填写模型名和 API Key";
inline constexpr std::string_view server_missing_text = "请先在「设置」里填写后台地址和桌面令牌";
inline constexpr std::string_view not_json_prefix = "模型返回的不是 JSON：";
inline constexpr std::string_view transport_prefix = "连不上模型服务，请检查网络和接口地址（";

// The request for the settings' route. `json_wanted` adds "response_format" on Chat Completions.
std::expected<HttpReq, std::string> build(const Settings& settings, const std::vector<Message>& messages,
                                          bool json_wanted);

// POSTs the request (connect 15 s, 120 s in all) and answers the answer's JSON value. The
// `secrets` are masked in every text of the answer that goes into a failure.
std::expected<json, SendError> send(const HttpReq& request, const Secrets& secrets);

// "{sentence}（{status}）" and, when the body holds a detail, "：{detail}".
std::string status_message(std::uint16_t status, std::string_view body, const Secrets& secrets);

// The first string among error.message, error and message of a JSON body (an empty one counts),
// with the `secrets` masked, then cut to 160 characters (so no cut leaves part of a secret);
// "" when there is none.
std::string error_detail(std::string_view body, const Secrets& secrets);

// A JSON text read with the depth limit; the error is worded "Failed to read JSON: ...".
std::expected<json, std::string> read_json(std::string_view text);

// The sentence for an answer body that is not usable JSON.
std::string not_json(std::string_view reader_error);

}  // namespace ai
