/*
 * Joins fixed names to the data folder, which is looked up again on each call, and passes a failed
 * lookup's error text on.
 */
#include "shell/paths.h"

#include "platform/dirs.h"

namespace shell {

namespace {
PathResult under_data(App& app, const char* name) {
  // Calling an empty std::function would throw, so an unset `data` becomes an error text here.
  if (!app.dirs.data) return std::unexpected(dirs::unknown_path_text("应用数据文件夹"));
  auto data = app.dirs.data();
  if (!data) return std::unexpected(data.error());
  return *data / name;
}
}  // namespace

PathResult store_root(App& app) { return under_data(app, "store"); }
PathResult staging_dir(App& app) { return under_data(app, "media"); }
PathResult ai_path(App& app) { return under_data(app, "ai-settings.json"); }

Dirs platform_dirs() {
  Dirs d;
  d.data = [] { return dirs::data(); };
  d.downloads = [] { return dirs::downloads(); };
  d.home = [] { return dirs::home(); };
  d.resources = [] { return dirs::resources(); };
  return d;
}

}  // namespace shell
