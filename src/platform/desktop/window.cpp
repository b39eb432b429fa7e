#include "platform/desktop/window.h"

#include "platform/desktop/bridge.h"
#include "platform/desktop/request.h"
#include "platform/json_write.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <utility>

namespace desktop {

namespace {

using json = nlohmann::json;

constexpr std::string_view kIpcPrefix = "/ipc/";

// Answers and event payloads are written by the system's writer (shortest float forms).
std::string json_text(const json& value) { return json_write::lossy(value); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool init_display() { return gtk_init_check(nullptr, nullptr); }

bool on_app_origin(std::string_view uri) {
  if (!starts_with(uri, kOrigin)) return false;
  std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/';
}

struct Window::State {
  Options options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool closed = false;  // main thread only

  ~State() {
    if (window) gtk_widget_destroy(window);
    if (context) g_object_unref(context);
  }
};

namespace {

using State = Window::State;

// ---- answers -------------------------------------------------------------------------------------

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            std::vector<std::uint8_t> body) {
  auto* held = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The header list replaces what set_content_type gave, so it carries the type as well. The
  // page never caches an answer.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  finish(request, status, "text/plain; charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A failure of the command channel: the body is the error text as a JSON string, which the page
// turns into the rejection value.
void finish_error(WebKitURISchemeRequest* request, int status, const std::string& text) {
  std::string body = json_text(text);
  finish(request, status, "application/json", std::vector<std::uint8_t>(body.begin(), body.end()));
}

// One request waiting for the router's answer. The answer may come from any thread; it is
// carried to the main loop and sent there, once.
struct Pending {
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};
  explicit Pending(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  // The last holder may be a worker thread; the request is released (and, should no answer ever
  // have come, failed so the page's promise still settles) on the main loop.
  ~Pending() {
    struct Release {
      WebKitURISchemeRequest* request;
      bool answered;
    };
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* r = static_cast<Release*>(p);
          if (!r->answered) finish_error(r->request, 500, "命令没有应答");
          g_object_unref(r->request);
          delete r;
          return G_SOURCE_REMOVE;
        },
        new Release{request, answered.load()});
  }
};

struct Delivery {
  std::shared_ptr<Pending> pending;
  channel::Response response;
};

void deliver(Delivery& d) {
  finish(d.pending->request, d.response.status,
         d.response.content_type.empty() ? std::string("application/json") : d.response.content_type,
         std::move(d.response.body));
}

channel::Responder responder_for(std::shared_ptr<Pending> pending) {
  return [pending](channel::Response response) {
    if (pending->answered.exchange(true)) return;
    auto* d = new Delivery{pending, std::move(response)};
    if (g_main_context_is_owner(g_main_context_default())) {
      deliver(*d);
      delete d;
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          deliver(*static_cast<Delivery*>(p));
          return G_SOURCE_REMOVE;
        },
        d, [](gpointer p) { delete static_cast<Delivery*>(p); });
  };
}

// ---- the page scheme -------------------------------------------------------------------------------

// The whole request body (none at all for an empty raw body); nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);  // transfer full
  if (!stream) return body;
  std::uint8_t chunk[64 * 1024];
  bool ok = true;
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  if (!ok) return std::nullopt;
  return body;
}

void serve_command(State& state, WebKitURISchemeRequest* request, std::string_view path) {
  // Only the app's own page in the main view may call commands: a page of another origin (a
  // frame, or a view that navigated away) gets nothing.
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  const char* page = from ? webkit_web_view_get_uri(from) : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (from != state.view || !page || !on_app_origin(page) || (origin && std::string_view(origin) != kOrigin)) {
    finish_error(request, 403, "只接受应用自身页面的命令");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    finish_error(request, 405, "命令只能以 POST 发送");
    return;
  }

  std::optional<std::vector<std::uint8_t>> body = read_body(request);
  if (!body) {
    finish_error(request, 400, "无法读取请求内容");
    return;
  }
  channel::Request call = command_request(path.substr(kIpcPrefix.size()), headers, std::move(*body));

  auto pending = std::make_shared<Pending>(request);
  channel::Responder respond = responder_for(pending);
  std::string name = call.name;
  if (!state.options.router || !state.options.router->handle(std::move(call), respond)) {
    respond(channel::error_response(channel::not_found_text(name), 404));
  }
}

void serve_asset(State& state, WebKitURISchemeRequest* request, std::string_view path) {
  std::string key = path.empty() || path == "/" ? "/" + state.options.page : std::string(path);
  std::optional<Asset> asset = state.options.assets ? state.options.assets(key) : std::nullopt;
  if (!asset) {
    finish_text(request, 404, "找不到 " + key);
    return;
  }
  finish(request, 200, asset->mime, std::move(asset->bytes));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  std::shared_ptr<State> state = static_cast<std::weak_ptr<State>*>(data)->lock();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!state || state->closed || !uri || !on_app_origin(uri)) {
    finish_text(request, 404, "找不到该地址");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path ? raw_path : "";
  if (starts_with(path, kIpcPrefix))
    serve_command(*state, request, path);
  else
    serve_asset(*state, request, path);
}

// ---- navigation --------------------------------------------------------------------------------------

bool is_https_address(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  bool ok = g_strcmp0(g_uri_get_scheme(parsed), "https") == 0 && g_uri_get_host(parsed) && *g_uri_get_host(parsed);
  g_uri_unref(parsed);
  return ok;
}

// No second window: an https address opens in the system browser, anything else is dropped.
void open_outside(State& state, const char* uri) {
  if (is_https_address(uri)) gtk_show_uri_on_window(GTK_WINDOW(state.window), uri, GDK_CURRENT_TIME, nullptr);
}

// window.open and links with a target: WebKit asks for a new view, which it never gets.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  open_outside(*static_cast<State*>(data), req ? webkit_uri_request_get_uri(req) : nullptr);
  return nullptr;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* state = static_cast<State*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_outside(*state, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The view shows the app and nothing else (and never a command address as a page).
  std::string_view u = uri ? uri : "";
  bool app_page = on_app_origin(u) && !starts_with(u.substr(kOrigin.size()), kIpcPrefix);
  if (app_page || u == "about:blank" || u == "about:srcdoc") {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// ---- events --------------------------------------------------------------------------------------------

struct Event {
  std::weak_ptr<State> state;
  std::string script;
};

void post_event(std::weak_ptr<State> state, std::string_view name, const json& payload) {
  auto* e = new Event{std::move(state), emit_script(name, json_text(payload))};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* e = static_cast<Event*>(p);
        if (auto s = e->state.lock(); s && !s->closed && s->view)
          webkit_web_view_evaluate_javascript(s->view, e->script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
        return G_SOURCE_REMOVE;
      },
      e, [](gpointer p) { delete static_cast<Event*>(p); });
}

// ---- the window ------------------------------------------------------------------------------------------

// Window managers pick a size from the list. The sizes come ready made (the full image alone
// would be a 4 MiB property, and scaling it costs start-up time), so nothing is copied or scaled.
void set_icon(GtkWindow* window, const std::vector<Image>& icons) {
  GList* list = nullptr;
  for (const Image& icon : icons) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
      continue;
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    list = g_list_append(
        list, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
  }
  if (list) gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace

Window::Window(std::shared_ptr<State> state) : state_(std::move(state)) {}

Window::~Window() {
  if (state_) state_->closed = true;
}

std::expected<std::unique_ptr<Window>, std::string> Window::open(Options options) {
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  const Options& o = state->options;

  WebKitWebsiteDataManager* data = nullptr;
  if (o.storage.empty() || o.cache.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string base = o.storage.string(), cache = o.cache.string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  }
  state->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!state->context) return std::unexpected(std::string("无法创建网页视图"));

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->context);
  std::string scheme(kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(state->context, scheme.c_str(), on_scheme_request,
                                         new std::weak_ptr<State>(state),
                                         [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!o.bridge.empty()) {
    std::string allow_pattern = std::string(kOrigin) + "/*";
    const char* allow[] = {allow_pattern.c_str(), nullptr};
    // Top frame of the app page only: a frame or a foreign page never sees the command channel.
    std::string guarded = "if(location.protocol==='" + scheme + ":'&&location.host==='localhost'){" + o.bridge + "\n}";
    WebKitUserScript* script = webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  state->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), state.get());
  g_signal_connect(state->view, "create", G_CALLBACK(on_create), state.get());

  state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(state->window);
  gtk_widget_set_name(state->window, o.label.c_str());
  gtk_window_set_role(win, o.label.c_str());
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, o.width, o.height);
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = o.min_width;
    hints.min_height = o.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  set_icon(win, o.icons);
  // The window takes no dropped files of its own: files dragged in reach the page as web drag events,
  // which the web view (its own drop target) delivers.
  gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));

  g_signal_connect(state->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<State*>(data);
                     if (s->closed) return;
                     s->closed = true;
                     s->view = nullptr;
                     s->window = nullptr;
                     if (s->options.on_close) s->options.on_close();
                     gtk_main_quit();
                   }),
                   state.get());

  std::string page = std::string(kOrigin) + "/" + o.page;
  webkit_web_view_load_uri(state->view, page.c_str());
  gtk_widget_show_all(state->window);
  gtk_widget_grab_focus(GTK_WIDGET(state->view));
  return std::unique_ptr<Window>(new Window(std::move(state)));
}

void Window::emit(std::string_view name, const nlohmann::json& payload) { post_event(state_, name, payload); }

std::function<void(std::string_view, const nlohmann::json&)> Window::emitter() {
  std::weak_ptr<State> weak = state_;
  return [weak](std::string_view name, const nlohmann::json& payload) { post_event(weak, name, payload); };
}

void Window::run() {
  if (!state_->closed) gtk_main();
}

void Window::close() {
  if (state_->window) gtk_window_close(GTK_WINDOW(state_->window));
}

GtkWindow* Window::native() const { return state_->window ? GTK_WINDOW(state_->window) : nullptr; }

WebKitWebView* Window::view() const { return state_->view; }

}  // namespace desktop
