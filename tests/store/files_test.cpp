// Store folders, atomic writes (with injected failures) and reading project files.
#include "fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

using fixture::read;
using fixture::write;
using store::json;
namespace fs = std::filesystem;

// When a test starts, base exists but root does not, so a test creates it through store::dirs or
// by writing a file below it.
struct Files : fixture::Temp {};

TEST_F(Files, DirsCreatesTheStoreAndItsFolders) {
  ASSERT_TRUE(store::dirs(root));
  // names() sorts its result, so this compares the full content of the folder whatever order the
  // directory is read in.
  EXPECT_EQ(fixture::names(root), (std::vector<std::string>{"backups", "projects", "quarantine"}));
  ASSERT_TRUE(store::dirs(root));  // existing folders are no error
}

TEST_F(Files, DirsStopsAtTheFirstFailure) {
  // The helper creates the missing parents, so root exists and only the name "projects" is
  // blocked.
  write(root / "projects", "a file where a folder must go");
  auto r = store::dirs(root);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // This holds only while projects is created before backups; changing that order in dirs breaks
  // the check.
  EXPECT_FALSE(fs::exists(root / "backups"));
}

TEST_F(Files, WriteAtomicReplacesAndLeavesNoTemporary) {
  ASSERT_TRUE(store::dirs(root));
  auto target = project("a");
  ASSERT_TRUE(store::write_atomic(target, "old"));
  ASSERT_TRUE(store::write_atomic(target, "new"));
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(fs::exists(root / "projects" / "a.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // A replaced file must get the mode an ordinary creation would give: with a umask of 022 that is
  // 0644. A temporary file created as 0600 and renamed into place would fail here.
  EXPECT_EQ(
      st.st_mode & 0777, 0666 & ~[] {
        // umask() can only be read by setting it, so the old value is put back at once.
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
}

TEST_F(Files, WriteAtomicFailuresKeepTheTarget) {
  ASSERT_TRUE(store::dirs(root));
  auto target = project("a");
  ASSERT_TRUE(store::write_atomic(target, "old"));

  // A folder where the temporary file must go: the creation fails and names the target.
  fs::create_directory(root / "projects" / "a.tmp");
  auto r = store::write_atomic(target, "new");
  ASSERT_FALSE(r);
  // rfind with position 0 matches only at the start, so this is a prefix test; the system's reason
  // after the colon is left open.
  EXPECT_EQ(r.error().rfind("保存失败（" + target.string() + "）：", 0), 0u) << r.error();
  EXPECT_EQ(read(target), "old");
  fs::remove(root / "projects" / "a.tmp");

  // A rename over a non-empty folder fails: the temporary file is removed again.
  auto folder = project("b");
  fs::create_directories(folder / "inside");
  r = store::write_atomic(folder, "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_FALSE(fs::exists(root / "projects" / "b.tmp"));
}

// A file-size limit in a child process makes the write itself fail half-way.
TEST_F(Files, WriteAtomicFailsOnAFullFileLimit) {
  ASSERT_TRUE(store::dirs(root));
  auto target = project("a");
  ASSERT_TRUE(store::write_atomic(target, "old"));
  // The limit applies to the whole process and an unprivileged process cannot raise a lowered hard
  // limit again, so it is set in a child.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The default action of SIGXFSZ would kill the child; once ignored, a write past the limit
    // fails with EFBIG, which write_atomic can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // With 1024 bytes allowed and 4096 to write, the failure comes after part of the data has
    // landed.
    rlimit lim{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = store::write_atomic(target, std::string(4096, 'x'));
    // A failed expectation in the child would not reach the parent's test result, so the outcome
    // is folded into the exit status. _exit then ends the child without running the exit handlers
    // and buffer flushes inherited from the parent.
    bool ok = !r && r.error().starts_with("保存失败（" + target.string() + "）：") &&
              !fs::exists(root / "projects" / "a.tmp");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(target), "old");
}

TEST_F(Files, ReadProjectDamagedTable) {
  // A file is readable when its schema is the integer 0 or 1 and its project is an object. 1.0 and
  // 1e0 parse as floating point and are refused despite equalling 1. White space may surround the
  // value, but no other bytes may.
  struct Case {
    const char* what;
    std::string bytes;
    bool readable;
  } cases[] = {
      {"schema 1", R"({"project":{"a":1},"schema":1})", true},
      {"schema 0", R"({"schema":0,"project":{}})", true},
      {"white space around", " \n{\"project\":{},\"schema\":1}\n\t", true},
      {"schema 1.0", R"({"project":{},"schema":1.0})", false},
      {"schema -1", R"({"project":{},"schema":-1})", false},
      {"schema 2", R"({"project":{},"schema":2})", false},
      {"schema missing", R"({"project":{}})", false},
      {"schema text", R"({"project":{},"schema":"1"})", false},
      {"schema 1e0", R"({"project":{},"schema":1e0})", false},
      {"project array", R"({"project":[],"schema":1})", false},
      {"project null", R"({"project":null,"schema":1})", false},
      {"project text", R"({"project":"p","schema":1})", false},
      {"project missing", R"({"schema":1})", false},
      {"not an object", R"([1,2])", false},
      {"bad UTF-8", "{\"project\":{\"n\":\"\xFF\"},\"schema\":1}", false},
      {"bad UTF-8 outside strings", "{\"project\":{},\"schema\":1} \xC3", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"project\":{},\"schema\":1}", false},
      {"trailing text", R"({"project":{},"schema":1} x)", false},
      {"two values", R"({"project":{},"schema":1}{})", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto p = base / "p.json";
    // Each row truncates and rewrites the same file, so nothing of a longer earlier row remains.
    write(p, c.bytes);
    EXPECT_EQ(store::read_project(p).has_value(), c.readable) << c.what;
  }
  EXPECT_FALSE(store::read_project(base / "missing.json"));
  // read_project only says that there is no document; read_project_file also tells the reason,
  // separating an absent file from an unusable one.
  EXPECT_EQ(store::read_project_file(base / "missing.json").kind, store::ProjectRead::missing);
  fs::create_directory(base / "folder.json");
  EXPECT_EQ(store::read_project_file(base / "folder.json").kind, store::ProjectRead::damaged);
  // A plain blocking open of a FIFO for reading waits until a writer appears, and there is none
  // here, so a reader that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((base / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(store::read_project_file(base / "fifo.json").kind, store::ProjectRead::damaged);
  write(base / "p.json", R"({"project":{"id":"x","k":[1]},"schema":1})");
  // Only the value under "project" is answered; the surrounding object with its schema is dropped.
  EXPECT_EQ(*store::read_project(base / "p.json"), json::parse(R"({"id":"x","k":[1]})"));
}

// A read that fails with an I/O error is told apart from a missing or damaged file.
TEST_F(Files, ReadProjectReportsIoErrors) {
  // /proc/self/mem opens normally, but reading at offset 0 hits the unmapped start of the address
  // space and fails with EIO.
  fs::create_symlink("/proc/self/mem", base / "io.json");
  auto r = store::read_project_file(base / "io.json");
  EXPECT_EQ(r.kind, store::ProjectRead::failed);
  EXPECT_FALSE(r.error.empty());
}

TEST_F(Files, SecondInstanceIsRefused) {
  ASSERT_TRUE(store::dirs(root));
  // Another process holding the store folder (a descriptor of our own stands in for it).
  int other = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  // flock locks belong to the open file description, not the process, so this descriptor conflicts
  // with the store's own even within one process.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  auto r = store::load(root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), store::busy_store_text);
  EXPECT_EQ(fixture::err(store::save(root, json::parse(R"({"projects":[]})"))), store::busy_store_text);
  ::close(other);

  // Closing the other descriptor released its lock, and the earlier refusals must not stick.
  ASSERT_TRUE(store::load(root));
  // Now this process holds it: another claimant is turned away.
  int late = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  // The lock outlives the load call that took it; otherwise this claim would succeed.
  EXPECT_NE(::flock(late, LOCK_EX | LOCK_NB), 0);
  ::close(late);
  // Holding the lock must not make the store refuse itself, and closing the late descriptor does
  // not release the store's lock.
  ASSERT_TRUE(store::save(root, json::parse(R"({"projects":[]})")));
}
