#include "platform/desktop/media_server.h"

#include "platform/desktop/loopback.h"

#include <libsoup/soup.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace desktop {

namespace {

bool has(std::span<const std::uint8_t> b, std::size_t at, std::string_view s) {
  return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

bool contains(std::span<const std::uint8_t> b, std::string_view s) {
  if (b.size() < s.size()) return false;
  for (std::size_t i = 0; i + s.size() <= b.size(); ++i)
    if (std::memcmp(b.data() + i, s.data(), s.size()) == 0) return true;
  return false;
}

std::string random_token() {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n <= 0) continue;  // EINTR; getrandom does not fail for 16 bytes once the pool is ready
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char c : raw) t += hex[c >> 4], t += hex[c & 15];
  return t;
}

void not_found(SoupServerMessage* msg) {
  soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC, "not found", 9);
}

// One byte range of a Range header against a file of `size` bytes.
struct Span {
  std::uint64_t start = 0, length = 0;
};
enum class RangeKind { whole, part, unsatisfiable };

bool digits(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n"; of several ranges only the first is answered. A header
// that does not parse is ignored (the whole file is sent), as HTTP allows.
RangeKind parse_range(const char* header, std::uint64_t size, Span& out) {
  if (!header) return RangeKind::whole;
  std::string_view h(header);
  constexpr std::string_view unit = "bytes=";
  if (!h.starts_with(unit)) return RangeKind::whole;
  h.remove_prefix(unit.size());
  h = h.substr(0, h.find(','));
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return RangeKind::whole;
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {
    if (!digits(b, last)) return RangeKind::whole;
    if (last == 0 || size == 0) return RangeKind::unsatisfiable;
    out.length = std::min(last, size);
    out.start = size - out.length;
    return RangeKind::part;
  }
  if (!digits(a, first)) return RangeKind::whole;
  if (b.empty()) {
    last = size ? size - 1 : 0;
  } else {
    if (!digits(b, last) || last < first) return RangeKind::whole;
    if (size) last = std::min(last, size - 1);
  }
  if (first >= size) return RangeKind::unsatisfiable;
  out.start = first;
  out.length = last - first + 1;
  return RangeKind::part;
}

}  // namespace

struct MediaServerAccess {
  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    static_cast<MediaServer*>(self)->serve(msg);
  }
};

std::string_view sniff_media_type(std::span<const std::uint8_t> b) {
  if (has(b, 4, "ftyp")) {
    if (has(b, 8, "M4A ") || has(b, 8, "M4B ")) return "audio/mp4";
    if (has(b, 8, "qt  ")) return "video/quicktime";
    return "video/mp4";
  }
  if (has(b, 4, "moov") || has(b, 4, "mdat") || has(b, 4, "wide") || has(b, 4, "free")) return "video/quicktime";
  if (has(b, 0, "\x1A\x45\xDF\xA3"))
    return contains(b.first(std::min<std::size_t>(b.size(), 64)), "webm") ? "video/webm" : "video/x-matroska";
  if (has(b, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (has(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (has(b, 0, "GIF87a") || has(b, 0, "GIF89a")) return "image/gif";
  if (has(b, 0, "RIFF") && has(b, 8, "WEBP")) return "image/webp";
  if (has(b, 0, "RIFF") && has(b, 8, "WAVE")) return "audio/wav";
  if (has(b, 0, "OggS")) return "audio/ogg";
  if (has(b, 0, "ID3")) return "audio/mpeg";
  // An MPEG audio frame header: 11 sync bits, then a layer other than "reserved" (AAC's ADTS
  // header has layer 00 and is not MP3).
  if (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) != 0 && ((b[1] >> 3) & 3) != 1)
    return "audio/mpeg";
  return "application/octet-stream";
}

std::optional<fs::path> media_file_in(const fs::path& folder, std::string_view requested) {
  if (requested.empty() || requested.front() != '/' || requested.find('\0') != std::string_view::npos)
    return std::nullopt;
  fs::path p{std::string(requested)};
  // Lexically: every component a plain name, and the parent exactly the media folder.
  for (const auto& part : p.relative_path())
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  if (requested.back() == '/' || p.parent_path() != folder.lexically_normal()) return std::nullopt;
  // After symlinks: the real file must still lie directly in the real media folder.
  std::error_code ec;
  fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  fs::path real = fs::canonical(p, ec);
  if (ec || real.parent_path() != real_folder) return std::nullopt;
  if (!fs::is_regular_file(fs::status(real, ec)) || ec) return std::nullopt;
  return real;
}

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(MediaFolder folder, std::string origin) {
  std::unique_ptr<MediaServer> s(new MediaServer());
  s->folder_ = std::move(folder);
  s->origin_ = std::move(origin);
  s->token_ = random_token();
  auto listening = listen_loopback(nullptr, 0);
  if (!listening) return std::unexpected("无法启动媒体服务：" + listening.error());
  s->server_ = listening->server;
  s->port_ = listening->port;
  soup_server_add_handler(s->server_, nullptr, &MediaServerAccess::on_request, s.get(), nullptr);
  return s;
}

MediaServer::~MediaServer() {
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

std::string MediaServer::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + token_ + "/"; }

void MediaServer::serve(SoupServerMessage* msg) {
  auto* self = this;
  // The same Host rule as the command port: the token alone does not keep out a rebound name.
  if (!addressed_to(msg, port_)) {
    soup_server_message_set_status(msg, SOUP_STATUS_MISDIRECTED_REQUEST, nullptr);
    return;
  }
  auto* headers = soup_server_message_get_response_headers(msg);
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  if (origin && self->origin_ == origin) {
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", self->origin_.c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    soup_message_headers_replace(headers, "Allow", "GET, HEAD");
    return;
  }
  // The raw (still percent-encoded) path: /TOKEN/<encoded path>, one segment after the token.
  const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
  std::string_view path = raw ? raw : "";
  std::string prefix = "/" + self->token_ + "/";
  if (!path.starts_with(prefix)) return not_found(msg);
  std::string encoded(path.substr(prefix.size()));
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!decoded) return not_found(msg);
  std::string requested = decoded;
  g_free(decoded);
  auto folder = self->folder_ ? self->folder_() : std::unexpected(std::string());
  if (!folder) return not_found(msg);
  auto file = media_file_in(*folder, requested);
  if (!file) return not_found(msg);

  GError* err = nullptr;
  GMappedFile* mapped = g_mapped_file_new(file->c_str(), FALSE, &err);
  if (!mapped) {
    if (err) g_error_free(err);
    return not_found(msg);
  }
  GBytes* bytes = g_mapped_file_get_bytes(mapped);
  g_mapped_file_unref(mapped);
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  std::string type(sniff_media_type(std::span<const std::uint8_t>(data, std::min<gsize>(size, 64))));
  soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // Ranges are answered here (libsoup's own handling mislabels a range running past the end), so
  // the request's Range header is dropped before libsoup looks at the answer. HEAD is left to
  // libsoup: it sends the headers of the same answer without the body. The mapping keeps the
  // bytes out of the heap.
  auto* request_headers = soup_server_message_get_request_headers(msg);
  Span span;
  RangeKind kind = parse_range(soup_message_headers_get_one(request_headers, "Range"), size, span);
  soup_message_headers_remove(request_headers, "Range");
  auto* body = soup_server_message_get_response_body(msg);
  if (kind == RangeKind::unsatisfiable) {
    std::string value = "bytes */" + std::to_string(size);
    soup_message_headers_replace(headers, "Content-Range", value.c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
  } else if (kind == RangeKind::part) {
    GBytes* part = g_bytes_new_from_bytes(bytes, span.start, span.length);
    soup_message_body_append_bytes(body, part);
    g_bytes_unref(part);
    std::string value = "bytes " + std::to_string(span.start) + "-" + std::to_string(span.start + span.length - 1) +
                        "/" + std::to_string(size);
    soup_message_headers_replace(headers, "Content-Range", value.c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
  } else {
    if (size > 0) soup_message_body_append_bytes(body, bytes);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }
  g_bytes_unref(bytes);
}

}  // namespace desktop
