/*
 * Puts a few test commands in front of the real router and runs a script inside the application's
 * page, printing what the script reports. Requests with other names pass through to the wrapped
 * router unchanged. attach records the app and the window in globals that the commands and the
 * message handler use, so it has to run before either is needed. It then injects the script behind
 * a small config object and reloads the page. The script reports back through messages, and its
 * "done" message prints the verdict and closes the window; a timer ends the process if that takes
 * too long.
 */
#include "smoke_hook.h"

#include "render/jobs.h"
#include "render/run.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace smoke {

namespace {

using json = nlohmann::json;

// Raised once per smoke_echo request and read back by smoke_count, so a script can tell how often
// a request really arrived. It is atomic because requests need not be handled on one thread.
std::atomic<int> echo_calls{0};
// Both pointers are borrowed, not owned. attach sets them even when no script is named.
shell::App* the_app = nullptr;
desktop::Window* the_window = nullptr;

shell::Response json_response(const json& value) {
  std::string text = value.dump();
  return shell::Response{200, "application/json", shell::Bytes(text.begin(), text.end())};
}

// A decorator that returns true for the requests it takes and otherwise passes on the real
// router's result. Echo and count answer before handle returns; emit and a started job answer
// later from a detached thread, so those threads hold their own copies of the responder and the
// arguments.
class SmokeRouter final : public shell::Router {
 public:
  explicit SmokeRouter(std::shared_ptr<shell::Router> real) : real_(std::move(real)) {}

  bool handle(shell::Request request, shell::Responder respond) override {
    if (request.name == "smoke_echo") {
      ++echo_calls;
      if (shell::is_json_type(request.content_type)) {
        json headers = json::object();
        // Only headers that start with lowercase "x-" are echoed; the content type is returned
        // separately.
        for (auto& [k, v] : request.headers)
          if (k.rfind("x-", 0) == 0) headers[k] = v;
        // With exceptions switched off, a malformed body gives a discarded value and does not
        // throw out of the router.
        json body = json::parse(request.body.begin(), request.body.end(), nullptr, false);
        respond(json_response({{"json", body}, {"headers", headers}, {"content_type", request.content_type}}));
      } else {
        // Raw echo: the body, then the x-id header, so one answer shows both arrived.
        shell::Bytes out = request.body;
        // The count test keeps operator[] from adding an empty x-id. A body "abc" with x-id "7"
        // answers "abc7".
        std::string id = request.headers.count("x-id") ? request.headers["x-id"] : "";
        out.insert(out.end(), id.begin(), id.end());
        respond(shell::Response{200, "application/octet-stream", std::move(out)});
      }
      return true;
    }
    if (request.name == "smoke_count") {
      respond(json_response(echo_calls.load()));
      return true;
    }
    if (request.name == "smoke_emit") {
      json args = json::parse(request.body.begin(), request.body.end(), nullptr, false);
      // Both the event and the answer come from another thread, as they do from a render job.
      std::thread([args, respond] {
        // The event goes out before the answer. A missing name becomes an empty string and a
        // missing payload becomes null.
        the_app->emit(args.value("name", ""), args.value("payload", json()));
        respond(json_response(nullptr));
      }).detach();
      return true;
    }
    if (request.name == "smoke_job") {
      // A long FFmpeg job registered in Jobs, as an export is; answers once its part file exists.
      json args = json::parse(request.body.begin(), request.body.end(), nullptr, false);
      std::filesystem::path dest = args.value("dest", "");
      const char* ffmpeg = std::getenv("ORVANE_SMOKE_FFMPEG");
      render::Jobs* jobs = the_app->state<render::Jobs>();
      // All three are checked before a thread starts, so a bad set-up is answered at once and
      // leaves nothing running.
      if (!ffmpeg || !jobs || dest.empty()) {
        respond(shell::error_response("smoke_job: no ffmpeg, Jobs or dest"));
        return true;
      }
      std::thread([ffmpeg = std::string(ffmpeg), dest, jobs] {
        // "-re" makes FFmpeg read the generated picture at its natural speed, so 600 seconds of
        // video keep the job busy for about ten minutes. Without it the job could finish before
        // the script had a chance to act on it.
        std::vector<std::string> argv = {"-v", "error", "-re",  "-f",    "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                         "-t", "600",   "-c:v", "mpeg4", "-y"};
        // Runs on a thread of its own because it blocks until the job ends; the answer to the page
        // comes from the polling thread below.
        render::run(ffmpeg, argv, dest, *jobs, 424242, [](double) {});
      }).detach();
      std::thread([dest, respond] {
        std::filesystem::path part = render::part_path(dest);
        // A hundred looks 50 ms apart give the part file about five seconds to appear.
        for (int i = 0; i < 100; ++i) {
          std::error_code ec;
          // On failure file_size returns the largest possible value, which is above zero, so the
          // error code has to be tested too.
          if (std::filesystem::file_size(part, ec) > 0 && !ec) {
            respond(json_response({{"part", part.string()}}));
            // Leaves the loop for good, so that the error answer below is not sent as a second
            // response.
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        respond(shell::error_response("smoke_job: no part file"));
      }).detach();
      return true;
    }
    return real_->handle(std::move(request), std::move(respond));
  }

 private:
  std::shared_ptr<shell::Router> real_;
};

// Expects the page to post a JSON string. Any other value is turned into text first, and text that
// does not parse to an object gets an empty type and is ignored.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  json m = json::parse(text ? text : "", nullptr, false);
  // The string from JavaScriptCore belongs to the caller and must be freed with g_free.
  g_free(text);
  std::string type = m.is_object() ? m.value("type", "") : "";
  if (type == "log") {
    std::printf("%s\n", m.value("text", "").c_str());
  } else if (type == "resize") {
    gtk_window_resize(the_window->native(), m.value("width", 0), m.value("height", 0));
  } else if (type == "done") {
    std::printf("%s\n", m.value("ok", false) ? "SMOKE OK" : "SMOKE FAIL");
    // Flushed before the window closes, so the verdict is out even if closing ends the program.
    std::fflush(stdout);
    the_window->close();
  }
  std::fflush(stdout);
}

// A file that cannot be opened yields an empty string and no error. For the script this means that
// only the config is injected.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

void before_context() {
  // Being set is enough: an empty value triggers the failure as well.
  if (std::getenv("ORVANE_SMOKE_BREAK_CONTEXT")) throw std::runtime_error("broken on purpose");
}

std::shared_ptr<shell::Router> wrap_router(std::shared_ptr<shell::Router> real) {
  return std::make_shared<SmokeRouter>(std::move(real));
}

void attach(desktop::Window& window, shell::App& app) {
  the_app = &app;
  the_window = &window;
  const char* script_path = std::getenv("ORVANE_SMOKE_SCRIPT");
  const char* media = std::getenv("ORVANE_SMOKE_MEDIA");
  const char* media_sub = std::getenv("ORVANE_SMOKE_MEDIA_SUB");
  const char* media_mp4 = std::getenv("ORVANE_SMOKE_MEDIA_MP4");
  const char* job_dest = std::getenv("ORVANE_SMOKE_JOB_DEST");
  // Without a script nothing is injected and no timer starts, but the test commands still have
  // their app and window.
  if (!script_path) return;

  WebKitWebView* view = window.view();
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // The script opens windows without a click; a click takes the same path past the pop-up rule.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Connected before the channel is registered, so no message can arrive without a listener.
  g_signal_connect(content, "script-message-received::smoke", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "smoke");
  // Dropped files must reach the page: the window is no drop target of its own, the view is.
  auto takes_files = [](GtkWidget* widget) {
    GtkTargetList* targets = gtk_drag_dest_get_target_list(widget);
    // A widget that is no drop target has no target list, hence the null test first.
    return targets && gtk_target_list_find(targets, gdk_atom_intern_static_string("text/uri-list"), nullptr);
  };
  bool window_drop = takes_files(GTK_WIDGET(window.native()));
  bool view_drop = takes_files(GTK_WIDGET(view));
  json config = {{"windowDrop", window_drop},
                 {"viewDrop", view_drop},
                 {"media", media ? media : ""},
                 {"mediaSub", media_sub ? media_sub : ""},
                 {"mediaMp4", media_mp4 ? media_mp4 : ""},
                 {"jobDest", job_dest ? job_dest : ""}};
  // JSON is valid as a JavaScript literal, so the config can be pasted in front of the script and
  // is set before the script's first line runs.
  std::string source = "window.__SMOKE__ = " + config.dump() + ";\n" + read_file(script_path);
  // Limits the script to the app's own origin; the list has to end with a null pointer.
  const char* allow[] = {"orvane://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps its own reference, so this one can be dropped.
  webkit_user_script_unref(script);
  // Start over so the page surely loads with the script in place.
  webkit_web_view_reload(view);

  g_timeout_add_seconds(
      90,
      [](gpointer) -> gboolean {
        std::printf("SMOKE TIMEOUT\n");
        std::fflush(stdout);
        // _Exit skips destructors and stream flushing, which is why the output is flushed by hand
        // first. Status 3 tells a timeout from other endings.
        std::_Exit(3);
      },
      nullptr);
}

}  // namespace smoke
