// The generated table of the embedded page (tools/embed_assets writes its definition).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace assets::table {

struct Entry {
  std::string_view key;       // "/index.html"
  const unsigned char* data;  // one Brotli stream
  std::size_t packed_size;
  std::size_t size;  // bytes once decompressed
};

// Sorted by key.
std::span<const Entry> entries();
// SHA-256 hashes of the scripts in CSP source form, ascending.
std::span<const std::string_view> script_hashes();

}  // namespace assets::table
