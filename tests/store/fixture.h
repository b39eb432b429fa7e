// A temporary store folder per test, with the application's folders pointed inside it.
#pragma once

#include "platform/fileio.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fixture {

namespace fs = std::filesystem;

inline fs::path make_temp() {
  std::string templ = (fs::temp_directory_path() / "orvane-store-XXXXXX").string();
  char* made = ::mkdtemp(templ.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return fs::path(made);
}

inline void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read(const fs::path& p) {
  auto r = fileio::read_all(p);
  return r ? *r : std::string("<unreadable>");
}

inline std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Waits into the next millisecond, so files named by the time get names of their own.
inline void next_ms() {
  auto now = store::now_ms();
  while (store::now_ms() == now) ::usleep(200);
}

// The error text of a result, or "" on success.
template <class E>
std::string err(const E& r) {
  return r ? std::string() : std::string(r.error());
}

struct Temp : ::testing::Test {
  fs::path base;
  fs::path root;
  void SetUp() override {
    base = make_temp();
    root = base / "data" / "app.orvane.studio" / "store";
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    ::setenv("XDG_DOWNLOAD_DIR", (base / "Downloads").c_str(), 1);
    ::setenv("HOME", base.c_str(), 1);
    ::setenv("PATH", (base / "bin").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  fs::path project(std::string_view id) const { return root / "projects" / (std::string(id) + ".json"); }
};

// A tmpfs of `size` ("4m", "64k") mounted over `dir` for one test: another file system (renames
// fail, copies run) or a disk that fills up. `mounted()` is false where mounting is not allowed.
class Tmpfs {
 public:
  Tmpfs(const fs::path& dir, const std::string& size)
      : dir_(dir), mounted_(::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {}
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_;
};

}  // namespace fixture
