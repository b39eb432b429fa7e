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

// Argument errors come before any work (no settings are read, nothing reaches the network); the
// cloud commands still answer the placeholder after their arguments.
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
      {"save_ai_settings", "{}", "settings"},
      {"save_ai_settings", R"({"settings":"x"})", "settings"},
      {"server_register", R"({"url":"u","account":"a"})", "password"},
      {"server_register", R"({"url":1,"account":"a","password":"p"})", "url"},
      {"server_login", R"({"url":"u","account":"a","password":"p"})", ""},
      {"server_logout", "{}", ""},
      {"server_data", R"({"kind":null})", "kind"},
      {"server_data", R"({"kind":"plans"})", ""},
      {"server_order", R"({"order":[1]})", "order"},
      {"server_order", R"({"order":{"type":"x"}})", ""},
      {"generate", R"({"req":5})", "req"},
      {"generate", R"({"req":{}})", ""},
      {"generation_job", "{}", "id"},
      {"generation_job", R"({"id":null})", ""},
      {"save_generated", R"({"kind":"video"})", "output"},
      {"save_generated", R"({"kind":"video","output":{}})", ""},
      {"ai_chat", R"({"ctx":{},"history":{},"text":"t"})", "history"},
      {"ai_chat", R"({"ctx":{"clips":[{"source":0,"end":1}]},"history":[],"text":"t"})", "ctx"},
      {"ai_chat", R"({"ctx":{"mute":true,"mute":false},"history":[],"text":"t"})", "ctx"},
      {"ai_chat", R"({"ctx":{},"history":[{"role":"user"}],"text":"t"})", "history"},
      {"ai_chat", R"({"ctx":{},"history":[{"role":"user","text":"a","text":"b"}],"text":"t"})", "history"},
      {"ai_chat", R"({"ctx":{"clips":[{"source":1.5,"start":0,"end":1}]},"history":[],"text":"t"})", "ctx"},
      {"ai_chat", R"({"ctx":{},"history":[]})", "text"},
      {"save_ai_settings", R"({"settings":{"mode":null}})", "settings"},
      {"save_ai_settings", R"({"settings":{"model":"a","model":"b"}})", "settings"},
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
