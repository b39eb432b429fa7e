/*
 * Sends malformed arguments to save_ai_settings and ai_chat through a router and checks that each
 * is refused with a message naming the command and the argument at fault.
 */
#include "commands/commands.h"
#include "platform/runtime.h"
#include "shell/router.h"
#include "support/router_call.h"

#include <gtest/gtest.h>

using namespace shell;
using namespace std::chrono_literals;

// Argument errors come before any work: no settings are read and nothing reaches the network.
TEST(AssistantCommands, ArgumentErrorsComeFirst) {
  App app;
  rt::Runtime runtime(2);
  // Declared after app and runtime, so it is destroyed before the two objects it was made from.
  auto router = make_router(app, runtime, commands::install_assistant);
  EXPECT_TRUE(router->refused().empty());
  struct Case {
    std::string name, body, key;  // key: the argument the refusal names
  };
  // Missing values, wrong types and repeated keys all count as errors. A fault deep inside is
  // reported under the top-level argument: a clip without "start" names ctx.
  const std::vector<Case> cases = {
      {"save_ai_settings", "{}", "settings"},
      {"save_ai_settings", R"({"settings":"x"})", "settings"},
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
    auto answer = support::call(*router, c.name, std::string_view(c.body), 5s);
    EXPECT_NE(answer.status, 200) << c.name << " " << c.body;
    std::string text = answer.refusal();
    EXPECT_NE(text.find(c.name), std::string::npos) << text;
    // The spaces matter: "settings" is also part of the command name save_ai_settings, which would
    // otherwise match without the argument being named.
    EXPECT_NE(text.find(" " + c.key + " "), std::string::npos) << text;
  }
}
