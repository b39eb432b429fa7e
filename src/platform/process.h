// The one way this program starts another program.
//
// Every external tool (FFmpeg, ffprobe, whisper-cli, test stand-ins) is started here with fork
// and execve, an explicit program path and an explicit argument list: never through a shell and
// never with a second PATH search, so no file name or argument text can change what runs.
//
// - A child dies with this program: it gets SIGKILL when the thread that started it ends, and so
//   when the process ends, crashes or is killed (an export's FFmpeg would otherwise run on and
//   leave its files behind). The thread that starts a child therefore waits for it (every caller
//   here does: the runner and the probes wait on the thread that started them).
// - Standard input is the null device; standard output and standard error are pipes (or the null
//   device). Every pipe end is opened with O_CLOEXEC, so a child started by another thread never
//   inherits this child's pipe ends (which would keep them open and hide the end of output).
// - Each child leads its own process group, so a kill reaches every process the tool started.
// - A child is always reaped: `Child` waits for it at the latest in its destructor (killing it
//   first if it is still running).
// - Output lines are decoded lossily (invalid UTF-8 becomes U+FFFD) and always read to the end:
//   tools print media metadata raw, and a reader that stopped early would leave the child blocked
//   on a full pipe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fd.h"

namespace proc {

// The system's display text for an errno value ("No such file or directory").
std::string error_text(int err);

// Pipe ends and files share one owned-descriptor type.
using os::Fd;

// How a child ended.
struct Exit {
  bool exited = false;  // ended by exit(); false: ended by a signal
  int code = 0;         // exit code when `exited`
  int signal = 0;       // terminating signal when not `exited`
  bool success() const { return exited && code == 0; }
};

enum class Stdio { pipe, null };

// One started child process.
class Child {
 public:
  // Starts `program` (used as given, no search) with argv = {program, args...}. Standard input is
  // the null device. A non-empty `cwd` is the child's working folder (a relative `program` is
  // then resolved against it). The error is the system's text for the start failure.
  static std::expected<std::unique_ptr<Child>, std::string> spawn(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& args,
                                                                  Stdio out = Stdio::pipe, Stdio err = Stdio::pipe,
                                                                  const std::filesystem::path& cwd = {});

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills a child that was never waited for and reaps it.
  ~Child();

  pid_t pid() const { return pid_; }

  // The output pipes; each can be taken once (later calls give an empty Fd).
  Fd take_stdout() { return std::move(out_); }
  Fd take_stderr() { return std::move(err_); }

  // Sends SIGKILL to the child's process group. False when the child has already ended (it is
  // then reaped here, under the same lock as the kill, so a child that ended before the kill is
  // never reported as killed) or the signal could not be sent. Safe from any thread, also while
  // another thread waits.
  bool kill();

  // Waits for the child to end and reaps it; later calls answer the same result. The error is the
  // system's text when waiting fails.
  std::expected<Exit, std::string> wait();

 private:
  Child() = default;
  // waitpid with `flags` under `mutex_`: true once the child is reaped (its end kept in `exit_`).
  bool reap(int flags);

  pid_t pid_ = -1;
  Fd out_, err_;
  std::mutex mutex_;  // guards reaped_/exit_ against kill() racing the reap
  bool reaped_ = false;
  std::expected<Exit, std::string> exit_{Exit{}};
};

// What `collect` gathers: how the child ended and its two outputs, as raw bytes.
struct Output {
  Exit exit;
  std::string out;
  std::string err;
};

// Runs `program` with `args` to its end, draining both outputs at once with poll (so neither pipe
// can fill up and block the child). The error is the system's text for a start or wait failure.
// A non-empty `cwd` is the child's working folder.
std::expected<Output, std::string> collect(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const std::filesystem::path& cwd = {});

// Reads `fd` to its end through an 8192-byte buffer and calls `on_line` for every line: a line
// ends at "\n"; the "\n" and a "\r" right before it are not part of it; a last line without "\n"
// counts. Lines are decoded lossily. Reading stops only at the end of the stream or a read error.
void read_lines(Fd& fd, const std::function<void(std::string_view line)>& on_line);

// A thread that drains one output pipe line by line and keeps its last `keep` lines.
class LineDrain {
 public:
  // Starts the thread; the error is a text when no thread can be started (the pipe is closed).
  static std::expected<std::unique_ptr<LineDrain>, std::string> start(Fd fd, std::size_t keep);
  ~LineDrain();
  // Waits for the end of the stream and answers the kept lines, oldest first.
  std::vector<std::string> join();

 private:
  LineDrain() = default;
  std::thread thread_;
  std::vector<std::string> lines_;
};

}  // namespace proc
