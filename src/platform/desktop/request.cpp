/*
 * Turns an HTTP command call into a channel::Request with its decoded name, headers, content type
 * and body.
 */
#include "platform/desktop/request.h"

#include <libsoup/soup.h>

#include <string>

namespace desktop {

channel::Request command_request(std::string_view encoded_name, SoupMessageHeaders* headers, channel::Bytes body) {
  channel::Request call;
  std::string encoded(encoded_name);
  // "a%20b" becomes "a b"; null means a malformed escape such as "%zz", and the name is then
  // passed on undecoded.
  if (char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr)) {
    call.name = decoded;
    g_free(decoded);
  } else {
    call.name = std::move(encoded);
  }
  if (headers) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string key(name);
      // Header names ignore case, so lower-casing lets the "content-type" lookup below match any
      // spelling.
      for (char& c : key) c = g_ascii_tolower(c);
      call.headers.emplace(std::move(key), value);
    }
  }
  if (auto it = call.headers.find("content-type"); it != call.headers.end()) call.content_type = it->second;
  call.body = std::move(body);
  return call;
}

}  // namespace desktop
