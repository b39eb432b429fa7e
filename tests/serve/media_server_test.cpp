#include "platform/desktop/media_server.h"

#include "support/http_client.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using desktop::MediaServer;
using testing_http::Options;
using testing_http::request;

namespace {

// Slashes are escaped too (no reserved characters are allowed through), so a whole path becomes
// one URL segment: "/a/b" gives "%2Fa%2Fb". The result of GLib must be freed, hence the copy
// first.
std::string encode(const std::string& s) {
  char* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);  // like encodeURIComponent
  std::string out = e;
  g_free(e);
  return out;
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written before a
  // request can ask for them.
  std::ofstream(p, std::ios::binary) << bytes;
}

// A media server on its own thread and main context, over a temp data folder.
struct MediaServerTest : ::testing::Test {
  fs::path tmp, media, staging;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // Created and destroyed on the server thread. The test thread may use it once SetUp has read the
  // promise.
  std::unique_ptr<MediaServer> server;
  std::string base;
  const std::string origin = "orvane://localhost";

  // Blocks until the server thread has reported its base URL. An empty string stands for a failed
  // start, so a failure ends the test instead of leaving it waiting.
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/orvane-media-XXXXXX";
    tmp = mkdtemp(tmpl);
    media = tmp / "app.orvane.studio" / "store" / "media";
    staging = tmp / "app.orvane.studio" / "media";
    fs::create_directories(media);
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    std::promise<std::string> ready;
    thread = std::thread([this, &ready] {
      // Done before start, so that event sources attached to the thread's default context land on
      // the one the loop below runs. It also makes this thread the owner of the context, which
      // TearDown relies on.
      g_main_context_push_thread_default(context);
      auto s = MediaServer::start([this] { return std::expected<fs::path, std::string>(media); }, origin);
      if (!s) {
        ready.set_value("");
      } else {
        server = std::move(*s);
        ready.set_value(server->base());
        g_main_loop_run(loop);
        // Reset here, after the loop has ended and while the context is still this thread's
        // default, rather than on the test thread when the fixture dies.
        server.reset();
      }
      g_main_context_pop_thread_default(context);
    });
    base = ready.get_future().get();
    ASSERT_FALSE(base.empty());
  }
  void TearDown() override {
    // The server thread owns the context, so the quit is queued there instead of running in this
    // thread. A test that ends before g_main_loop_run begins therefore still stops the loop: the
    // queued call waits for it.
    g_main_context_invoke(
        context,
        [](gpointer l) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    // The thread uses both the loop and the context until it ends, so the join comes before the
    // two unrefs.
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }
  std::string url(const fs::path& p) { return base + encode(p.string()); }
};

}  // namespace

// A file is served when it is named by its direct path in the media folder and resolves to a file
// there; the other spellings and places in the table are refused.
TEST_F(MediaServerTest, ScopeTable) {
  // The file names have no extension, so the expected image/png has to come from these leading
  // bytes.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest-of-png";
  write(media / "clip-1", png);
  write(media / "sub" / "inner", png);
  write(staging / "staged", png);
  write(tmp / "outside", png);
  fs::create_symlink(tmp / "outside", media / "link-out");
  fs::create_symlink(media / "clip-1", media / "link-in");
  // Through this link media/dir-link/outside is a real, readable file, so the 404 for it is not
  // just a missing file.
  fs::create_symlink(tmp, media / "dir-link");
  fs::create_directories(media / "folder");

  struct Case {
    std::string what, url;
    long status;
  };
  // Right host and port, wrong token, and a path that is served under the real one: the token
  // alone decides this case.
  const std::string wrong = "http://127.0.0.1:" + std::to_string(server->port()) + "/0123456789abcdef0123456789abcdef/";
  const std::vector<Case> cases = {
      {"direct file", url(media / "clip-1"), 200},
      {"symlink to a file inside", url(media / "link-in"), 200},
      {"subfolder", url(media / "sub" / "inner"), 404},
      {"staging folder", url(staging / "staged"), 404},
      {"dot-dot", base + encode((media / ".." / "media" / "clip-1").string()), 404},
      {"dot-dot out", base + encode((media / ".." / ".." / ".." / "outside").string()), 404},
      {"symlink out", url(media / "link-out"), 404},
      {"symlink to a folder", base + encode((media / "dir-link" / "outside").string()), 404},
      {"the folder itself", url(media), 404},
      {"a folder inside", url(media / "folder"), 404},
      {"missing file", url(media / "nope"), 404},
      {"relative path", base + encode("store/media/clip-1"), 404},
      {"wrong token", wrong + encode((media / "clip-1").string()), 404},
      {"no token", "http://127.0.0.1:" + std::to_string(server->port()) + "/" + encode((media / "clip-1").string()),
       404},
      {"unencoded slashes", base + (media / "clip-1").string().substr(1), 404},
  };
  for (const auto& c : cases) {
    auto r = request(c.url);
    // Refusals are 404 from the server, or 400 where libsoup itself rejects a ".." path.
    if (c.status == 200)
      EXPECT_EQ(r.status, 200) << c.what << " " << c.url << " " << r.error;
    else
      EXPECT_TRUE(r.status == 404 || r.status == 400) << c.what << " " << r.status;
    if (c.status == 200) {
      EXPECT_EQ(r.body, png) << c.what;
      EXPECT_EQ(r.headers["content-type"], "image/png") << c.what;
    }
  }
  // The same URL answers GET with 200, so the 405 is down to the method.
  Options post;
  post.method = "POST";
  EXPECT_EQ(request(url(media / "clip-1"), post).status, 405);
}

TEST_F(MediaServerTest, RangesHeadAndOrigin) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>('a' + i % 26);
  // Same length, so the file stays 1000 bytes. "ftyp" at offset 4 makes it video/mp4 even though
  // the brand after it, "ijkl", is no known one.
  data.replace(4, 4, "ftyp");
  write(media / "v", data);
  const std::string u = url(media / "v");

  struct Case {
    std::string range;
    long status;
    std::string body, content_range;
  };
  // The last valid offset is 999. An end past it is cut (500-2000 gives 500-999), "-5" means the
  // last five bytes (995-999), and of several ranges the first is answered. A start at 1000 or a
  // suffix of zero bytes selects nothing and gives 416. A backwards range or another unit is
  // ignored, so the whole file comes with 200 and no Content-Range.
  const std::vector<Case> cases = {
      {"bytes=0-9", 206, data.substr(0, 10), "bytes 0-9/1000"},
      {"bytes=990-", 206, data.substr(990), "bytes 990-999/1000"},
      {"bytes=-5", 206, data.substr(995), "bytes 995-999/1000"},
      {"bytes=500-2000", 206, data.substr(500), "bytes 500-999/1000"},
      {"bytes=0-9,20-29", 206, data.substr(0, 10), "bytes 0-9/1000"},
      {"bytes=1000-", 416, "", "bytes */1000"},
      {"bytes=-0", 416, "", "bytes */1000"},
      {"bytes=9-3", 200, data, ""},
      {"items=0-1", 200, data, ""},
  };
  for (const auto& c : cases) {
    Options o;
    o.headers = {"Range: " + c.range};
    auto r = request(u, o);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    EXPECT_EQ(r.headers["content-range"], c.content_range) << c.range;
  }
  auto whole = request(u);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, data);
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["content-type"], "video/mp4");
  EXPECT_EQ(whole.headers.count("access-control-allow-origin"), 0u);

  Options head;
  head.method = "HEAD";
  auto h = request(u, head);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, "");
  // HEAD reports the length of the full file though it sends no body.
  EXPECT_EQ(h.headers["content-length"], "1000");

  write(media / "empty", "");
  auto e = request(url(media / "empty"));
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.body, "");
  // An empty file has no byte 0, so even "0-" cannot be satisfied, while a plain GET succeeds.
  Options tail;
  tail.headers = {"Range: bytes=0-"};
  EXPECT_EQ(request(url(media / "empty"), tail).status, 416);

  // The origin passed to MediaServer::start is echoed back; another origin gets no such header at
  // all, which count shows.
  Options page;
  page.headers = {"Origin: orvane://localhost"};
  EXPECT_EQ(request(u, page).headers["access-control-allow-origin"], "orvane://localhost");
  Options other;
  other.headers = {"Origin: http://evil.example"};
  EXPECT_EQ(request(u, other).headers.count("access-control-allow-origin"), 0u);
}

// Only the names of this server are answered; a rebound host name gets 421 before any lookup.
TEST_F(MediaServerTest, AnswersOnlyItsOwnHostNames) {
  write(media / "v", "....ftyp....");
  const std::string u = url(media / "v");
  const std::string port = std::to_string(server->port());
  const std::vector<std::pair<std::string, long>> cases = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"evil.example", 421},
      {"evil.example:" + port, 421},
      {"127.0.0.1", 421},
      {"127.0.0.1:1", 421},
      {"localhost.evil.example:" + port, 421},
  };
  for (const auto& [host, status] : cases) {
    Options o;
    o.headers = {"Host: " + host};
    auto r = request(u, o);
    EXPECT_EQ(r.status, status) << host;
    if (status != 200) {
      EXPECT_EQ(r.body, "") << host;
    }
  }
}

TEST(MediaSniff, MagicBytes) {
  // Entries with a zero byte inside are built with an explicit length, as a plain literal would
  // end at the first zero.
  auto bytes = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // Some formats share their first bytes and are told apart further in: the brand after "ftyp",
  // the name "webm" or "matroska" after the same EBML start, and "WAVE" or "WEBP" at offset 8 of a
  // RIFF file. The literals are split before "ftyp" because a hex escape would otherwise take the
  // "f" as another digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("\0\0\0\x20"
                   "ftypisom",
                   12),
       "video/mp4"},
      {std::string("\0\0\0\x20"
                   "ftypqt  ",
                   12),
       "video/quicktime"},
      {std::string("\0\0\0\x20"
                   "ftypM4A ",
                   12),
       "audio/mp4"},
      {std::string("\0\0\0\x08"
                   "moov",
                   8),
       "video/quicktime"},
      {std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16), "video/webm"},
      {std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska", 20), "video/x-matroska"},
      {"ID3\x04", "audio/mpeg"},
      {"\xFF\xFB\x90\x00", "audio/mpeg"},
      {"\xFF\xF1\x50\x80", "application/octet-stream"},  // AAC ADTS, not MP3
      {std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio/wav"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"OggS\0", "audio/ogg"},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"hello", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [head, want] : cases) {
    auto b = bytes(head);
    EXPECT_EQ(desktop::sniff_media_type(b), want) << want;
  }
}
