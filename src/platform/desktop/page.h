// What a transport serves of the page: assets by key, each with its type and bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// One embedded asset as served: its content type and its bytes.
struct Asset {
  std::string mime;
  std::vector<std::uint8_t> bytes;
};

// Looks an asset up by its key (the path with a leading "/", e.g. "/index.html").
using AssetSource = std::function<std::optional<Asset>(std::string_view key)>;

}  // namespace desktop
