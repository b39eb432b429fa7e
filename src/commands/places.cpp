/*
 * Resolves the store, staging and tool folders without failing, keeping each path error in its
 * place. The folders overload turns the first such error into a failure, and find_local looks an
 * id up in the resulting pair.
 */
#include "commands/places.h"

#include "media/library.h"
#include "render/tools.h"
#include "studio/tools.h"

namespace commands {

namespace fs = std::filesystem;

std::vector<fs::path> MediaPlaces::media_roots() const {
  std::vector<fs::path> roots;
  if (store) roots.push_back(media::folder(*store));
  if (staging) roots.push_back(*staging);
  return roots;
}

MediaPlaces media_places(shell::App& app) {
  MediaPlaces p{shell::store_root(app), shell::staging_dir(app), std::nullopt};
  if (app.dirs.resources) p.tools = render::tool_folder(app.dirs.resources());
  return p;
}

std::expected<Folders, std::string> folders(const MediaPlaces& places) {
  if (!places.store) return std::unexpected(places.store.error());
  if (!places.staging) return std::unexpected(places.staging.error());
  return Folders{*places.store, *places.staging};
}

std::expected<std::optional<fs::path>, std::string> find_local(const Folders& f, std::string_view id) {
  auto found = media::find(f.root, f.staging, id);
  // A lookup error and an empty result both leave here unchanged, so the dereference below has a
  // path.
  if (!found || !*found) return found;
  if (auto real = studio::local(**found, f.root, f.staging); !real) return std::unexpected(real.error());
  return found;
}

}  // namespace commands
