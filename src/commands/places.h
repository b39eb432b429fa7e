// Where a command finds media and tools: the store folder, the staging folder, the folders media
// inputs may lie in, and the bundled tool folder, resolved one way for every command.
#pragma once

#include "shell/command.h"
#include "shell/paths.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace commands {

struct MediaPlaces {
  shell::PathResult store;                     // the store folder (its media library is store/media), or its error
  shell::PathResult staging;                   // the staging folder, or its error
  std::optional<std::filesystem::path> tools;  // the resource folder's "ffmpeg" folder, if any

  // The folders media inputs may lie in (store/media, staging), those that resolve: when neither
  // does, no path passes the local-media rule.
  std::vector<std::filesystem::path> media_roots() const;
};

MediaPlaces media_places(shell::App& app);

// Both folders, for the commands that look media up by id; the first path error otherwise.
struct Folders {
  std::filesystem::path root, staging;
};
std::expected<Folders, std::string> folders(const MediaPlaces& places);

// The id's media file by `media::find`, held to the local-media rule: a link planted in the
// library or the staging folder that leads out of them is refused as an export refuses it
// ("只能使用媒体库或暂存文件夹中的素材文件：…"). Nothing when neither folder has the id. The path is
// answered as found (not resolved).
std::expected<std::optional<std::filesystem::path>, std::string> find_local(const Folders& f, std::string_view id);

}  // namespace commands
