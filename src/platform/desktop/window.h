// The application window: one GTK window holding one WebKit web view that shows the embedded
// page from the private scheme orvane://localhost/ and carries the command channel.
//
//   orvane://localhost/<asset>     the embedded page, scripts and style sheet, from memory
//   orvane://localhost/ipc/<name>  a command: POST from the page's own fetch, answered by the router
//
// Everything here runs on the GTK main thread except `emit` and the responders handed to the
// router, which may be called from any thread and only post work to the main loop.
#pragma once

#include "platform/channel.h"
#include "platform/desktop/page.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace desktop {

// The page scheme and origin. Commands are answered only for a page of this origin.
inline constexpr std::string_view kScheme = "orvane";
inline constexpr std::string_view kOrigin = "orvane://localhost";

// A straight-alpha RGBA image (rows of width × 4 bytes).
struct Image {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct Options {
  std::string label = "main";
  std::string title;
  int width = 0, height = 0;          // default inner size
  int min_width = 0, min_height = 0;  // smallest inner size the window can be given
  std::vector<Image> icons;           // the icon in the sizes offered to the window manager
  std::string page = "index.html";    // the asset shown first
  AssetSource assets;
  std::shared_ptr<channel::Router> router;
  // The page-side interface, run at document start in the top frame of the app page only.
  std::string bridge;
  // The web view's own storage (local storage, IndexedDB) and its caches; when either is empty
  // everything is kept in memory for the run.
  std::filesystem::path storage;
  std::filesystem::path cache;
  // Called once on the main thread when the window is closed, before the event loop ends.
  std::function<void()> on_close;
};

// Connects GTK to the display; false when there is none (no DISPLAY, or it cannot be opened).
// Must succeed before a window is opened.
bool init_display();

// True when `uri` is on the app origin (orvane://localhost followed by "/" or the end).
bool on_app_origin(std::string_view uri);

class Window {
 public:
  // Creates and shows the window and starts loading the page. GTK must be initialised.
  static std::expected<std::unique_ptr<Window>, std::string> open(Options options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Sends the event to the page: window.__ORVANE__._emit(name, payload). Safe from any thread;
  // the call runs later on the main loop and does nothing once the window is gone.
  void emit(std::string_view name, const nlohmann::json& payload);
  // A copy of `emit` that stays safe to call after the window is destroyed.
  std::function<void(std::string_view, const nlohmann::json&)> emitter();

  // Runs the GTK main loop until the window is closed.
  void run();
  // Closes the window as the user would (main thread only).
  void close();

  GtkWindow* native() const;
  WebKitWebView* view() const;

  struct State;

 private:
  explicit Window(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace desktop
