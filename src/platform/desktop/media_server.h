// The media server: library media for the page's <video>, <audio> and <img> elements.
//
// WebKitGTK's media elements play through GStreamer, which cannot read a custom URI scheme, so
// library files are served over HTTP on 127.0.0.1 (a free port) under a random token made for
// this run: http://127.0.0.1:PORT/TOKEN/<percent-encoded absolute path>. Only regular files lying
// directly in the media folder are served (no subfolders, no "..", symlinks resolved and the
// target checked again); everything else is a plain 404. GET and HEAD, with byte ranges for
// seeking. Library files have no extension, so the type is sniffed from the first bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace desktop {

using MediaFolder = std::function<std::expected<std::filesystem::path, std::string>()>;

// The content type for a file starting with `head` (the first 64 bytes or fewer).
std::string_view sniff_media_type(std::span<const std::uint8_t> head);

// The file to serve for the decoded request path `requested`, or none: it must be an absolute
// path naming a regular file directly in `folder`, also after resolving symlinks.
std::optional<std::filesystem::path> media_file_in(const std::filesystem::path& folder, std::string_view requested);

class MediaServer {
 public:
  // Listens on 127.0.0.1 on a free port, served by the calling thread's default main context.
  // `folder` is asked on every request (it creates nothing); `origin` is the page origin that
  // gets Access-Control-Allow-Origin.
  static std::expected<std::unique_ptr<MediaServer>, std::string> start(MediaFolder folder, std::string origin);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:PORT/TOKEN/": convertFileSrc appends the encoded path.
  std::string base() const;

 private:
  MediaServer() = default;
  friend struct MediaServerAccess;
  void serve(SoupServerMessage* msg);

  SoupServer* server_ = nullptr;
  MediaFolder folder_;
  std::string origin_;
  std::string token_;
  std::uint16_t port_ = 0;
};

}  // namespace desktop
