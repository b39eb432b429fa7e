#include "commands/commands.h"
#include "platform/runtime.h"
#include "shell/router.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace shell;

namespace {
// Calls one command through the real router and waits for its answer text.
std::string call(CommandRouter& router, const std::string& name, const std::string& body) {
  Request r;
  r.name = name;
  r.content_type = "application/json";
  r.body.assign(body.begin(), body.end());
  std::mutex m;
  std::condition_variable cv;
  std::optional<Response> got;
  router.handle(std::move(r), [&](Response resp) {
    std::lock_guard l(m);
    got = std::move(resp);
    cv.notify_all();
  });
  std::unique_lock l(m);
  cv.wait_for(l, std::chrono::seconds(5), [&] { return got.has_value(); });
  if (!got) return "<no answer>";
  return json::parse(std::string(got->body.begin(), got->body.end())).get<std::string>();
}
}  // namespace

TEST(AssistantCommands, ArgumentsThenPlaceholder) {
  App app;
  rt::Runtime runtime(2);
  CommandRouter router(app, runtime);
  commands::install_assistant(router);
  EXPECT_TRUE(router.refused().empty());
  struct Case {
    std::string name, body, key;  // key "" means the placeholder answer
  };
  const std::vector<Case> cases = {
      {"ai_settings", "{}", ""},
      {"save_ai_settings", "{}", "settings"},
      {"save_ai_settings", R"({"settings":"x"})", "settings"},
      {"save_ai_settings", R"({"settings":{}})", ""},
      {"ai_chat", R"({"ctx":{},"history":{},"text":"t"})", "history"},
      {"ai_chat", R"({"ctx":{},"history":[],"text":"t"})", ""},
  };
  for (const auto& c : cases) {
    std::string text = call(router, c.name, c.body);
    if (c.key.empty()) {
      EXPECT_EQ(text, not_ready_text) << c.name << " " << c.body;
    } else {
      EXPECT_NE(text.find(c.name), std::string::npos) << text;
      EXPECT_NE(text.find(" " + c.key + " "), std::string::npos) << text;
    }
  }
}
