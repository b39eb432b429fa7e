// A project that leaves the document is removed only once the index has committed: a save killed
// right after the file went would otherwise bring the project back in an older backup version.
//
// The test binary's own `unlink` stands in front of the C library's: it passes every call on and,
// when armed, kills the process right after removing the armed file.
#include "fixture.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

using store::json;
namespace fs = std::filesystem;

namespace {
const char* armed = nullptr;  // set in the forked child only
}

extern "C" int unlink(const char* path) {
  using Real = int (*)(const char*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "unlink"));
  int r = real(path);
  if (armed && std::string_view(path) == armed) ::kill(::getpid(), SIGKILL);
  return r;
}

namespace {

// Saves `doc` in a child that dies the moment it removes `file`; true when it died there.
bool save_killed_at_removal(const fs::path& root, const json& doc, const fs::path& file) {
  pid_t pid = ::fork();
  if (pid == 0) {
    armed = file.c_str();
    auto r = store::save(root, doc);
    ::_exit(r ? 0 : 3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace

struct Removal : fixture::Temp {};

TEST_F(Removal, KillAtTheRemovedFileLeavesNoOlderVersion) {
  // Two versions of "gone", so its backups folder holds an older one a load could fall back on.
  ASSERT_TRUE(store::save(root, json::parse(R"({"projects":[{"id":"keep"},{"id":"gone","v":1}]})")));
  fixture::next_ms();
  ASSERT_TRUE(store::save(root, json::parse(R"({"projects":[{"id":"keep"},{"id":"gone","v":2}]})")));
  const fs::path file = root / "projects" / "gone.json";
  ASSERT_TRUE(save_killed_at_removal(root, json::parse(R"({"projects":[{"id":"keep"}]})"), file));

  auto loaded = store::load(root);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)["warnings"], json::array());
  EXPECT_EQ((*loaded)["projects"], json::parse(R"([{"id":"keep"}])"));
}
