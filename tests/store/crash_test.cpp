// A save killed at any point leaves every project loadable as its old or its new version.
#include "fixture.h"

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <map>
#include <thread>

using store::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string numbered(std::string prefix, int i) { return prefix.append(std::to_string(i)); }

json version(int k) {
  json projects = json::array();
  for (int i = 0; i < 6; ++i)
    projects.push_back({{"id", numbered("p", i)},
                        {"name", numbered("项目", i)},
                        {"v", k},
                        {"blob", std::string(4000, static_cast<char>('a' + (k + i) % 26))}});
  return {{"projects", projects}, {"assets", json::array({k})}, {"tasks", json::array()}};
}

std::map<std::string, json> by_id(const json& answer) {
  std::map<std::string, json> out;
  for (const auto& p : answer["projects"]) out[p["id"].get<std::string>()] = p;
  return out;
}

// Forks a child that saves `doc`; kills it `delay` after it says it is about to start. Answers
// true when the child was killed before it finished.
bool save_killed_after(const fs::path& root, const json& doc, Clock::duration delay) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    auto r = store::save(root, doc);
    ::_exit(r ? 0 : 3);
  }
  ::close(ready[1]);
  char c;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save itself failed";
  }
  return WIFSIGNALED(status);
}

}  // namespace

struct Crash : fixture::Temp {};

TEST_F(Crash, KilledSavesLeaveOldOrNewVersions) {
  ASSERT_TRUE(store::save(root, version(0)));
  // How long one full save of changed projects takes here, to spread the kills over it.
  auto start = Clock::now();
  ASSERT_TRUE(store::save(root, version(1)));
  const auto full = Clock::now() - start;

  const int rounds = 24;
  int killed = 0;
  for (int k = 2; k < 2 + rounds; ++k) {
    auto before = store::load(root);
    ASSERT_TRUE(before) << before.error();
    auto old_projects = by_id(*before);
    const json next = version(k);
    auto new_projects = by_id(json{{"projects", next["projects"]}});

    killed += save_killed_after(root, next, full * (k - 2) / rounds);

    auto after = store::load(root);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ((*after)["warnings"], json::array()) << "round " << k;
    auto loaded = by_id(*after);
    ASSERT_EQ(loaded.size(), 6u) << "round " << k;
    for (const auto& [id, project] : loaded) {
      EXPECT_TRUE(project == old_projects[id] || project == new_projects[id])
          << "round " << k << " project " << id << " v=" << project["v"];
    }
    const json& assets = (*after)["assets"];
    EXPECT_TRUE(assets == (*before)["assets"] || assets == next["assets"]) << "round " << k;
  }
  EXPECT_GT(killed, 0);
  // Whatever the crashes left, a complete save brings the store to its new version.
  ASSERT_TRUE(store::save(root, version(99)));
  auto last = store::load(root);
  ASSERT_TRUE(last);
  for (const auto& p : (*last)["projects"]) EXPECT_EQ(p["v"], 99);
}
