/*
 * Turns a shot's id into its media file, and checks a found path against the two folders media may
 * lie in.
 */
#include "media/library.h"
#include "render/tools.h"
#include "studio/tools.h"

#include <array>

namespace studio {

std::expected<fs::path, std::string> source(const Shot& shot, const fs::path& root, const fs::path& staging) {
  auto found = media::find(root, staging, shot.id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string(kSourceMissing));
  return **found;
}

std::expected<fs::path, std::string> Shot::source(const fs::path& root, const fs::path& staging) const {
  // The qualified name is needed: inside the member, plain `source` would find Shot::source
  // itself, not the free function.
  return studio::source(*this, root, staging);
}

std::expected<fs::path, std::string> local(const fs::path& found, const fs::path& root, const fs::path& staging) {
  const std::array<fs::path, 2> roots{media::folder(root), staging};
  return render::local_file(found.native(), roots);
}

}  // namespace studio
