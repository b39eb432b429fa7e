// The processes the cloud suites talk to: the test host under a private keyring, and the fake
// cloud service. The host prints "listening on http://HOST:PORT" first; the object keeps the
// child (its whole process group, D-Bus and keyring daemons included, is killed and reaped when
// the object goes).
#pragma once

#include "platform/process.h"
#include "support/child_line.h"
#include "support/fake_peer.h"
#include "support/http_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace cloud_test {

namespace fs = std::filesystem;
using nlohmann::json;

class Listening {
 public:
  Listening(const fs::path& program, const std::vector<std::string>& args) {
    auto c = proc::Child::spawn(program, args, proc::Stdio::pipe, proc::Stdio::null);
    if (!c) {
      first_line_ = c.error();
      return;
    }
    child_ = std::move(*c);
    out_ = child_->take_stdout();
    first_line_ = support::read_first_line(out_, std::chrono::seconds(30));
    constexpr std::string_view prefix = "listening on ";
    if (first_line_.starts_with(prefix)) base_ = first_line_.substr(prefix.size());
  }
  ~Listening() {
    if (child_) {
      child_->kill();
      (void)child_->wait();
    }
  }

  const std::string& base() const { return base_; }
  const std::string& first_line() const { return first_line_; }

 private:
  std::unique_ptr<proc::Child> child_;
  proc::Fd out_;
  std::string first_line_, base_;
};

// The test host in its own D-Bus session with an unlocked private keyring. HOME and XDG_DATA_HOME
// point into `root`, so the keyring and the data folder are the test's own.
inline std::unique_ptr<Listening> host_with_keyring(const fs::path& root, const std::string& testhost) {
  for (const char* dir : {"home", "data", "config", "cache", "run"}) fs::create_directories(root / dir);
  // The runtime folder holds the keyring daemon's control socket: a shared one would let the
  // unlock below reach another session's daemon while this session's keyring stays uncreated.
  fs::permissions(root / "run", fs::perms::owner_all);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("XDG_DOWNLOAD_DIR", (root / "downloads").c_str(), 1);
  ::unsetenv("GNOME_KEYRING_CONTROL");
  // The daemon is started before the host so that no D-Bus activation writes into its output.
  const std::string script =
      "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
      "gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1; exec \"$0\" --port 0";
  return std::make_unique<Listening>("/usr/bin/dbus-run-session",
                                     std::vector<std::string>{"--", "sh", "-c", script, testhost});
}

// A JSON POST (the host's commands take their arguments this way).
inline testing_http::Reply post_json(const std::string& url, const json& body) {
  testing_http::Options o;
  o.method = "POST";
  o.body = body.dump();
  o.headers = {"Content-Type: application/json"};
  o.timeout_ms = 60000;
  return testing_http::request(url, o);
}

// The fake cloud service: the fake peer with the cloud routes loaded.
inline std::unique_ptr<support::FakePeer> fake_cloud() {
  return std::make_unique<support::FakePeer>("127.0.0.1", std::vector<std::string>{"--routes", ORVANE_FAKE_CLOUD});
}

}  // namespace cloud_test
