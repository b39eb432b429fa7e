/*
 * Works out the user's folders from environment variables, accepting only absolute values, and
 * falls back to fixed paths under home(). The home folder is asked for only once a folder's own
 * variable has been rejected, so a usable variable works even without HOME. Failures come back as
 * error text, and resources() alone ignores the environment and asks the kernel where the
 * executable lies.
 */
#include "platform/dirs.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace dirs {

namespace {

// An unset variable and an empty one both give an empty string, which absolute() rejects.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool absolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

// The XDG_DOWNLOAD_DIR line of a user-dirs file: `XDG_DOWNLOAD_DIR="$HOME/Downloads"` or an
// absolute path in quotes. Anything else (relative, other variables) is ignored.
std::optional<fs::path> from_user_dirs(const fs::path& file, const fs::path& home) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  // Overwritten by each valid line, so the last one wins, as it would if a shell sourced the file.
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    if (l.size() < 2 || l.front() != '"') continue;
    auto close = l.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = l.substr(1, close - 1);
    constexpr std::string_view home_var = "$HOME";
    // The character after $HOME must be a slash or the end, so $HOMEX/a is not taken for the home
    // folder.
    if (value.starts_with(home_var) && (value.size() == home_var.size() || value[home_var.size()] == '/')) {
      // Leading slashes go because joining an absolute path would discard home: $HOME/Downloads
      // leaves Downloads, giving home/Downloads.
      std::string_view rest = value.substr(home_var.size());
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      found = rest.empty() ? home : home / fs::path(rest);
    } else if (!value.empty() && value.front() == '/') {
      found = fs::path(value);
    }
  }
  return found;
}

}  // namespace

std::string unknown_path_text(std::string_view what) {
  return "未知路径：无法确定" + std::string(what) + "（找不到用户的主文件夹）";
}

std::expected<fs::path, std::string> home() {
  std::string h = env("HOME");
  if (!absolute(h)) return std::unexpected(unknown_path_text("用户的主文件夹"));
  return fs::path(h);
}

std::expected<fs::path, std::string> data() {
  std::string xdg = env("XDG_DATA_HOME");
  if (absolute(xdg)) return fs::path(xdg) / app_id;
  auto h = home();
  if (!h) return std::unexpected(unknown_path_text("应用数据文件夹"));
  return *h / ".local" / "share" / app_id;
}

namespace {
// An XDG base folder: the variable when it holds an absolute path, else the fallback under home.
std::expected<fs::path, std::string> xdg_base(const char* variable, const char* under_home, std::string_view what) {
  std::string value = env(variable);
  if (absolute(value)) return fs::path(value);
  auto h = home();
  if (!h) return std::unexpected(unknown_path_text(what));
  return *h / under_home;
}
}  // namespace

std::expected<fs::path, std::string> webview_data() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state", "网页视图的数据文件夹");
  if (!base) return base;
  return *base / app_id / "webview";
}

std::expected<fs::path, std::string> webview_cache() {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache", "网页视图的缓存文件夹");
  if (!base) return base;
  return *base / app_id / "webview";
}

std::expected<fs::path, std::string> downloads() {
  std::string xdg = env("XDG_DOWNLOAD_DIR");
  if (absolute(xdg)) return fs::path(xdg);
  // Needed even when XDG_CONFIG_HOME is absolute, since $HOME entries in the file expand against
  // it.
  auto h = home();
  if (!h) return std::unexpected(unknown_path_text("下载文件夹"));
  std::string config = env("XDG_CONFIG_HOME");
  fs::path config_dir = absolute(config) ? fs::path(config) : *h / ".config";
  // A file that cannot be opened and one without a valid entry both end in the Downloads fallback.
  if (auto p = from_user_dirs(config_dir / "user-dirs.dirs", *h)) return *p;
  return *h / "Downloads";
}

std::expected<fs::path, std::string> resources() {
  std::error_code ec;
  // The link names the running binary whatever the working directory or argv[0].
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::unexpected("未知路径：无法确定程序所在的文件夹");
  return exe.parent_path();
}

}  // namespace dirs
