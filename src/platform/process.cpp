#include "platform/process.h"

#include "platform/utf8.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>

extern char** environ;

namespace proc {

namespace {

constexpr std::size_t buffer_size = 8192;
// A "line" longer than this is handed on in pieces, so a tool writing binary data without line
// ends cannot make the reader grow without bound.
constexpr std::size_t max_line = 1 << 20;

// Splits incoming bytes into lines with the rules of `read_lines`.
class Splitter {
 public:
  explicit Splitter(const std::function<void(std::string_view)>& on_line) : on_line_(on_line) {}

  void feed(const char* data, std::size_t n) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] != '\n') continue;
      pending_.append(data + from, i - from);
      emit();
      from = i + 1;
    }
    pending_.append(data + from, n - from);
    if (pending_.size() > max_line) emit();
  }

  void finish() {
    if (!pending_.empty()) emit();
  }

 private:
  void emit() {
    std::string_view line = pending_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (utf8::valid(line)) {
      on_line_(line);
    } else {
      std::string fixed = utf8::lossy(line);
      on_line_(fixed);
    }
    pending_.clear();
  }

  const std::function<void(std::string_view)>& on_line_;
  std::string pending_;
};

// read() that retries on EINTR: > 0 bytes, 0 end, < 0 error.
ssize_t read_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

namespace {

// Makes `fd` the child's descriptor `target`, without close-on-exec. Only async-signal-safe calls.
bool place(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

bool open_null(int target, int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = place(fd, target);
  if (fd != target) ::close(fd);
  return ok;
}

// The forked child up to exec. Between fork and exec only async-signal-safe calls are made (the
// parent has other threads); every failure is reported through `report` as an errno value.
[[noreturn]] void exec_child(const char* program, char* const* argv, int out_w, int err_w, const char* cwd,
                             pid_t parent, int report) {
  // Default dispositions for every signal (ignored ones such as SIGPIPE would be inherited across
  // exec), then an empty mask: the parent blocked everything around the fork.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  auto fail = [&] {
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  };
  // Its own process group, so that a kill reaches every process the tool starts.
  if (::setpgid(0, 0) != 0) fail();
  // Ends with this program: SIGKILL when the thread that started it goes away (with the process,
  // also when it crashes or is killed), so no tool runs on writing files nobody waits for.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (::getppid() != parent) ::_exit(127);  // the parent died before the request took hold
  if (!open_null(0, O_RDONLY)) fail();
  if (!(out_w >= 0 ? place(out_w, 1) : open_null(1, O_WRONLY))) fail();
  if (!(err_w >= 0 ? place(err_w, 2) : open_null(2, O_WRONLY))) fail();
  if (cwd && ::chdir(cwd) != 0) fail();
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail();
  ::execve(program, argv, environ);
  fail();
  ::_exit(127);
}

}  // namespace

std::expected<std::unique_ptr<Child>, std::string> Child::spawn(const std::filesystem::path& program,
                                                                const std::vector<std::string>& args, Stdio out,
                                                                Stdio err, const std::filesystem::path& cwd) {
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report_pipe[2] = {-1, -1};
  if (out == Stdio::pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (err == Stdio::pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
  // The child writes its start failure here; exec closes it (O_CLOEXEC), so end of stream without
  // data means the program runs.
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  Fd report_r(report_pipe[0]), report_w(report_pipe[1]);

  // Everything the child uses is made before the fork: it may not allocate.
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  for (const auto& a : args) owned.push_back(a);
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = cwd.string();

  // No signal handler of this program may run in the child before exec.
  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0)
    exec_child(owned[0].c_str(), argv.data(), out == Stdio::pipe ? out_w.get() : -1,
               err == Stdio::pipe ? err_w.get() : -1, cwd.empty() ? nullptr : dir.c_str(), parent, report_w.get());
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return std::unexpected(error_text(fork_errno));
  // Also the parent's group call: whichever runs first, the group exists before a kill is sent.
  (void)::setpgid(pid, pid);

  report_w.close();
  out_w.close();
  err_w.close();
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_r.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return std::unexpected(error_text(got == sizeof child_errno ? child_errno : EIO));
  }

  std::unique_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->out_ = std::move(out_r);
  child->err_ = std::move(err_r);
  return child;
}

Child::~Child() {
  bool reaped;
  {
    std::lock_guard lock(mutex_);
    reaped = reaped_;
  }
  if (!reaped) {
    kill();
    (void)wait();
  }
}

bool Child::kill() {
  std::lock_guard lock(mutex_);
  if (reaped_ || pid_ <= 0) return false;
  // A child that has ended is reaped instead: the signal would reach its zombie and "succeed".
  if (reap(WNOHANG)) return false;
  // Until it is reaped the child's pid (and with it its group id) cannot be reused.
  return ::kill(-pid_, SIGKILL) == 0;
}

bool Child::reap(int flags) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, flags);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;  // still running (WNOHANG)
  reaped_ = true;
  if (r < 0) {
    exit_ = std::unexpected(error_text(errno));
  } else if (WIFEXITED(status)) {
    exit_ = Exit{true, WEXITSTATUS(status), 0};
  } else {
    exit_ = Exit{false, 0, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  }
  return true;
}

std::expected<Exit, std::string> Child::wait() {
  {
    std::lock_guard lock(mutex_);
    if (reaped_) return exit_;
  }
  // Wait without reaping first, so that kill() never signals a recycled process group.
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    std::lock_guard lock(mutex_);
    if (reaped_) return exit_;
    if (err == ECHILD) {
      // Reaped elsewhere (another wait won the race); nothing to signal any more.
      reaped_ = true;
      exit_ = std::unexpected(error_text(err));
      return exit_;
    }
    return std::unexpected(error_text(err));
  }
  std::lock_guard lock(mutex_);
  if (!reaped_) reap(0);
  return exit_;
}

std::expected<Output, std::string> collect(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const std::filesystem::path& cwd) {
  auto spawned = Child::spawn(program, args, Stdio::pipe, Stdio::pipe, cwd);
  if (!spawned) return std::unexpected(spawned.error());
  auto& child = **spawned;
  Fd out = child.take_stdout(), err = child.take_stderr();
  Output result;
  char buf[buffer_size];
  while (out || err) {
    pollfd fds[2];
    nfds_t n = 0;
    if (out) fds[n++] = {out.get(), POLLIN, 0};
    if (err) fds[n++] = {err.get(), POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors; the wait below still reaps the child
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      Fd& fd = fds[i].fd == out.get() ? out : err;
      std::string& sink = &fd == &out ? result.out : result.err;
      ssize_t r = read_some(fd.get(), buf, sizeof buf);
      if (r > 0)
        sink.append(buf, static_cast<std::size_t>(r));
      else
        fd.close();
    }
  }
  out.close();
  err.close();
  auto exit = child.wait();
  if (!exit) return std::unexpected(exit.error());
  result.exit = *exit;
  return result;
}

void read_lines(Fd& fd, const std::function<void(std::string_view line)>& on_line) {
  Splitter split(on_line);
  char buf[buffer_size];
  while (fd) {
    ssize_t r = read_some(fd.get(), buf, sizeof buf);
    if (r <= 0) break;
    split.feed(buf, static_cast<std::size_t>(r));
  }
  split.finish();
}

std::expected<std::unique_ptr<LineDrain>, std::string> LineDrain::start(Fd fd, std::size_t keep) {
  std::unique_ptr<LineDrain> drain(new LineDrain());
  auto shared = std::make_shared<Fd>(std::move(fd));
  try {
    drain->thread_ = std::thread([self = drain.get(), shared, keep] {
      std::deque<std::string> kept;
      read_lines(*shared, [&](std::string_view line) {
        if (keep == 0) return;
        if (kept.size() == keep) kept.pop_front();
        kept.emplace_back(line);
      });
      shared->close();
      self->lines_.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("无法启动读取线程：") + e.what());
  }
  return drain;
}

LineDrain::~LineDrain() {
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> LineDrain::join() {
  if (thread_.joinable()) thread_.join();
  return std::move(lines_);
}

}  // namespace proc
