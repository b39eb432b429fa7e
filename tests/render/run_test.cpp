/*
 * Runs render::run and render::Jobs against small shell scripts that play FFmpeg, so progress
 * lines, error output, exit codes and hangs can be chosen per test. A run takes an id or a claim
 * from the job table, starts the tool with the part file as its last argument, reads its output,
 * then renames the part file or deletes it. Tests that cancel start the run on another thread and
 * wait for the part file first, because only then is the process known to be running. The
 * fixture's job table is shared by all runs of one test and must be empty at its end.
 */
#include "render/run.h"

#include "support/media.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The stand-in's last argument is the part file, as for FFmpeg.
const std::string last_arg = "for a; do part=$a; done\n";

class Runner : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs after each test body, when futures and claims local to the body are gone, so a
    // remaining entry is a leak and not a job still ending.
    EXPECT_EQ(jobs_.size(), 0u) << "every entry is removed by its runner";
    // With WNOHANG, waitpid answers -1 only if there is no child at all. A child still running
    // would give 0, and one that has ended but was not reaped would give its process id.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left unreaped";
  }
  // Each script gets a new name (ffmpeg0, ffmpeg1 and so on), so making a second tool never
  // overwrites one that another job is still running. The prefix sets $part, which the bodies rely
  // on.
  fs::path tool(const std::string& body) {
    return support::script(dir_ / ("ffmpeg" + std::to_string(n_++)), last_arg + body);
  }
  // Waits until `p` exists (the stand-in has started writing).
  static bool appears(const fs::path& p) {
    // Gives up after 500 × 10 ms, about 5 s, so a job that never starts fails the test instead of
    // hanging it.
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      if (fs::exists(p, ec)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  support::TempDir dir_;
  render::Jobs jobs_;
  int n_ = 0;
};

TEST(RunParts, PartPathAndProgressValue) {
  // The last extension is swapped for .part.mp4, whatever it was: a.b.mov becomes a.b.part.mp4. A
  // name such as .hidden has no extension in std::filesystem terms, so it is kept whole.
  EXPECT_EQ(render::part_path("/d/Orvane-1.mp4"), fs::path("/d/Orvane-1.part.mp4"));
  EXPECT_EQ(render::part_path("/lib/media/edit-123"), fs::path("/lib/media/edit-123.part.mp4"));
  EXPECT_EQ(render::part_path("/d/a.b.mov"), fs::path("/d/a.b.part.mp4"));
  EXPECT_EQ(render::part_path("/d/.hidden"), fs::path("/d/.hidden.part.mp4"));

  // All the text behind out_time_us= has to be one number. A single plus sign, a fraction, an
  // exponent and inf pass; a trailing blank, hex, two signs and N/A do not. A blank before the key
  // or another key gives no value either.
  struct Case {
    const char* line;
    std::optional<double> want;
  } cases[] = {
      {"out_time_us=250", 250},
      {"out_time_us=1500000", 1500000},
      {"out_time_us=-5", -5},
      {"out_time_us=+7", 7},
      {"out_time_us=1e3", 1000},
      {"out_time_us=2.5", 2.5},
      {"out_time_us=inf", INFINITY},
      {"out_time_us=", std::nullopt},
      {"out_time_us=N/A", std::nullopt},
      {"out_time_us=12 ", std::nullopt},
      {"out_time_us=0x10", std::nullopt},
      {"out_time_us=+-1", std::nullopt},
      {"out_time_ms=5", std::nullopt},
      {"out_time=00:00:01.000000", std::nullopt},
      {" out_time_us=5", std::nullopt},
      {"progress=end", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(render::progress_value(c.line), c.want) << c.line;
  // NaN is not equal to itself, so it cannot be compared through the table.
  auto nan = render::progress_value("out_time_us=nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(RunParts, ErrorTail) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(std::string(1, 'l').append(std::to_string(i)));
  EXPECT_EQ(render::error_tail({}), "");
  EXPECT_EQ(render::error_tail({"one"}), "one");
  // Six lines is the limit: six come back whole, while ten lose l0 to l3.
  EXPECT_EQ(render::error_tail({ten.begin(), ten.begin() + 6}), "l0\nl1\nl2\nl3\nl4\nl5");
  EXPECT_EQ(render::error_tail(ten), "l4\nl5\nl6\nl7\nl8\nl9");
}

TEST_F(Runner, SuccessRenamesThePartFileAndReportsProgress) {
  const fs::path dest = dir_ / "out.mp4";
  // An older export under the same name must be replaced by the rename.
  support::write_file(dest, "old");
  auto ffmpeg = tool(
      "printf 'frame=1\\nout_time_us=250\\nout_time_us=N/A\\nout_time_ms=9\\r\\nout_time_us=1500000\\r\\n"
      "progress=end\\n'\nprintf 'info\\n' >&2\nprintf 'new:%s' \"$1\" > \"$part\"");
  std::vector<double> seen;
  // The script writes its first argument into the file, so "new:-y" proves that the caller's
  // arguments come first and that the part file became dest. Of the two usable progress lines the
  // second ends in a carriage return, and it must still be reported as 1500000.
  auto r = render::run(ffmpeg, {"-y"}, dest, jobs_, 42, [&](double v) { seen.push_back(v); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(seen, (std::vector<double>{250, 1500000}));
  std::ifstream f(dest);
  std::string content((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(content, "new:-y");
  EXPECT_FALSE(fs::exists(dir_ / "out.part.mp4"));
  EXPECT_FALSE(jobs_.cancel(42)) << "a finished job cannot be cancelled";
}

TEST_F(Runner, FailureAnswersTheTailAndDeletesThePartFile) {
  // A tool that fails without a word on its error output is answered like a cancelled job, hence
  // the zero-line case. A last line without a newline counts like the others.
  struct Case {
    int lines;
    bool final_newline;
    std::string want;
  } cases[] = {
      {0, true, "导出已取消"},
      {1, true, "FFmpeg 导出失败：\nl0"},
      {1, false, "FFmpeg 导出失败：\nl0"},
      {6, true, "FFmpeg 导出失败：\nl0\nl1\nl2\nl3\nl4\nl5"},
      {10, false, "FFmpeg 导出失败：\nl4\nl5\nl6\nl7\nl8\nl9"},
  };
  for (const auto& c : cases) {
    // Newlines are printed only between lines. For one line the loop prints l0, raises i to 1,
    // finds 1 < 1 false and stops, so the text stays unterminated unless the echo below is added.
    std::string body = "echo partial > \"$part\"\ni=0\nwhile [ $i -lt " + std::to_string(c.lines) +
                       " ]; do printf \"l$i\"; i=$((i+1)); [ $i -lt " + std::to_string(c.lines) +
                       " ] && printf '\\n'; done >&2\n";
    if (c.final_newline && c.lines > 0) body += "echo >&2\n";
    body += "exit 1";
    const fs::path dest = dir_ / "fail.mp4";
    auto r = render::run(tool(body), {"-y"}, dest, jobs_, 1, [](double) {});
    // The error is read next, which is only valid on a failed result, so an unexpected success has
    // to stop the test here.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << c.lines;
    EXPECT_FALSE(fs::exists(dir_ / "fail.part.mp4"));
    EXPECT_FALSE(fs::exists(dest));
  }
}

TEST_F(Runner, ErrorOutputThatIsNotUtf8IsReadToTheEnd) {
  // Raw metadata bytes early on must neither stop the reading nor hide the later lines.
  auto ffmpeg = tool(
      "printf 'title: \\377\\376\\n' >&2\ni=0; while [ $i -lt 3000 ]; do echo \"filler line $i\" >&2; i=$((i+1)); "
      "done\nprintf 'bad \\377\\nout_time_us=5\\n'\necho 'real error' >&2\nexit 1");
  std::vector<double> seen;
  auto r = render::run(ffmpeg, {}, dir_ / "u.mp4", jobs_, 3, [&](double v) { seen.push_back(v); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("filler line 2999\nreal error")) << r.error();
  // The value stands on the line after a broken one on standard output, so that reader must carry
  // on as well.
  EXPECT_EQ(seen, std::vector<double>{5});
}

TEST_F(Runner, StartFailure) {
  auto r = render::run(dir_ / "none", {}, dir_ / "x.mp4", jobs_, 5, [](double) {});
  // The system's own error text follows the prefix. No child was made, yet the job entry must
  // still go, which TearDown checks.
  EXPECT_EQ(r, std::unexpected(std::string("无法启动 FFmpeg：No such file or directory")));
  EXPECT_FALSE(fs::exists(dir_ / "x.part.mp4"));
}

TEST_F(Runner, RenameFailureLeavesThePartFile) {
  fs::create_directories(dir_ / "busy.mp4/inside");  // a non-empty folder cannot be replaced
  auto r = render::run(tool("echo data > \"$part\""), {}, dir_ / "busy.mp4", jobs_, 6, [](double) {});
  ASSERT_FALSE(r);
  // The tool itself succeeded, so the message must come from the failed rename and not blame
  // FFmpeg. The part file then holds the finished export and is kept.
  EXPECT_FALSE(r.error().starts_with("FFmpeg"));
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(fs::exists(dir_ / "busy.part.mp4"));
}

TEST_F(Runner, CancelKillsTheJob) {
  struct Case {
    std::string before;  // what the stand-in writes to its error output before it hangs
    std::string want;
  } cases[] = {
      {"", "导出已取消"},
      {"echo 'Input #0, lavfi' >&2\n", "FFmpeg 导出失败：\nInput #0, lavfi"},
  };
  for (const auto& c : cases) {
    const fs::path dest = dir_ / "c.mp4";
    // The shell waits for a sleep that shares its output pipes. If a kill reached only the shell,
    // the sleep could hold the pipes open for up to 30 s.
    auto ffmpeg = tool(c.before + "echo x > \"$part\"\nsleep 30 & wait");
    // The lambda refers to ffmpeg and dest, so both are declared before the future, whose
    // destructor waits for the thread.
    auto job = std::async(std::launch::async, [&] { return render::run(ffmpeg, {}, dest, jobs_, 9, [](double) {}); });
    ASSERT_TRUE(appears(dir_ / "c.part.mp4"));
    EXPECT_FALSE(jobs_.cancel(10));
    EXPECT_TRUE(jobs_.cancel(9));
    auto r = job.get();
    // Text on the error output wins over the plain cancel message, even though both cases were
    // cancelled.
    EXPECT_EQ(r, std::unexpected(c.want));
    EXPECT_FALSE(fs::exists(dir_ / "c.part.mp4"));
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(jobs_.cancel(9));
  }
}

TEST_F(Runner, CancelOfAJobWhoseProcessHasEndedAnswersFalse) {
  // FFmpeg has exited and its runner has not reaped it yet: the kill would reach a zombie.
  auto claim = jobs_.claim(21);
  ASSERT_TRUE(claim);
  auto quick = tool("exit 0");
  auto started = jobs_.start(
      *claim, [&] { return proc::Child::spawn(quick, {}); }, dir_ / "e.part.mp4");
  ASSERT_TRUE(started) << started.error();
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, which fixes the moment between its
  // end and the runner's wait().
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>((*started)->pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(jobs_.cancel(21)) << "the job has ended";
  EXPECT_FALSE(jobs_.cancelled(*claim));
  // This reaps the child; without it TearDown would still find one.
  auto exit = (*started)->wait();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success());
  jobs_.detach(*claim);
}

TEST_F(Runner, SecondJobUnderARunningIdIsRefused) {
  auto slow = tool("echo x > \"$part\"\nsleep 30 & wait");
  auto first =
      std::async(std::launch::async, [&] { return render::run(slow, {}, dir_ / "a.mp4", jobs_, 7, [](double) {}); });
  ASSERT_TRUE(appears(dir_ / "a.part.mp4"));
  auto quick = tool("echo y > \"$part\"");
  // Refused before the tool is started, so neither b file may appear.
  auto second = render::run(quick, {}, dir_ / "b.mp4", jobs_, 7, [](double) {});
  EXPECT_EQ(second, std::unexpected(std::string("任务编号 7 正在使用，请稍后再试")));
  EXPECT_FALSE(fs::exists(dir_ / "b.part.mp4"));
  EXPECT_FALSE(fs::exists(dir_ / "b.mp4"));
  // The first job is still reachable and ends as a cancelled job, not as a broken one.
  EXPECT_TRUE(jobs_.cancel(7));
  EXPECT_EQ(first.get(), std::unexpected(std::string("导出已取消")));
}

TEST_F(Runner, TwoConcurrentJobsEachSeeTheirOwnEnd) {
  auto slow = tool("echo x > \"$part\"\nsleep 30 & wait");
  auto a =
      std::async(std::launch::async, [&] { return render::run(slow, {}, dir_ / "a.mp4", jobs_, 1, [](double) {}); });
  ASSERT_TRUE(appears(dir_ / "a.part.mp4"));
  // Would hang if the slow job's child held the quick job's pipe ends.
  std::vector<double> seen;
  auto b = render::run(tool("echo out_time_us=3\necho y > \"$part\""), {}, dir_ / "b.mp4", jobs_, 2,
                       [&](double v) { seen.push_back(v); });
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(seen, std::vector<double>{3});
  EXPECT_TRUE(fs::exists(dir_ / "b.mp4"));
  // The slow job must still be running here, which shows that the quick one finished beside it and
  // not after it.
  EXPECT_TRUE(jobs_.contains(1));
  EXPECT_TRUE(jobs_.cancel(1));
  EXPECT_FALSE(a.get());
}

TEST_F(Runner, CancelBeforeTheProcessStartsIsRemembered) {
  auto claim = jobs_.claim(11);
  ASSERT_TRUE(claim);
  EXPECT_FALSE(jobs_.claim(11)) << "a claimed id is in use";
  // A claim without a process can be cancelled too; the mark stays on it until a run takes it up.
  EXPECT_TRUE(jobs_.cancel(11));
  EXPECT_TRUE(jobs_.cancelled(*claim));
  auto r = render::run(tool("sleep 1\necho x > \"$part\""), {}, dir_ / "r.mp4", jobs_, *claim, [](double) {});
  EXPECT_EQ(r, std::unexpected(std::string("导出已取消")));
  EXPECT_FALSE(fs::exists(dir_ / "r.part.mp4"));
  EXPECT_FALSE(fs::exists(dir_ / "r.mp4"));
  // The cancel mark is not used up by the first run, so a second one under the same claim fails as
  // well.
  EXPECT_FALSE(render::run(tool("exit 0"), {}, dir_ / "r.mp4", jobs_, *claim, [](double) {}));

  // One claim runs one process.
  auto once = jobs_.claim(13);
  ASSERT_TRUE(once);
  auto quick = tool("echo x > \"$part\"");
  EXPECT_TRUE(render::run(quick, {}, dir_ / "q.mp4", jobs_, *once, [](double) {}));
  // The claim is still held but already spent, and the answer is the same as for an id in use.
  EXPECT_EQ(render::run(quick, {}, dir_ / "q2.mp4", jobs_, *once, [](double) {}),
            std::unexpected(std::string("任务编号 13 正在使用，请稍后再试")));
  EXPECT_FALSE(fs::exists(dir_ / "q2.part.mp4"));
  EXPECT_FALSE(fs::exists(dir_ / "q2.mp4"));
}

TEST_F(Runner, ClaimIsReleasedWhenDropped) {
  {
    auto claim = jobs_.claim(12);
    ASSERT_TRUE(claim);
    EXPECT_TRUE(jobs_.contains(12));
  }
  // The end of the scope releases the id, so a caller that leaves before its run does not block
  // it.
  EXPECT_FALSE(jobs_.contains(12));
  EXPECT_FALSE(jobs_.cancel(12));
}

TEST_F(Runner, KillAllStopsRunningJobsAndRemovesTheirPartFiles) {
  auto slow = tool("echo x > \"$part\"\nsleep 30 & wait");
  auto a =
      std::async(std::launch::async, [&] { return render::run(slow, {}, dir_ / "a.mp4", jobs_, 1, [](double) {}); });
  auto b =
      std::async(std::launch::async, [&] { return render::run(slow, {}, dir_ / "b.mp4", jobs_, 2, [](double) {}); });
  ASSERT_TRUE(appears(dir_ / "a.part.mp4"));
  ASSERT_TRUE(appears(dir_ / "b.part.mp4"));
  auto pending = jobs_.claim(3);
  ASSERT_TRUE(pending);
  jobs_.kill_all();
  // Checked before either runner is joined: the part files must be gone by the time kill_all
  // returns, not only when the runners get to clean up.
  EXPECT_FALSE(fs::exists(dir_ / "a.part.mp4"));
  EXPECT_FALSE(fs::exists(dir_ / "b.part.mp4"));
  // A claim with no process yet is marked cancelled, so a later run under it cannot start after
  // the shutdown.
  EXPECT_TRUE(jobs_.cancelled(*pending));
  EXPECT_FALSE(a.get());
  EXPECT_FALSE(b.get());
}

}  // namespace
