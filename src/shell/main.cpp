// The `orvane` program: registers the shared state and the command router, builds the
// application context on its own thread, then opens the window and runs the event loop until the
// window is closed. Start-up reads no argument, no environment variable of its own and no file,
// and creates nothing in the data folder: every file appears when a command writes it.
#include "commands/commands.h"
#include "platform/desktop/bridge.h"
#include "platform/desktop/icon.h"
#include "platform/desktop/media_server.h"
#include "platform/desktop/signals.h"
#include "platform/desktop/window.h"
#include "platform/dirs.h"
#include "platform/runtime.h"
#include "render/jobs.h"
#include "shell/assets.h"
#include "shell/paths.h"
#include "shell/router.h"
#include "store/lock.h"

#ifdef ORVANE_SMOKE
#include "smoke_hook.h"
#endif

#include <pthread.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// A semantic version: MAJOR.MINOR.PATCH with optional "-pre.release" and "+build" parts.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

bool numeric_part(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    if (!identifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    if (!numeric_part(text.substr(0, dot), *parts[i])) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

// The fixed description of the application, the same for every run of a build.
struct Context {
  std::string product;
  Version version;
  std::string identifier;
  desktop::Options window;
  std::span<const std::string_view> script_hashes;
};

Context build_context() {
#ifdef ORVANE_SMOKE
  smoke::before_context();
#endif
  Context c;
  c.product = "Orvane";
  std::optional<Version> version = parse_version("0.3.0");
  if (!version) throw std::runtime_error("version 0.3.0 is not a semantic version");
  c.version = *version;
  c.identifier = std::string(dirs::app_id);
  desktop::Options& w = c.window;
  w.label = "main";
  w.title = "澜岑 Orvane";
  w.width = 1240;
  w.height = 810;
  w.min_width = 860;
  w.min_height = 600;
  w.icons = desktop::window_icons();
  w.page = "index.html";
  w.assets = [](std::string_view key) -> std::optional<desktop::Asset> {
    std::optional<assets::Asset> a = assets::find(key);
    if (!a) return std::nullopt;
    return desktop::Asset{a->content_type.empty() ? a->mime : a->content_type, std::move(a->bytes)};
  };
  c.script_hashes = assets::script_hashes();
  return c;
}

// The context is built on a thread of its own with an 8 MiB stack, whatever the main thread's.
struct ContextJob {
  std::optional<Context> context;
};

void* context_thread(void* arg) {
  pthread_setname_np(pthread_self(), "build-context");
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = build_context();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "building the application context failed: %s\n", e.what());
  } catch (...) {}
  return nullptr;
}

[[noreturn]] void fail_start(const std::string& why) {
  std::fprintf(stderr, "启动失败: %s\n", why.c_str());
  std::exit(101);
}

}  // namespace

int main() {
  // 1. The application and its managed state. Each type is registered once; a refusal would be
  // a programming error, and start-up stops on it.
  auto app = std::make_unique<shell::App>();
  app->dirs = shell::platform_dirs();
  if (!app->manage(std::make_shared<render::Jobs>())) fail_start("state render::Jobs is already managed");
  if (!app->manage(std::make_shared<store::Lock>())) fail_start("state store::Lock is already managed");

  // 2. The command router with every command body.
  rt::Runtime runtime;
  std::shared_ptr<shell::Router> router = shell::make_router(*app, runtime, commands::install);
#ifdef ORVANE_SMOKE
  router = smoke::wrap_router(std::move(router));
#endif

  // 3. The application context, from the embedded asset table.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, context_thread, &job); rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("the generated application context failed during creation\n", stderr);
    std::exit(101);
  }
  Context context = std::move(*job.context);

  // 4. The window and its event loop.
  if (!desktop::init_display()) fail_start("无法连接图形显示（未设置 DISPLAY 或显示不可用）");

  // Media elements cannot load from the page scheme, so library media go through a loopback
  // HTTP server that serves only the store's media folder.
  auto media = desktop::MediaServer::start(
      [&app]() -> std::expected<std::filesystem::path, std::string> {
        auto store = shell::store_root(*app);
        if (!store) return std::unexpected(store.error());
        return *store / "media";
      },
      std::string(desktop::kOrigin));
  if (!media) fail_start(media.error());
  desktop::Options options = std::move(context.window);
  options.router = router;
  options.bridge = desktop::bridge_script({std::string(desktop::kOrigin) + "/ipc/", (*media)->base(), ""});
  // The web view keeps its own storage (local storage, IndexedDB) and caches in the user's state
  // and cache folders: it writes them as soon as it starts, and start-up leaves the application
  // data folder untouched. Without a home folder they live in memory for the run.
  auto webview_data = dirs::webview_data(), webview_cache = dirs::webview_cache();
  if (webview_data && webview_cache) {
    options.storage = *webview_data;
    options.cache = *webview_cache;
  }
  // Closing the window ends the program: running FFmpeg jobs must not outlive it and leave
  // growing part files behind.
  options.on_close = [&app] {
    if (auto* jobs = app->state<render::Jobs>()) jobs->kill_all();
  };

  auto window = desktop::Window::open(std::move(options));
  if (!window) fail_start(window.error());
  app->emit = (*window)->emitter();
  // Ctrl+C in the terminal, a logout or a plain kill closes the window as the user would, so
  // the FFmpeg jobs (each in its own process group, out of the terminal's reach) stop with it.
  desktop::Window* shown = window->get();
  desktop::on_termination([shown] { shown->close(); });
#ifdef ORVANE_SMOKE
  smoke::attach(**window, *app);
#endif
  (*window)->run();
  // Tasks still running are not waited for: the program ends when its window does.
  std::fflush(nullptr);
  std::_Exit(0);
}
