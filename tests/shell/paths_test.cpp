/*
 * Checks how the data, download and web view folders are worked out from environment variables,
 * and the JSON form of a progress event. The path tests use a temporary folder, change variables
 * through Env, and compare the results as text. Two of them also list the folder before and after,
 * since resolving a path must not create it. The progress test compares two ways of writing the
 * same event, which have to agree.
 */
#include "shell/paths.h"
#include "platform/dirs.h"
#include "platform/json_write.h"
#include "shell/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>

namespace fs = std::filesystem;
using namespace shell;

namespace {

// Sets or clears environment variables for one case and restores them afterwards.
struct Env {
  // In order of change. nullopt records a variable that was not set, which is different from one
  // set to an empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    // Copied before the change, because setenv and unsetenv may invalidate the pointer from
    // getenv.
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  ~Env() {
    // Newest first, so that for a name set more than once the oldest value is put back last.
    // DownloadsAndHome sets XDG_DOWNLOAD_DIR three times.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
};

struct PathsTest : ::testing::Test {
  fs::path tmp;
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-paths-XXXXXX";
    tmp = mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }
  // Everything below tmp, to show that resolving created nothing.
  std::vector<fs::path> contents() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(tmp, ec)) out.push_back(e.path());
    return out;
  }
};

}  // namespace

TEST_F(PathsTest, EnvironmentTable) {
  const std::string home = (tmp / "home").string();
  const std::string xdg = (tmp / "xdg").string();
  fs::create_directories(home);
  const auto before = contents();
  struct Case {
    const char* what;
    std::optional<std::string> home, xdg;
    std::optional<std::string> want;  // the data folder, or nullopt for the path error
  };
  // XDG_DATA_HOME counts when it is an absolute path; relative, empty or unset, it gives way to
  // .local/share under HOME. HOME is needed just for that fallback and must be absolute as well.
  const std::vector<Case> cases = {
      {"XDG set", home, xdg, xdg + "/app.orvane.studio"},
      {"XDG relative", home, std::string("rel/data"), home + "/.local/share/app.orvane.studio"},
      {"XDG empty", home, std::string(""), home + "/.local/share/app.orvane.studio"},
      {"XDG unset", home, std::nullopt, home + "/.local/share/app.orvane.studio"},
      {"XDG set, no HOME", std::nullopt, xdg, xdg + "/app.orvane.studio"},
      {"no HOME", std::nullopt, std::nullopt, std::nullopt},
      {"relative HOME", std::string("home"), std::nullopt, std::nullopt},
  };
  App app;
  // Set once, before the variables change. The cases still get different answers from the same
  // App, so the environment has to be read at each call and not kept from here.
  app.dirs = platform_dirs();
  for (const auto& c : cases) {
    // Lives for one turn of the loop, so each case starts from the original environment.
    Env env;
    env.set("HOME", c.home);
    env.set("XDG_DATA_HOME", c.xdg);
    auto store = store_root(app), staging = staging_dir(app), ai = ai_path(app);
    if (c.want) {
      ASSERT_TRUE(store) << c.what << ": " << store.error();
      EXPECT_EQ(store->string(), *c.want + "/store") << c.what;
      EXPECT_EQ(staging->string(), *c.want + "/media") << c.what;
      EXPECT_EQ(ai->string(), *c.want + "/ai-settings.json") << c.what;
    } else {
      ASSERT_FALSE(store) << c.what;
      EXPECT_NE(store.error().find("未知路径"), std::string::npos);
      // All three paths hang on the same data folder, so they fail with the same error.
      EXPECT_EQ(staging.error(), store.error());
      EXPECT_EQ(ai.error(), store.error());
    }
  }
  EXPECT_EQ(contents(), before);  // nothing created
}

TEST_F(PathsTest, DownloadsAndHome) {
  const std::string home = (tmp / "home").string();
  fs::create_directories(home + "/.config");
  Env env;
  env.set("HOME", home);
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_DOWNLOAD_DIR", std::nullopt);
  EXPECT_EQ(dirs::home()->string(), home);
  // With no variable and no user-dirs.dirs file, the answer is Downloads under HOME. The steps
  // below add the file in three forms and then the variable, which wins over the file.
  EXPECT_EQ(dirs::downloads()->string(), home + "/Downloads");
  {
    // The inner block closes the stream, so the text is in the file before downloads() reads it.
    std::ofstream f(home + "/.config/user-dirs.dirs");
    f << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
  }
  EXPECT_EQ(dirs::downloads()->string(), home + "/下载");
  {
    std::ofstream f(home + "/.config/user-dirs.dirs");
    f << "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n";
  }
  EXPECT_EQ(dirs::downloads()->string(), "/srv/dl");
  {
    std::ofstream f(home + "/.config/user-dirs.dirs");
    // A relative entry is ignored and the fallback applies again.
    f << "XDG_DOWNLOAD_DIR=\"relative\"\n";
  }
  EXPECT_EQ(dirs::downloads()->string(), home + "/Downloads");
  env.set("XDG_DOWNLOAD_DIR", (tmp / "dl").string());
  EXPECT_EQ(dirs::downloads()->string(), (tmp / "dl").string());
  env.set("XDG_DOWNLOAD_DIR", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_FALSE(dirs::downloads());
  EXPECT_FALSE(dirs::home());
  // The fallback was returned twice above, yet the folder was not made.
  EXPECT_FALSE(fs::exists(home + "/Downloads"));
  // Still resolves with HOME unset: it does not depend on the user's folders.
  auto res = dirs::resources();
  ASSERT_TRUE(res);
  EXPECT_TRUE(fs::exists(*res / "shell_tests"));
}

// The web view fills its folders as soon as it starts, so they lie outside the data folder.
TEST_F(PathsTest, WebViewFoldersLieOutsideTheDataFolder) {
  const std::string home = (tmp / "home").string(), state = (tmp / "state").string(), cache = (tmp / "cache").string();
  fs::create_directories(home);
  const auto before = contents();
  struct Case {
    const char* what;
    std::optional<std::string> home, state, cache;
    std::optional<std::string> data, cached;  // nullopt: the path error
  };
  const std::vector<Case> cases = {
      {"XDG set", home, state, cache, state + "/app.orvane.studio/webview", cache + "/app.orvane.studio/webview"},
      {"XDG unset", home, std::nullopt, std::nullopt, home + "/.local/state/app.orvane.studio/webview",
       home + "/.cache/app.orvane.studio/webview"},
      {"XDG relative", home, std::string("s"), std::string("c"), home + "/.local/state/app.orvane.studio/webview",
       home + "/.cache/app.orvane.studio/webview"},
      {"no HOME", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Env env;
    env.set("HOME", c.home);
    env.set("XDG_STATE_HOME", c.state);
    env.set("XDG_CACHE_HOME", c.cache);
    // Cleared so that dirs::data() below falls back to HOME and a value from the surrounding
    // environment cannot affect the comparison.
    env.set("XDG_DATA_HOME", std::nullopt);
    auto d = dirs::webview_data(), k = dirs::webview_cache();
    if (c.data) {
      ASSERT_TRUE(d && k) << c.what;
      EXPECT_EQ(d->string(), *c.data) << c.what;
      EXPECT_EQ(k->string(), *c.cached) << c.what;
      // The trailing slash limits the prefix test to paths inside the data folder; a neighbour
      // whose name merely starts the same way does not count.
      auto app_data = dirs::data()->string() + "/";
      EXPECT_FALSE(d->string().starts_with(app_data) || k->string().starts_with(app_data)) << c.what;
    } else {
      EXPECT_FALSE(d) << c.what;
      EXPECT_FALSE(k) << c.what;
    }
  }
  EXPECT_EQ(contents(), before);  // nothing created
}

// The answer depends on the environment and not on what exists on disk, so the store path stays
// the same after its folder is deleted, and staging keeps the same parent.
TEST_F(PathsTest, SameParentAfterTheFolderIsRemoved) {
  Env env;
  env.set("XDG_DATA_HOME", (tmp / "d").string());
  App app;
  app.dirs = platform_dirs();
  auto a = store_root(app);
  fs::create_directories(*a);
  fs::remove_all(tmp / "d");
  EXPECT_EQ(store_root(app), a);
  EXPECT_EQ(staging_dir(app)->parent_path(), a->parent_path());
  App bare;  // no platform folders at all: the path error, not a crash
  EXPECT_FALSE(store_root(bare));
}

TEST(ProgressJson, Forms) {
  // Each Progress is an id and a number of seconds. Ids are written exactly up to 2^64 - 1, and
  // seconds that are NaN or infinite become null, as JSON has no number for them.
  const std::vector<std::pair<Progress, std::string>> cases = {
      {{1, 5.0}, R"({"id":1,"seconds":5.0})"},
      {{0, 0.0}, R"({"id":0,"seconds":0.0})"},
      {{9007199254740993ull, 1.25}, R"({"id":9007199254740993,"seconds":1.25})"},
      {{18446744073709551615ull, 0.1}, R"({"id":18446744073709551615,"seconds":0.1})"},
      {{2, std::nan("")}, R"({"id":2,"seconds":null})"},
      {{3, std::numeric_limits<double>::infinity()}, R"({"id":3,"seconds":null})"},
      {{4, 12.345678}, R"({"id":4,"seconds":12.345678})"},
      // nlohmann's own dump writes this one as 0.0012979999999999999.
      {{5, 0.001298}, R"({"id":5,"seconds":0.001298})"},
      {{6, 1.3}, R"({"id":6,"seconds":1.3})"},
      // A whole number keeps ".0" at any length (to_chars' own shortest form is 1e+05).
      {{7, 100000.0}, R"({"id":7,"seconds":100000.0})"},
      {{8, 0.0001}, R"({"id":8,"seconds":0.0001})"},
  };
  for (const auto& [p, want] : cases) {
    // write makes the text straight from the struct, while the next check goes through to_json.
    // Both are held to the same string, so a change to one form has to be made in the other.
    EXPECT_EQ(write(p), want);
    // What the page receives: the event payload as the shell writes it.
    EXPECT_EQ(json_write::lossy(to_json(p)), want);
  }
}
