// `orvane-testhost`: the program's command router and command bodies behind a plain HTTP server
// on 127.0.0.1, for browser tests and black-box checks of the page without a window.
//
//   orvane-testhost [--port N]      (0 or no option: any free port)
//
// The first line on standard output is "listening on http://127.0.0.1:PORT". It serves
//   GET  /                 the embedded page, with the page bridge injected (over HTTP)
//   GET  /<asset key>      every embedded asset
//   POST /ipc/<name>       a command: same router, bodies, headers and answers as the window
//   GET  /events           events as Server-Sent Events (data: {"event": ..., "payload": ...})
// and library media through a media server of its own, as the window does. Data, Downloads and
// tool folders come from the same environment variables as the app (XDG_DATA_HOME, HOME,
// XDG_DOWNLOAD_DIR, PATH).
//
// With ORVANE_TESTHOST_ECHO=1 in its environment it also takes POST /test/emit with
// {"event": name, "payload": value} and sends that event, so tests can check event delivery
// without starting an export. The app itself has no such door.
#include "commands/commands.h"
#include "platform/desktop/bridge.h"
#include "platform/desktop/media_server.h"
#include "platform/runtime.h"
#include "shell/assets.h"
#include "shell/json_text.h"
#include "shell/paths.h"
#include "shell/router.h"

#if __has_include("render/jobs.h")
#include "render/jobs.h"
#define ORVANE_HAVE_JOBS 1
#endif
#if __has_include("store/lock.h")
#include "store/lock.h"
#define ORVANE_HAVE_LOCK 1
#endif

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

using shell::json;

struct Host {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  shell::App* app = nullptr;
  shell::Router* router = nullptr;
  std::string origin;  // http://127.0.0.1:PORT
  desktop::BridgeConfig bridge;
  bool echo = false;
  std::set<SoupServerMessage*> streams;  // open /events answers (main loop only)
};

void answer(SoupServerMessage* msg, int status, const char* type, std::string_view body) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void answer_error(SoupServerMessage* msg, int status, std::string_view text) {
  auto r = shell::error_response(text, status);
  answer(msg, r.status, r.content_type.c_str(), std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()));
}

// ---- events ---------------------------------------------------------------------------------------

void on_stream_finished(SoupServerMessage* msg, gpointer host) {
  static_cast<Host*>(host)->streams.erase(msg);
}

void open_stream(Host& host, SoupServerMessage* msg) {
  auto* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // A first comment line, so the client sees the stream open at once.
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, ": open\n\n", 8);
  g_signal_connect(msg, "finished", G_CALLBACK(on_stream_finished), &host);
  host.streams.insert(msg);
}

struct Event {
  Host* host;
  std::string line;
};

// Runs on the main loop: hands one event to every open stream.
gboolean deliver(gpointer data) {
  std::unique_ptr<Event> e(static_cast<Event*>(data));
  for (SoupServerMessage* msg : e->host->streams) {
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, e->line.data(), e->line.size());
    soup_server_message_unpause(msg);
  }
  return G_SOURCE_REMOVE;
}

// App::emit: safe from any thread; the stream is only touched on the main loop.
void emit(Host& host, std::string_view event, const json& payload) {
  json message = {{"event", std::string(event)}, {"payload", payload}};
  auto* e = new Event{&host, "data: " + shell::dump(message) + "\n\n"};
  g_main_context_invoke(host.context, deliver, e);
}

// ---- commands -------------------------------------------------------------------------------------

struct Pending {
  Host* host;
  SoupServerMessage* msg;  // referenced until answered
  shell::Response response;
};

gboolean finish_command(gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  const auto& r = p->response;
  answer(p->msg, r.status, r.content_type.c_str(), std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()));
  soup_server_message_unpause(p->msg);
  g_object_unref(p->msg);
  return G_SOURCE_REMOVE;
}

void command(Host& host, SoupServerMessage* msg, std::string_view encoded_name) {
  char* decoded = g_uri_unescape_string(std::string(encoded_name).c_str(), nullptr);
  std::string name = decoded ? decoded : std::string(encoded_name);
  g_free(decoded);

  shell::Request request;
  request.name = name;
  auto* in = soup_server_message_get_request_headers(msg);
  if (const char* type = soup_message_headers_get_one(in, "Content-Type")) request.content_type = type;
  soup_message_headers_foreach(
      in,
      [](const char* n, const char* v, gpointer headers) {
        std::string key(n);
        for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
        (*static_cast<std::map<std::string, std::string>*>(headers))[key] = v;
      },
      &request.headers);
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size = 0;
  auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(body, &size));
  if (size) request.body.assign(bytes, bytes + size);
  g_bytes_unref(body);

  soup_server_message_pause(msg);
  g_object_ref(msg);
  Host* h = &host;
  bool taken = host.router->handle(std::move(request), [h, msg](shell::Response r) {
    g_main_context_invoke(h->context, finish_command, new Pending{h, msg, std::move(r)});
  });
  if (!taken) {
    answer_error(msg, 404, shell::not_found_text(name));
    soup_server_message_unpause(msg);
    g_object_unref(msg);
  }
}

void test_emit(Host& host, SoupServerMessage* msg) {
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  json j = json::parse(std::string(data ? data : "", size), nullptr, false);
  g_bytes_unref(body);
  if (!j.is_object() || !j.contains("event") || !j["event"].is_string())
    return answer_error(msg, 400, "需要 {\"event\": 名称, \"payload\": 值}");
  host.app->emit(j["event"].get<std::string>(), j.value("payload", json()));
  answer(msg, 200, "application/json", "null");
}

// ---- requests -------------------------------------------------------------------------------------

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  std::string_view method = soup_server_message_get_method(msg);
  const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
  std::string_view path = raw ? raw : "/";
  // Another site's page in the same browser must not drive the commands.
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  bool foreign = origin && host.origin != origin;

  if (path.starts_with("/ipc/")) {
    if (method != "POST") return answer_error(msg, 405, "命令只接受 POST 请求");
    if (foreign) return answer_error(msg, 403, "只接受本页面发出的命令");
    return command(host, msg, path.substr(5));
  }
  if (path == "/test/emit" && host.echo && method == "POST") {
    if (foreign) return answer_error(msg, 403, "只接受本页面发出的命令");
    return test_emit(host, msg);
  }
  if (method != "GET" && method != "HEAD") return answer_error(msg, 405, "不支持的请求方法");
  if (path == "/events") {
    if (method != "GET") return answer(msg, 200, "text/event-stream", "");
    return open_stream(host, msg);
  }

  std::string key = (path == "/") ? "/index.html" : std::string(path);
  auto asset = assets::find(key);
  if (!asset) return answer_error(msg, 404, "找不到 " + key);
  if (key == "/index.html") {
    std::string html(asset->bytes.begin(), asset->bytes.end());
    html = desktop::inject_bridge(html, host.bridge);
    asset->bytes.assign(html.begin(), html.end());
  }
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
  answer(msg, 200, asset->content_type.c_str(),
         std::string_view(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size()));
}

gboolean on_signal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

bool parse_port(int argc, char** argv, unsigned& port) {
  port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::string_view value;
    if (a == "--port" && i + 1 < argc) value = argv[++i];
    else if (a.starts_with("--port=")) value = a.substr(7);
    else return false;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || end != value.data() + value.size() || port > 65535) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned port = 0;
  if (!parse_port(argc, argv, port)) {
    std::fprintf(stderr, "usage: orvane-testhost [--port N]\n");
    return 2;
  }
  auto app = std::make_unique<shell::App>();
  app->dirs = shell::platform_dirs();
#ifdef ORVANE_HAVE_JOBS
  if (!app->manage(std::make_shared<render::Jobs>())) return 101;
#endif
#ifdef ORVANE_HAVE_LOCK
  if (!app->manage(std::make_shared<store::Lock>())) return 101;
#endif
  rt::Runtime runtime;
  auto router = shell::make_router(*app, runtime, commands::install);
  // A body registered under a name outside the table, or twice, is a programming error.
  for (const auto& name : router->refused()) std::fprintf(stderr, "orvane-testhost: refused command body %s\n", name.c_str());

  Host host;
  host.context = g_main_context_default();
  host.loop = g_main_loop_new(host.context, FALSE);
  host.app = app.get();
  host.router = router.get();
  const char* echo = std::getenv("ORVANE_TESTHOST_ECHO");
  host.echo = echo && std::strcmp(echo, "1") == 0;
  app->emit = [&host](std::string_view event, const json& payload) { emit(host, event, payload); };

  SoupServer* server = soup_server_new("server-header", "orvane-testhost", nullptr);
  soup_server_add_handler(server, nullptr, on_request, &host, nullptr);
  GError* err = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
  g_object_unref(loopback);
  if (!soup_server_listen(server, addr, static_cast<SoupServerListenOptions>(0), &err)) {
    std::fprintf(stderr, "orvane-testhost: cannot listen on 127.0.0.1:%u: %s\n", port, err ? err->message : "");
    return 1;
  }
  g_object_unref(addr);
  GSList* uris = soup_server_get_uris(server);
  unsigned bound = uris ? static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data))) : port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  host.origin = "http://127.0.0.1:" + std::to_string(bound);

  shell::App* a = app.get();
  auto media = desktop::MediaServer::start(
      [a]() -> std::expected<std::filesystem::path, std::string> {
        auto store = shell::store_root(*a);
        if (!store) return std::unexpected(store.error());
        return *store / "media";
      },
      host.origin);
  if (!media) {
    std::fprintf(stderr, "orvane-testhost: %s\n", media.error().c_str());
    return 1;
  }
  host.bridge = {"/ipc/", (*media)->base(), "/events"};

  g_unix_signal_add(SIGTERM, on_signal, host.loop);
  g_unix_signal_add(SIGINT, on_signal, host.loop);
  std::printf("listening on %s\n", host.origin.c_str());
  std::fflush(stdout);
  g_main_loop_run(host.loop);

  soup_server_disconnect(server);
  g_object_unref(server);
  media->reset();
  g_main_loop_unref(host.loop);
  // Command tasks still running are not waited for, as in the app.
  std::fflush(nullptr);
  std::_Exit(0);
}
