// The application's fixed places under its data folder. Each answers the joined path or the
// path error text, and touches nothing on disk.
#pragma once

#include "shell/command.h"

#include <expected>
#include <filesystem>
#include <string>

namespace shell {

using PathResult = std::expected<std::filesystem::path, std::string>;

PathResult store_root(App& app);   // <data>/store: the project store and the media library
PathResult staging_dir(App& app);  // <data>/media: media staged for one export or tool run
PathResult ai_path(App& app);      // <data>/ai-settings.json: the assistant settings file

// The platform's folders (platform/dirs), for `App::dirs`.
Dirs platform_dirs();

}  // namespace shell
