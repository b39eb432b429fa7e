// What reaches the disk, and in which order: every store write syncs its file, renames it, then
// syncs the folder, all before the index commits the digest of what was written; backups and
// restored copies never leave a half-written file under their final name.
#include "fixture.h"
#include "fsync_log.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>

using fixture::read;
using fixture::write;
using store::json;
namespace fs = std::filesystem;

namespace {

std::string real(const fs::path& p) { return fs::weakly_canonical(p).string(); }

auto file_is(const fs::path& p) {
  return [want = real(p)](const fsync_log::Entry& e) { return !e.folder && e.path == want; };
}
auto folder_is(const fs::path& p) {
  return [want = real(p)](const fsync_log::Entry& e) { return e.folder && e.path == want; };
}
auto file_in(const fs::path& dir, std::string_view suffix) {
  return [want = real(dir) + "/", suffix = std::string(suffix)](const fsync_log::Entry& e) {
    return !e.folder && e.path.starts_with(want) && e.path.ends_with(suffix) &&
           e.path.find('/', want.size()) == std::string::npos;
  };
}

std::string dump(const std::vector<fsync_log::Entry>& entries) {
  std::string out;
  for (const auto& e : entries) out += (e.folder ? "folder " : "file   ") + e.path + "\n";
  return out;
}

// Runs `body` in a child process whose files may grow to `limit` bytes at most; answers its exit
// status (0 when `body` answered true).
template <class F>
int with_file_limit(rlim_t limit, F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

json big(int v) { return {{"projects", json::array({{{"id", "a"}, {"v", v}, {"pad", std::string(8192, 'p')}}})}}; }

}  // namespace

struct Durability : fixture::Temp {};

TEST_F(Durability, SaveSyncsFileThenFolderBeforeTheIndexCommits) {
  ASSERT_TRUE(store::save(root, json::parse(R"({"projects":[{"id":"a","v":1}]})")));
  std::vector<fsync_log::Entry> e;
  {
    fsync_log::Recording rec;
    ASSERT_TRUE(store::save(root, json::parse(R"({"projects":[{"id":"a","v":2}]})")));
    e = rec.taken();
  }
  // The backup: its temporary copy, then its folder.
  long backup_file = fsync_log::find(e, file_in(root / "backups" / "a", ".tmp"));
  long backup_folder = fsync_log::find(e, folder_is(root / "backups" / "a"), backup_file);
  // The project file: its temporary sibling, then the projects folder once it has been renamed.
  long file = fsync_log::find(e, file_is(root / "projects" / "a.tmp"), backup_folder);
  long folder = fsync_log::find(e, folder_is(root / "projects"), file);
  long index = fsync_log::find(
      e, [&](const fsync_log::Entry& x) { return x.path.starts_with(real(root / "index.db")); }, file);
  EXPECT_GE(backup_file, 0) << dump(e);
  EXPECT_GT(backup_folder, backup_file) << dump(e);
  EXPECT_GT(file, backup_folder) << dump(e);
  EXPECT_GT(folder, file) << dump(e);
  ASSERT_GE(index, 0) << dump(e);
  EXPECT_LT(folder, index) << dump(e);
}

TEST_F(Durability, RestoredCopyIsSyncedThroughATemporaryFile) {
  ASSERT_TRUE(store::save(root, json::parse(R"({"projects":[{"id":"a","v":1}]})")));
  ASSERT_TRUE(store::save(root, json::parse(R"({"projects":[{"id":"a","v":2}]})")));
  write(project("a"), "damaged");
  std::vector<fsync_log::Entry> e;
  {
    fsync_log::Recording rec;
    auto answer = store::load(root);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["projects"][0]["v"], 1);
    e = rec.taken();
  }
  long file = fsync_log::find(e, file_is(root / "projects" / "a.tmp"));
  EXPECT_GE(file, 0) << dump(e);
  EXPECT_GT(fsync_log::find(e, folder_is(root / "projects"), file), file) << dump(e);
}

// A backup copy that fails half-way (the file-size limit) leaves no partial backup that a later
// load could take for the newest version, and the project file stays as it was.
TEST_F(Durability, FailedBackupCopyLeavesNoPartialBackup) {
  ASSERT_TRUE(store::save(root, big(1)));
  const std::string before = read(project("a"));
  int status = with_file_limit(1024, [&] {
    auto r = store::save(root, big(2));
    return !r && r.error() == fileio::os_text(EFBIG);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read(project("a")), before);
  EXPECT_EQ(fixture::names(root / "backups" / "a"), std::vector<std::string>{});
}

// The same for the copy that puts a restored backup back: no half-written project file.
TEST_F(Durability, FailedRestoreCopyLeavesNoPartialProjectFile) {
  ASSERT_TRUE(store::save(root, big(1)));
  ASSERT_TRUE(store::save(root, big(2)));
  write(project("a"), "damaged");
  int status = with_file_limit(1024, [&] {
    auto r = store::load(root);
    // The failed copy is no error: the restored document is answered all the same.
    return r && (*r)["projects"].size() == 1 && (*r)["projects"][0]["v"] == 1 && (*r)["warnings"].size() == 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(project("a")));
  EXPECT_FALSE(fs::exists(root / "projects" / "a.tmp"));
  // The next load restores it again and this time the copy lands.
  auto again = store::load(root);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["projects"][0]["v"], 1);
  EXPECT_TRUE(store::read_project(project("a")));
}
