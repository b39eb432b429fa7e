/*
 * Opens an IPv4 loopback HTTP server and checks which requests are addressed to it.
 * listen_loopback returns the server with the port it really got, and that port is what
 * addressed_to compares against. The signal handler is connected before listening, so it covers
 * the first request too.
 */
#include "platform/desktop/loopback.h"

#include <libsoup/soup.h>

#include <string_view>

namespace desktop {

namespace {

void close_after_answer(SoupServer*, SoupServerMessage* msg, gpointer) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
}

}  // namespace

std::expected<Loopback, std::string> listen_loopback(const char* server_header, std::uint16_t port) {
  Loopback out;
  out.server = soup_server_new("server-header", server_header, nullptr);
  if (!out.server) return std::unexpected(std::string("cannot create the HTTP server"));
  g_signal_connect(out.server, "request-started", G_CALLBACK(close_after_answer), nullptr);
  GError* err = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  gboolean ok = soup_server_listen(out.server, addr, static_cast<SoupServerListenOptions>(0), &err);
  g_object_unref(addr);
  // On failure the server is released here, so the caller gets only the text and has nothing to
  // free.
  if (!ok) {
    std::string text = err ? err->message : "";
    if (err) g_error_free(err);
    g_object_unref(out.server);
    return std::unexpected(text);
  }
  // With port 0 the system picks the port, so the real one is read back from the listening URI.
  GSList* uris = soup_server_get_uris(out.server);
  out.port = uris ? static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))) : port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return out;
}

bool addressed_to(SoupServerMessage* msg, std::uint16_t port) {
  const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
  if (!host) return false;
  std::string_view h = host;
  const std::string suffix = ":" + std::to_string(port);
  // The port must match too: for 8080, "localhost:8080" passes but "localhost" alone does not.
  return h == "127.0.0.1" + suffix || h == "localhost" + suffix;
}

}  // namespace desktop
