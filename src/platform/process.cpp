#include "platform/process.h"

#include "platform/utf8.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

std::expected<std::unique_ptr<Child>, std::string> Child::spawn(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& args, Stdio out,
                                                                 Stdio err, const std::filesystem::path& cwd) {
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (out == Stdio::pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (err == Stdio::pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&actions)) return std::unexpected(error_text(e));
  if (int e = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(error_text(e));
  }

  int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!e)
    e = out == Stdio::pipe ? posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1)
                           : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!e)
    e = err == Stdio::pipe ? posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2)
                           : posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!e && !cwd.empty()) e = posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // Own process group (so a kill reaches the whole job), an empty signal mask and default
  // dispositions: ignored signals such as SIGPIPE would otherwise be inherited across exec.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!e) e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (!e) e = posix_spawnattr_setpgroup(&attr, 0);
  if (!e) e = posix_spawnattr_setsigmask(&attr, &none);
  if (!e) e = posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  for (const auto& a : args) owned.push_back(a);
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (!e) e = ::posix_spawn(&pid, owned[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e) return std::unexpected(error_text(e));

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
  // Until it is reaped the child's pid (and with it its group id) cannot be reused.
  return ::kill(-pid_, SIGKILL) == 0;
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
  if (reaped_) return exit_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  if (r < 0) {
    exit_ = std::unexpected(error_text(errno));
  } else if (WIFEXITED(status)) {
    exit_ = Exit{true, WEXITSTATUS(status), 0};
  } else {
    exit_ = Exit{false, 0, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  }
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
