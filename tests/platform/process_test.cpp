/*
 * Starts real children from small shell scripts and checks how they are started, read, killed and
 * reaped. collect runs a program to its end and hands back both outputs and the exit; Child::spawn
 * leaves those steps to the test, which takes a pipe end, reads or drains it, and then calls wait.
 * The fixture keeps the scripts in a folder of the test's own and demands afterwards that no child
 * is left, so a test must have its children reaped before it ends.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time in separate processes out of
    // each other's folder.
    dir_ = fs::temp_directory_path() / ("orvane-proc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Every child started by the test has been reaped: no zombie and no running child is left.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // waitpid answers 0 while a child still runs and a pid for a zombie; -1 with ECHILD means
    // there is none at all.
    EXPECT_EQ(errno, ECHILD);
    fs::remove_all(dir_);
  }
  // A stand-in program run by /bin/sh through its #! line.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = dir_ / name;
    // The unnamed stream closes at the end of the statement, so the whole text is written before
    // anything runs the script.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  fs::path dir_;
};

TEST_F(Process, CollectDrainsBothLargeOutputsAndReportsTheExitCode) {
  // Both outputs exceed a pipe's capacity: reading one to its end before the other would deadlock.
  auto p = script("big",
                  "head -c 300000 /dev/zero | tr '\\000' a\nhead -c 200000 /dev/zero | tr '\\000' b >&2\n"
                  "head -c 100000 /dev/zero | tr '\\000' c\nexit 3");
  auto out = proc::collect(p, {});
  // The streamed text is evaluated only when the check fails, so error() is not called on a result
  // that holds a value.
  ASSERT_TRUE(out) << out.error();
  // 300000 a's and 100000 c's. The c's are written after the 200000 b's on the other pipe, so they
  // arrive only if both pipes are kept flowing.
  EXPECT_EQ(out->out.size(), 400000u);
  EXPECT_EQ(out->err.size(), 200000u);
  EXPECT_EQ(out->out.find_first_not_of("ac"), std::string::npos);
  EXPECT_TRUE(out->exit.exited);
  EXPECT_EQ(out->exit.code, 3);
  EXPECT_FALSE(out->exit.success());
}

TEST_F(Process, ArgumentsArePassedLiterallyWithoutAShell) {
  auto p = script("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; read line; printf 'stdin:%s' \"$line\"");
  auto out = proc::collect(p, {"a b", "$(touch pwned)", "; exit 9", "", "*"});
  ASSERT_TRUE(out) << out.error();
  // Nothing follows "stdin:" because read meets the end of input at once; the child is not left
  // waiting for a terminal.
  EXPECT_EQ(out->out, "[a b]\n[$(touch pwned)]\n[; exit 9]\n[]\n[*]\nstdin:");
  EXPECT_TRUE(out->exit.success());
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(Process, StartFailuresAnswerTheSystemText) {
  fs::path plain = dir_ / "plain";
  std::ofstream(plain) << "#!/bin/sh\necho hi\n";
  ::chmod(plain.c_str(), 0644);
  // A failed start comes back as an error with the system's text, not as an exit code such as a
  // shell's 127. A file without the execute bit and a folder give the same text.
  struct Case {
    fs::path program;
    std::string error;
  } cases[] = {
      {dir_ / "missing", "No such file or directory"},
      {plain, "Permission denied"},
      {dir_, "Permission denied"},
      // A bare name is not searched in PATH: it names a file in the current folder.
      {"sh", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto out = proc::collect(c.program, {});
    ASSERT_FALSE(out) << c.program;
    EXPECT_EQ(out.error(), c.error) << c.program;
  }
}

TEST_F(Process, KillReachesTheWholeProcessGroupAndTheChildIsReaped) {
  // The grandchild keeps standard output open; the end of output only comes when it dies too.
  auto p = script("tree", "sleep 30 &\necho started\nwait");
  auto child = proc::Child::spawn(p, {});
  ASSERT_TRUE(child) << child.error();
  proc::Fd out = (*child)->take_stdout();
  char buf[64];
  // The script prints only after it has put sleep in the background, so once this read returns the
  // grandchild exists and the kill has a group of two to reach.
  ASSERT_GT(::read(out.get(), buf, sizeof buf), 0);
  EXPECT_TRUE((*child)->kill());
  pollfd pfd{out.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 5000), 1) << "the grandchild survived the kill";
  // A read of 0 is the end of output: no process holds the write end any more.
  EXPECT_EQ(::read(out.get(), buf, sizeof buf), 0);
  auto exit = (*child)->wait();
  ASSERT_TRUE(exit);
  EXPECT_FALSE(exit->exited);
  EXPECT_EQ(exit->signal, SIGKILL);
  // Once a child is reaped the system may give its pid to another process, which a late signal
  // would hit.
  EXPECT_FALSE((*child)->kill()) << "no signal after the reap";
  // The system reports a child's end once, so a second wait has to answer from the exit kept by
  // the first.
  auto again = (*child)->wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->signal, SIGKILL);
}

TEST_F(Process, KillOfAChildThatHasEndedAnswersFalseAndKeepsItsExit) {
  auto child = proc::Child::spawn(script("quick", "exit 0"), {});
  ASSERT_TRUE(child) << child.error();
  // Ended but not reaped: a signal would still "reach" its zombie.
  siginfo_t info{};
  // WNOWAIT waits for the end but leaves the zombie in place, so that wait() below can still
  // collect the exit.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>((*child)->pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE((*child)->kill());
  auto exit = (*child)->wait();
  ASSERT_TRUE(exit) << exit.error();
  EXPECT_TRUE(exit->success());
}

TEST_F(Process, ChildrenDieWithTheProgram) {
  // A program that starts a long tool and then dies without waiting for it (a crash, a kill).
  const fs::path pid_file = dir_ / "pid";
  // The pid is written to a temporary name and then moved, so the file never shows up half
  // written. exec keeps the process id, so the recorded pid is that of the sleep itself.
  auto tool = script("long", "echo $$ > '" + pid_file.string() + ".tmp'\nmv '" + pid_file.string() + ".tmp' '" +
                                 pid_file.string() + "'\nexec sleep 30");
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  // The forked copy leaves through _exit on both paths, so it never runs the rest of the test or
  // TearDown, which would remove the folder under the parent.
  if (program == 0) {
    auto child = proc::Child::spawn(tool, {}, proc::Stdio::null, proc::Stdio::null);
    if (!child) ::_exit(2);
    for (int i = 0; i < 500 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::_exit(0);  // no destructor runs: the child is never waited for nor killed by its owner
  }
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  pid_t pid = 0;
  // If the tool never wrote its file, the read fails and pid stays 0, which the next check catches
  // before 0 could be used as a process id.
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Gone, or a zombie waiting for the process that adopted it.
  auto alive = [&] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name stands in parentheses and may itself hold spaces or ")", so the search runs
    // from the end. In "123 (sleep) S 1" the last ")" is at 10 and the state letter at 12.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  };
  bool ended = false;
  for (int i = 0; i < 500 && !(ended = !alive()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended) << "the tool outlived the program that started it";
  if (!ended) ::kill(pid, SIGKILL);
}

TEST_F(Process, DestroyingARunningChildKillsAndReapsIt) {
  auto p = script("sleeper", "exec sleep 30");
  auto start = std::chrono::steady_clock::now();
  {
    auto child = proc::Child::spawn(p, {});
    ASSERT_TRUE(child);
  }
  // Far below the 30 s of the sleep: a destructor that waited without killing would fail here, and
  // one that did not reap would fail in TearDown.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(Process, PipeEndsAreNotInheritedByOtherChildren) {
  auto holder = proc::Child::spawn(script("hold", "exec sleep 30"), {});
  ASSERT_TRUE(holder);
  proc::Fd held = (*holder)->take_stdout();
  struct stat st {};
  ASSERT_EQ(::fstat(held.get(), &st), 0);
  // Both ends of a pipe show the same inode under /proc, so this one text finds a leaked read end
  // as well as a leaked write end.
  const std::string inode = "pipe:[" + std::to_string(st.st_ino) + "]";
  auto out = proc::collect(script("fds", "for f in /proc/$$/fd/*; do readlink \"$f\"; done"), {});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out.find(inode), std::string::npos) << out->out;
  EXPECT_TRUE((*holder)->kill());
  ASSERT_TRUE((*holder)->wait());
}

TEST_F(Process, ConcurrentChildrenSeeTheirOwnEndOfOutput) {
  // A fast child started while a slow one runs ends its output at once.
  auto slow = proc::Child::spawn(script("slow", "exec sleep 30"), {});
  ASSERT_TRUE(slow);
  std::thread t([&] {
    auto fast = proc::collect(script("fast", "echo done"), {});
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->out, "done\n");
  });
  auto start = std::chrono::steady_clock::now();
  t.join();
  // collect must return when its own child's pipes end; if it depended on the slow child, it would
  // take 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  (*slow)->kill();
  ASSERT_TRUE((*slow)->wait());
}

TEST_F(Process, ReadLinesSplitsDecodesLossilyAndReadsToTheEnd) {
  std::string long_line(20000, 'x');
  auto p = script("lines", "printf 'one\\r\\ntwo\\n\\n'\nprintf 'bad \\377\\376 bytes\\n'\nprintf '" + long_line +
                               "\\n'\nprintf 'after\\nlast'");
  auto child = proc::Child::spawn(p, {});
  ASSERT_TRUE(child);
  proc::Fd out = (*child)->take_stdout();
  std::vector<std::string> lines;
  proc::read_lines(out, [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE((*child)->wait());
  // The "\r" before a newline is dropped, the empty line is kept, each of the two bad bytes
  // becomes one U+FFFD, and the last line counts without a newline.
  std::vector<std::string> want = {"one", "two", "", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes", long_line, "after", "last"};
  EXPECT_EQ(lines, want);
}

TEST_F(Process, LineDrainKeepsTheLastLines) {
  struct Case {
    std::string body;
    std::size_t keep;
    std::vector<std::string> want;
  } cases[] = {
      {"", 6, {}},
      {"echo a >&2", 6, {"a"}},
      {"printf 'a\\nb\\nc\\nd\\ne\\nf\\n' >&2", 6, {"a", "b", "c", "d", "e", "f"}},
      {"i=0; while [ $i -lt 10 ]; do echo l$i >&2; i=$((i+1)); done; printf 'end' >&2", 3, {"l8", "l9", "end"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto child = proc::Child::spawn(script("drain" + std::to_string(n++), c.body), {});
    ASSERT_TRUE(child);
    auto drain = proc::LineDrain::start((*child)->take_stderr(), c.keep);
    ASSERT_TRUE(drain);
    // join comes before wait: it returns the lines once the child's error output has ended. In the
    // last case 11 lines arrive, l0 to l9 and the unterminated "end", and the newest three stay.
    EXPECT_EQ((*drain)->join(), c.want) << c.body;
    ASSERT_TRUE((*child)->wait());
  }
}

}  // namespace
