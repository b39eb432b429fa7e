// The page and everything it loads, embedded in the program at build time (compressed) and
// served from memory: nothing of the interface is read from disk at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

struct Asset {
  std::string mime;          // "text/html", "text/javascript", ...
  std::string content_type;  // the header value: text types carry "; charset=utf-8"
  std::vector<std::uint8_t> bytes;
};

// The asset under `key` ("/index.html"), decompressed anew on each call; none for an unknown key
// or a damaged entry.
std::optional<Asset> find(std::string_view key);

// Every key, ascending.
std::vector<std::string_view> keys();

// The SHA-256 hashes of the embedded scripts in CSP source form ("'sha256-…'"), ascending.
std::span<const std::string_view> script_hashes();

// The MIME type for a key's file extension (application/octet-stream when unknown).
std::string_view mime_type(std::string_view key);

}  // namespace assets
