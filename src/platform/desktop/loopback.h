// A libsoup HTTP server listening on 127.0.0.1, as the media server and the HTTP host use it.
//
// libsoup 3.2 (the version Debian 12 ships) never releases a kept-alive connection that the
// client closes while it is idle: the socket stays in CLOSE-WAIT and its descriptor stays open,
// so a few hundred requests exhaust the process's descriptors. Every answer of these servers
// therefore carries "Connection: close" and libsoup closes the connection itself once the answer
// is sent. Loopback connections cost next to nothing to open again, and byte ranges work as
// before (each range is a request of its own).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace desktop {

struct Loopback {
  SoupServer* server = nullptr;  // owned by the caller (g_object_unref after soup_server_disconnect)
  std::uint16_t port = 0;
};

// Creates the server (`server_header` may be null for none) and listens on 127.0.0.1:`port`
// (0: any free port). The error is libsoup's text.
std::expected<Loopback, std::string> listen_loopback(const char* server_header, std::uint16_t port);

// Whether the request's Host header names this server: "127.0.0.1:PORT" or "localhost:PORT".
// A page of another site that reaches the port through a name of its own (DNS rebinding) sends
// its own host name, so both servers refuse anything else before they look at the path.
bool addressed_to(SoupServerMessage* msg, std::uint16_t port);

}  // namespace desktop
