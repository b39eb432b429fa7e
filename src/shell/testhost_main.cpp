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
// and library media through a media server of its own, as the window does. It answers only
// requests addressed to 127.0.0.1:PORT or localhost:PORT. Data, Downloads and
// tool folders come from the same environment variables as the app (XDG_DATA_HOME, HOME,
// XDG_DOWNLOAD_DIR, PATH).
//
// With ORVANE_TESTHOST_ECHO=1 in its environment it also takes POST /test/emit with
// {"event": name, "payload": value} and sends that event, so tests can check event delivery
// without starting an export. The app itself has no such door.
//
// SIGINT, SIGTERM and SIGHUP end it as closing the window ends the app: running FFmpeg jobs are
// stopped first, so no export outlives the host.
#include "commands/commands.h"
#include "platform/desktop/http_host.h"
#include "platform/desktop/media_server.h"
#include "platform/desktop/signals.h"
#include "platform/runtime.h"
#include "render/jobs.h"
#include "shell/assets.h"
#include "shell/paths.h"
#include "shell/router.h"
#include "store/lock.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool parse_port(int argc, char** argv, unsigned& port) {
  port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::string_view value;
    if (a == "--port" && i + 1 < argc)
      value = argv[++i];
    else if (a.starts_with("--port="))
      value = a.substr(7);
    else
      return false;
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
  if (!app->manage(std::make_shared<render::Jobs>())) return 101;
  if (!app->manage(std::make_shared<store::Lock>())) return 101;
  rt::Runtime runtime;
  std::shared_ptr<shell::Router> router = shell::make_router(*app, runtime, commands::install);
  // A body registered under a name outside the table, or twice, is a programming error.
  for (const auto& name : static_cast<shell::CommandRouter&>(*router).refused())
    std::fprintf(stderr, "orvane-testhost: refused command body %s\n", name.c_str());

  desktop::HttpHost::Options options;
  options.port = static_cast<std::uint16_t>(port);
  options.router = router;
  options.server_name = "orvane-testhost";
  options.assets = [](std::string_view key) -> std::optional<desktop::Asset> {
    std::optional<assets::Asset> a = assets::find(key);
    if (!a) return std::nullopt;
    return desktop::Asset{a->content_type.empty() ? a->mime : a->content_type, std::move(a->bytes)};
  };
  const char* echo = std::getenv("ORVANE_TESTHOST_ECHO");
  options.echo = echo && std::strcmp(echo, "1") == 0;
  auto host = desktop::HttpHost::start(std::move(options));
  if (!host) {
    std::fprintf(stderr, "orvane-testhost: %s\n", host.error().c_str());
    return 1;
  }
  app->emit = (*host)->emitter();

  shell::App* a = app.get();
  auto media = desktop::MediaServer::start(
      [a]() -> std::expected<std::filesystem::path, std::string> {
        auto store = shell::store_root(*a);
        if (!store) return std::unexpected(store.error());
        return *store / "media";
      },
      (*host)->origin());
  if (!media) {
    std::fprintf(stderr, "orvane-testhost: %s\n", media.error().c_str());
    return 1;
  }
  (*host)->set_bridge({"/ipc/", (*media)->base(), "/events"});

  desktop::HttpHost* h = host->get();
  desktop::on_termination([a, h] {
    if (auto* jobs = a->state<render::Jobs>()) jobs->kill_all();
    h->quit();
  });
  std::printf("listening on %s\n", (*host)->origin().c_str());
  std::fflush(stdout);
  (*host)->run();

  host->reset();
  media->reset();
  // Command tasks still running are not waited for, as in the app.
  std::fflush(nullptr);
  std::_Exit(0);
}
