// The user's folders on Linux, as the application sees them. Every function resolves from the
// environment on each call and creates nothing.
//
//   data       $XDG_DATA_HOME/app.orvane.studio when XDG_DATA_HOME is an absolute path,
//              else $HOME/.local/share/app.orvane.studio
//   downloads  $XDG_DOWNLOAD_DIR when absolute, else XDG_DOWNLOAD_DIR of the user-dirs file
//              ($XDG_CONFIG_HOME or ~/.config, then user-dirs.dirs), else $HOME/Downloads
//   home       $HOME (an absolute path)
//   resources  the folder of the running executable
//   webview_data   $XDG_STATE_HOME/app.orvane.studio/webview when absolute, else
//                  $HOME/.local/state/app.orvane.studio/webview
//   webview_cache  $XDG_CACHE_HOME/app.orvane.studio/webview when absolute, else
//                  $HOME/.cache/app.orvane.studio/webview
// The web view's own folders lie outside the application data folder: the web view fills them as
// soon as it starts, and start-up must leave the data folder untouched.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dirs {

// The application's identifier; it names the application data folder.
inline constexpr std::string_view app_id = "app.orvane.studio";

// The path error: the platform cannot give the folder (for example there is no home folder).
std::string unknown_path_text(std::string_view what);

std::expected<std::filesystem::path, std::string> home();
std::expected<std::filesystem::path, std::string> data();
std::expected<std::filesystem::path, std::string> downloads();
std::expected<std::filesystem::path, std::string> resources();
std::expected<std::filesystem::path, std::string> webview_data();
std::expected<std::filesystem::path, std::string> webview_cache();

}  // namespace dirs
