/*
 * Serves the page, its assets, the commands and an event stream from one loopback HTTP server on
 * the GLib default context. on_request routes every request by path; a command is paused there and
 * answered when the router responds, possibly from another thread. Such answers and events go
 * through g_main_context_invoke_full, which keeps the libsoup messages on the loop's thread while
 * the loop runs. Event senders hold State weakly, so they may outlive the host. A host is started,
 * given its bridge addresses, and then run.
 */
#include "platform/desktop/http_host.h"

#include "platform/desktop/loopback.h"
#include "platform/desktop/request.h"
#include "platform/json_read.h"
#include "platform/json_write.h"

#include <libsoup/soup.h>

#include <set>

namespace desktop {

using json = nlohmann::json;

struct HttpHost::State {
  Options options;
  SoupServer* server = nullptr;
  // Borrowed from g_main_context_default, which gives no reference, so the destructor does not
  // release it.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::string origin;  // http://127.0.0.1:PORT
  std::uint16_t port = 0;
  BridgeConfig bridge;
  std::set<SoupServerMessage*> streams;  // open /events answers (main loop only)
  std::weak_ptr<State> self;             // what events posted from other threads hold

  // The server is disconnected before State goes, because its handler holds a plain pointer to
  // this object.
  ~State() {
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
    if (loop) g_main_loop_unref(loop);
  }
};

namespace {

using State = HttpHost::State;

void answer(SoupServerMessage* msg, int status, const char* type, std::string_view body) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  // Copied, because the body belongs to the caller and may be gone before libsoup sends it.
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void answer(SoupServerMessage* msg, const channel::Response& r) {
  answer(msg, r.status, r.content_type.empty() ? "application/json" : r.content_type.c_str(),
         std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()));
}

void answer_error(SoupServerMessage* msg, int status, std::string_view text) {
  answer(msg, channel::error_response(text, status));
}

// Flattening returns a new reference, released once the bytes are copied. An empty body may give a
// null pointer, so the size is tested first.
channel::Bytes request_body(SoupServerMessage* msg) {
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size = 0;
  auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(body, &size));
  channel::Bytes out;
  if (size) out.assign(bytes, bytes + size);
  g_bytes_unref(body);
  return out;
}

// ---- events ---------------------------------------------------------------------------------------

void on_stream_finished(SoupServerMessage* msg, gpointer state) { static_cast<State*>(state)->streams.erase(msg); }

// Chunked encoding lets the answer start without a known length. The body is never marked
// complete, so the stream stays open until the connection ends.
void open_stream(State& state, SoupServerMessage* msg) {
  auto* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // A first comment line, so the client sees the stream open at once.
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, ": open\n\n", 8);
  // The set holds no reference to the message, so this signal must remove it before the pointer
  // goes stale; it also fires when the client disconnects.
  g_signal_connect(msg, "finished", G_CALLBACK(on_stream_finished), &state);
  state.streams.insert(msg);
}

struct Event {
  std::weak_ptr<State> state;
  std::string line;
};

// The text is built on the calling thread and only the appending happens on the loop. An event
// named "x" with a null payload becomes data: {"event":"x","payload":null}, and the blank line
// after it ends the event for the client.
void post_event(const std::weak_ptr<State>& weak, std::string_view event, const json& payload) {
  auto state = weak.lock();
  if (!state) return;
  std::string line = "data: {\"event\":";
  json_write::append_string(line, event);
  line += ",\"payload\":";
  (void)json_write::append(line, payload, json_write::Mode::lossy, 1);
  line += "}\n\n";
  g_main_context_invoke_full(
      state->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* e = static_cast<Event*>(data);
        // Locked again, because the host may have been destroyed between posting and running.
        if (auto s = e->state.lock())
          for (SoupServerMessage* msg : s->streams) {
            soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, e->line.data(),
                                     e->line.size());
            // libsoup pauses a chunked answer when it runs out of chunks, so each append has to
            // resume it.
            soup_server_message_unpause(msg);
          }
        return G_SOURCE_REMOVE;
      },
      new Event{weak, std::move(line)}, [](gpointer data) { delete static_cast<Event*>(data); });
}

// ---- commands -------------------------------------------------------------------------------------

struct Pending {
  SoupServerMessage* msg;  // referenced until answered
  channel::Response response;
};

void command(State& state, SoupServerMessage* msg, std::string_view encoded_name) {
  channel::Request request =
      command_request(encoded_name, soup_server_message_get_request_headers(msg), request_body(msg));
  // Kept because request is moved into the router, and the 404 text still needs the name.
  std::string name = request.name;
  // Pause and reference come before handle: the router may answer at once or from another thread,
  // and the answering callback undoes both.
  soup_server_message_pause(msg);
  g_object_ref(msg);
  // The responder captures the context and the message but not State, so it does not depend on the
  // host still being there.
  GMainContext* context = state.context;
  bool taken =
      state.options.router && state.options.router->handle(std::move(request), [context, msg](channel::Response r) {
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              auto* p = static_cast<Pending*>(data);
              answer(p->msg, p->response);
              soup_server_message_unpause(p->msg);
              return G_SOURCE_REMOVE;
            },
            new Pending{msg, std::move(r)},
            [](gpointer data) {
              // The reference is dropped in the destroy callback, which GLib also calls if the
              // source is removed without having run.
              auto* p = static_cast<Pending*>(data);
              g_object_unref(p->msg);
              delete p;
            });
      });
  // Also reached without a router. The responder has not been called in this case, so the pause
  // and the reference are undone here.
  if (!taken) {
    answer_error(msg, 404, channel::not_found_text(name));
    soup_server_message_unpause(msg);
    g_object_unref(msg);
  }
}

void test_emit(State& state, SoupServerMessage* msg) {
  channel::Bytes body = request_body(msg);
  auto j = json_read::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!j || !j->is_object() || !j->contains("event") || !(*j)["event"].is_string())
    return answer_error(msg, 400, "需要 {\"event\": 名称, \"payload\": 值}");
  // A missing payload is sent as null. This already runs on the loop's thread, so the event is
  // appended to the open streams before the answer below is set.
  post_event(state.self, (*j)["event"].get<std::string>(), j->value("payload", json()));
  answer(msg, 200, "application/json", "null");
}

// ---- requests -------------------------------------------------------------------------------------

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  State& state = *static_cast<State*>(data);
  // Tested before any routing, so it covers the page, the events and the commands alike.
  if (!addressed_to(msg, state.port)) return answer_error(msg, 421, "只接受发往 127.0.0.1 或 localhost 本端口的请求");
  std::string_view method = soup_server_message_get_method(msg);
  const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
  std::string_view path = raw ? raw : "/";
  // Another site's page in the same browser must not drive the commands.
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  // A request without an Origin header is not foreign; clients other than browsers usually send
  // none.
  bool foreign = origin && state.origin != origin;

  if (path.starts_with("/ipc/")) {
    if (method != "POST") return answer_error(msg, 405, "命令只接受 POST 请求");
    if (foreign) return answer_error(msg, 403, "只接受本页面发出的命令");
    return command(state, msg, path.substr(5));
  }
  // With echo off this path gets no special treatment: a POST falls through to the 405 below and a
  // GET is looked up as an asset.
  if (path == "/test/emit" && state.options.echo && method == "POST") {
    if (foreign) return answer_error(msg, 403, "只接受本页面发出的命令");
    return test_emit(state, msg);
  }
  if (method != "GET" && method != "HEAD") return answer_error(msg, 405, "不支持的请求方法");
  if (path == "/events") {
    // HEAD wants headers only, so it gets a finished answer and no stream is registered.
    if (method != "GET") return answer(msg, 200, "text/event-stream", "");
    return open_stream(state, msg);
  }

  const std::string page = "/" + state.options.page;
  // "/" and the page's own name give the same key, so both get the bridge.
  std::string key = (path == "/") ? page : std::string(path);
  auto asset = state.options.assets ? state.options.assets(key) : std::nullopt;
  if (!asset) return answer_error(msg, 404, "找不到 " + key);
  if (key == page) {
    std::string html(asset->bytes.begin(), asset->bytes.end());
    // Injected on each request, so addresses passed to set_bridge after start take effect from the
    // next page load.
    html = inject_bridge(html, state.bridge);
    asset->bytes.assign(html.begin(), html.end());
  }
  // The page carries this run's addresses, and a cached copy could point at a server that is gone.
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
  answer(msg, 200, asset->mime.c_str(),
         std::string_view(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size()));
}

}  // namespace

std::expected<std::unique_ptr<HttpHost>, std::string> HttpHost::start(Options options) {
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  auto listening = listen_loopback(state->options.server_name.c_str(), state->options.port);
  if (!listening)
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(state->options.port) + ": " +
                           listening.error());
  state->server = listening->server;
  // The port actually bound is used from here on, both for the origin and for the address check in
  // on_request.
  state->port = listening->port;
  state->origin = "http://127.0.0.1:" + std::to_string(state->port);
  state->context = g_main_context_default();
  state->loop = g_main_loop_new(state->context, FALSE);
  // A weak reference to itself; a shared one would keep State alive forever.
  state->self = state;
  // The null path makes on_request the handler for all paths.
  soup_server_add_handler(state->server, nullptr, on_request, state.get(), nullptr);
  return std::unique_ptr<HttpHost>(new HttpHost(std::move(state)));
}

HttpHost::HttpHost(std::shared_ptr<State> state) : state_(std::move(state)) {}
HttpHost::~HttpHost() = default;

const std::string& HttpHost::origin() const { return state_->origin; }
std::uint16_t HttpHost::port() const { return state_->port; }
void HttpHost::set_bridge(BridgeConfig bridge) { state_->bridge = std::move(bridge); }

std::function<void(std::string_view, const json&)> HttpHost::emitter() {
  // An emitter called after the host is gone does nothing.
  std::weak_ptr<State> weak = state_;
  return [weak](std::string_view event, const json& payload) { post_event(weak, event, payload); };
}

// Blocks until quit is called; requests are served from inside this call.
void HttpHost::run() { g_main_loop_run(state_->loop); }
void HttpHost::quit() { g_main_loop_quit(state_->loop); }

}  // namespace desktop
