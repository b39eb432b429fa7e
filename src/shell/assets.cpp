/*
 * Looks up embedded files by key, unpacks their Brotli data into a fresh buffer and labels them
 * with a type derived from the key. find searches by halving, so table::entries() must be in
 * ascending key order; keys passes that order on without sorting.
 */
#include "shell/assets.h"

#include "shell/assets_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace assets {

std::string_view mime_type(std::string_view key) {
  struct Kind {
    std::string_view ext, mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},    {".txt", "text/plain"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},   {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},    {".webp", "image/webp"}, {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  auto slash = key.rfind('/');
  auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // A name that is nothing but an extension, such as "/.js", falls through to the default, and so
  // does ".PNG", as case counts.
  for (const auto& k : kinds)
    if (name.size() > k.ext.size() && name.ends_with(k.ext)) return k.mime;
  return "application/octet-stream";
}

std::optional<Asset> find(std::string_view key) {
  auto all = table::entries();
  auto it = std::lower_bound(all.begin(), all.end(), key,
                             [](const table::Entry& e, std::string_view k) { return e.key < k; });
  // lower_bound answers the first key not below `key`, which may be a different one.
  if (it == all.end() || it->key != key || !it->data) return std::nullopt;
  Asset a;
  a.mime = mime_type(key);
  a.content_type = a.mime;
  if (a.mime.starts_with("text/") || a.mime == "application/json" || a.mime == "image/svg+xml")
    a.content_type += "; charset=utf-8";
  a.bytes.resize(it->size);
  std::size_t out = a.bytes.size();
  // With both sizes zero the asset is simply empty; the decoder is skipped because it would refuse
  // empty input.
  if (it->size > 0 || it->packed_size > 0) {
    // `out` goes in as the room available and comes back as the bytes written, so a short result
    // also counts as damaged.
    if (BrotliDecoderDecompress(it->packed_size, it->data, &out, a.bytes.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        out != it->size)
      return std::nullopt;
  }
  return a;
}

std::vector<std::string_view> keys() {
  std::vector<std::string_view> out;
  for (const auto& e : table::entries()) out.push_back(e.key);
  return out;
}

std::span<const std::string_view> script_hashes() { return table::script_hashes(); }

}  // namespace assets
