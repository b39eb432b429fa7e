// parse_chat and local_answer as the page reaches them: through the command router.
#include "commands/commands.h"
#include "platform/runtime.h"
#include "shell/router.h"
#include "support/router_call.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace shell;
using namespace std::chrono_literals;

namespace {

// A new fixture is built for each test. The router is made from app and runtime, so it must be
// declared after them; it is then also destroyed before them.
struct ChatCommands : ::testing::Test {
  App app;
  rt::Runtime runtime{2};
  std::unique_ptr<CommandRouter> router = make_router(app, runtime, commands::install_chat);

  // Status and body text of one JSON call.
  std::pair<int, std::string> call(std::string name, std::string body) {
    auto a = support::call(*router, std::move(name), std::string_view(body), 5s);
    // A refusal by a command arrives as a status and body, so error stays empty even for the 400
    // cases.
    EXPECT_EQ(a.error, "");
    return {a.status, a.text};
  }
};

TEST_F(ChatCommands, ParseChatAnswersTheOperations) {
  EXPECT_TRUE(router->refused().empty());
  auto [status, body] = call("parse_chat", R"({"text":"删掉第 2 段和第 4 段","count":5})");
  EXPECT_EQ(status, 200);
  auto tree = nlohmann::json::parse(body);
  // Segment numbers in the text start at 1, indexes at 0: segments 2 and 4 become 1 and 3. The
  // higher index comes first, so removing 3 leaves index 1 pointing at the right segment.
  EXPECT_EQ(tree, nlohmann::json::parse(R"([{"op":"remove","index":3},{"op":"remove","index":1}])"));

  std::tie(status, body) = call("parse_chat", R"({"text":"这段开头剪掉 1.5 秒","count":4})");
  EXPECT_EQ(status, 200);
  // Byte for byte as the writer writes it: declaration order, floats in their float form.
  EXPECT_EQ(body, R"([{"op":"trim","index":null,"head":1.5,"tail":0.0}])");
}

TEST_F(ChatCommands, ParseChatMessagesAreTheError) {
  auto [status, body] = call("parse_chat", R"({"text":"删掉第 1 段","count":0})");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(nlohmann::json::parse(body), "现在只有 0 段，没有第 1 段");
  std::tie(status, body) = call("parse_chat", R"({"text":"你好","count":3})");
  EXPECT_EQ(status, 400);
  // The size is in UTF-8 bytes, not characters, so a change to the help text's wording is likely
  // to break it.
  EXPECT_EQ(nlohmann::json::parse(body).get<std::string>().size(), 477u);
}

TEST_F(ChatCommands, ParseChatRefusesBadArguments) {
  for (auto body : {R"({"text":"静音","count":-1})", R"({"text":"静音","count":1.5})", R"({"text":"静音"})",
                    R"({"count":1})", R"({"text":5,"count":1})"}) {
    auto [status, text] = call("parse_chat", body);
    EXPECT_EQ(status, 400) << body;
    EXPECT_NE(text.find("parse_chat"), std::string::npos) << body << " → " << text;
  }
}

TEST_F(ChatCommands, LocalAnswer) {
  auto [status, body] = call("local_answer", R"({"text":"你能做什么？"})");
  EXPECT_EQ(status, 200);
  // Twelve bytes are four Chinese characters of three bytes each.
  EXPECT_EQ(nlohmann::json::parse(body).get<std::string>().substr(0, 12), "我是澜岑");
  std::tie(status, body) = call("local_answer", R"({"text":"删掉第 2 段"})");
  EXPECT_EQ(status, 200);
  // An edit request is no error here: status 200 with a JSON null says there is no local answer.
  EXPECT_EQ(body, "null");
  std::tie(status, body) = call("local_answer", R"({})");
  EXPECT_EQ(status, 400);
}

}  // namespace
