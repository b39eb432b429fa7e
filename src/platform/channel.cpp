/*
 * Builds the failure answers shared by the transports and recognises JSON content types.
 */
#include "platform/channel.h"

#include "platform/json_write.h"
#include "platform/utf8.h"

namespace channel {

Response error_response(std::string_view text, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  std::string body;
  json_write::append_string(body, utf8::lossy(text));
  r.body.assign(body.begin(), body.end());
  return r;
}

std::string not_found_text(std::string_view name) { return "找不到命令 " + utf8::lossy(name); }

bool is_json_type(std::string_view content_type) {
  // Without a ";" this is npos, and substr then takes the whole text.
  auto semi = content_type.find(';');
  auto type = content_type.substr(0, semi);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  constexpr std::string_view want = "application/json";
  if (type.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    char c = type[i];
    // Only ASCII letters are folded, independent of the locale, so "Application/JSON;
    // charset=utf-8" matches while "application/jsonp" already fails on its length.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

}  // namespace channel
