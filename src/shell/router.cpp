#include "shell/router.h"

#include "platform/json_read.h"
#include "platform/json_write.h"
#include "platform/runtime.h"
#include "platform/utf8.h"

#include <atomic>
#include <cstring>

namespace shell {

namespace {

constexpr std::array<CommandInfo, 31> kTable{{
    {"detect_cuts", Mode::B},    {"transform_shot", Mode::B},   {"transcribe_timeline", Mode::B},
    {"plan_clips", Mode::S},     {"export_file", Mode::S},      {"make_srt", Mode::S},
    {"check_plan", Mode::S},     {"parse_chat", Mode::S},       {"media_path", Mode::A},
    {"media_status", Mode::A},   {"put_media", Mode::A},        {"read_media", Mode::A},
    {"stage_media", Mode::S},    {"render_video", Mode::B},     {"cancel_render", Mode::S},
    {"audio_peaks", Mode::B},    {"load_db", Mode::A},          {"save_db", Mode::A},
    {"ai_settings", Mode::B},    {"save_ai_settings", Mode::B}, {"server_register", Mode::B},
    {"server_login", Mode::B},   {"server_logout", Mode::B},    {"server_data", Mode::B},
    {"server_order", Mode::B},   {"generate", Mode::B},         {"generation_job", Mode::B},
    {"save_generated", Mode::B}, {"image_clip", Mode::B},       {"ai_chat", Mode::B},
    {"local_answer", Mode::S},
}};

// Positions of the names of each byte length, so a name is only compared with its own group.
struct Group {
  std::size_t count;
  std::array<int, 6> at;
};
constexpr std::array<Group, 20> kGroups = [] {
  std::array<Group, 20> g{};
  for (int i = 0; i < static_cast<int>(kTable.size()); ++i) {
    auto& grp = g[kTable[i].name.size()];
    grp.at[grp.count++] = i;
  }
  return g;
}();

// Hands the answer over at most once, whatever path a request takes.
class Once {
 public:
  explicit Once(Responder r) : respond_(std::move(r)) {}
  void operator()(Response response) {
    if (done_.exchange(true)) return;
    auto r = std::move(respond_);
    r(std::move(response));
  }

 private:
  std::atomic<bool> done_{false};
  Responder respond_;
};

// Turns the transport's request into the call a handler reads. A JSON body is bounded in size
// and nesting before any tree is built (raw bodies are the commands' own to bound).
std::expected<Call, std::string> to_call(Request& request) {
  Call call;
  call.name = std::move(request.name);
  call.headers = std::move(request.headers);
  if (is_json_type(request.content_type)) {
    if (request.body.size() > json_body_limit(call.name)) return std::unexpected(too_large_text(call.name));
    call.text.assign(request.body.begin(), request.body.end());
    if (!call.text.empty()) {
      auto parsed = json_read::parse(call.text);
      if (!parsed && parsed.error() == json_read::Fault::too_deep) {
        if (auto key = json_read::deep_member(call.text))
          return std::unexpected(arg_error(call.name, *key, too_deep_text));
        return std::unexpected(std::string(too_deep_text));
      }
      if (!parsed) return std::unexpected("命令 " + utf8::lossy(call.name) + " 的请求内容不是有效的 JSON");
      call.args = std::move(*parsed);
    }
  } else {
    call.raw = std::move(request.body);
  }
  return call;
}

std::string task_name(std::string_view command) { return "命令 " + std::string(command); }

// Decodes the arguments; a handler that throws answers the join-error text.
std::expected<Body, std::string> decode(const Handler& handler, App& app, Request& request) {
  std::string name = request.name;
  try {
    auto call = to_call(request);
    if (!call) return std::unexpected(call.error());
    if (!handler) {
      // Not built yet: answer the placeholder text rather than pretending to work.
      return Body([] { return Result(std::unexpected(std::string(not_ready_text))); });
    }
    return handler(app, *call);
  } catch (...) {
    return std::unexpected(rt::join_error_current(task_name(name)));
  }
}

// The response for a result, which stays with the caller (raw bytes are moved out of it).
Response response_of(Result& result) {
  if (!result) return error_response(result.error());
  Response r;
  if (auto* bytes = std::get_if<Bytes>(&*result)) {
    r.content_type = "application/octet-stream";
    r.body = std::move(*bytes);
  } else if (auto* text = std::get_if<JsonText>(&*result)) {
    r.content_type = "application/json";
    r.body.assign(text->text.begin(), text->text.end());
  } else {
    r.content_type = "application/json";
    std::string body = json_write::lossy(std::get<json>(*result));
    r.body.assign(body.begin(), body.end());
  }
  return r;
}

// Runs the body and answers. The result is freed only once the answer has gone: a whole store
// document takes about as long to free as to write, and the page need not wait for that.
void run(const Body& body, std::string_view name, Once& once) {
  Result result;
  Response response;
  try {
    result = body();
    response = response_of(result);
  } catch (...) {
    response = error_response(rt::join_error_current(task_name(name)));
  }
  once(std::move(response));
}

}  // namespace

std::span<const CommandInfo> command_table() { return kTable; }

std::size_t json_body_limit(std::string_view command) {
  return command == "save_generated" ? max_result_body : max_json_body;
}

std::string too_large_text(std::string_view command) {
  return "命令 " + utf8::lossy(command) + " 的请求内容太大：JSON 内容不能超过 " +
         std::to_string(json_body_limit(command) / (1024 * 1024)) + " MB";
}

int find_command(std::string_view name) {
  if (name.size() < 7 || name.size() > 19) return -1;
  const Group& group = kGroups[name.size()];
  for (std::size_t i = 0; i < group.count; ++i) {
    int at = group.at[i];
    if (std::memcmp(kTable[at].name.data(), name.data(), name.size()) == 0) return at;
  }
  return -1;
}

Response to_response(Result result) { return response_of(result); }

CommandRouter::CommandRouter(App& app, rt::Runtime& runtime) : app_(app), runtime_(runtime) {}

void CommandRouter::add(std::string_view name, Handler handler) {
  int at = find_command(name);
  if (at < 0 || handlers_[at] || !handler) {
    refused_.emplace_back(name);
    return;
  }
  handlers_[at] = std::move(handler);
}

bool CommandRouter::handle(Request request, Responder respond) {
  int at = find_command(request.name);
  if (at < 0) return false;
  const Mode mode = kTable[at].mode;
  const Handler* handler = &handlers_[at];
  auto once = std::make_shared<Once>(std::move(respond));

  if (mode == Mode::S) {
    auto body = decode(*handler, app_, request);
    if (!body)
      (*once)(error_response(body.error()));
    else
      run(*body, kTable[at].name, *once);
    return true;
  }

  std::string_view name = kTable[at].name;
  auto task = [this, handler, mode, name, once, request = std::move(request)]() mutable {
    auto body = decode(*handler, app_, request);
    if (!body) return (*once)(error_response(body.error()));
    if (mode == Mode::A) return run(*body, name, *once);
    // The worker only decodes; the body gets a blocking-pool thread and answers from there.
    bool queued = runtime_.blocking([body = std::move(*body), name, once] { run(body, name, *once); });
    if (!queued) (*once)(error_response(rt::join_error(task_name(name), "运行时正在关闭")));
  };
  if (!runtime_.spawn(std::move(task))) (*once)(error_response(rt::join_error(task_name(name), "运行时正在关闭")));
  return true;
}

std::unique_ptr<CommandRouter> make_router(App& app, rt::Runtime& runtime,
                                           const std::function<void(Registry&)>& install) {
  auto router = std::make_unique<CommandRouter>(app, runtime);
  if (install) install(*router);
  return router;
}

}  // namespace shell
