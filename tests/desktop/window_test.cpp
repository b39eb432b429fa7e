// The window's pure rules; the window itself is exercised by the smoke test under Xvfb.
#include "platform/desktop/window.h"
#include "platform/desktop/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <string_view>

namespace {

TEST(Window, AppOrigin) {
  // The origin must be followed by nothing or by a slash. A plain prefix test would also accept
  // "localhostx", a port, and "localhost@evil", where the host is really "evil". Scheme case
  // matters as well.
  struct Case {
    std::string_view uri;
    bool app;
  } cases[] = {
      {"orvane://localhost", true},
      {"orvane://localhost/", true},
      {"orvane://localhost/index.html", true},
      {"orvane://localhost/ipc/load_db", true},
      {"orvane://localhost.example.com/", false},
      {"orvane://localhostx/", false},
      {"orvane://localhost:8080/", false},
      {"orvane://localhost@evil/", false},
      {"ORVANE://localhost/", false},
      {"orvane://other/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1:8000/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::on_app_origin(c.uri), c.app) << c.uri;
}

TEST(Window, IconIsTheFullLogo) {
  desktop::Image icon = desktop::icon();
  ASSERT_EQ(icon.width, 1024);
  ASSERT_EQ(icon.height, 1024);
  // 1024 x 1024 pixels at four bytes each, with no padding between rows.
  ASSERT_EQ(icon.rgba.size(), 4194304u);
  // Transparent corners outside the rounded tile, an opaque tile inside its faint edge.
  EXPECT_EQ(icon.rgba[3], 0);
  // Alpha is the fourth byte of a pixel. For (512, 80) the index is (80 * 1024 + 512) * 4 + 3 =
  // 329731.
  auto alpha = [&](int x, int y) { return icon.rgba[(static_cast<std::size_t>(y) * 1024 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(1023, 1023), 0);
  EXPECT_EQ(alpha(30, 30), 0);
  EXPECT_EQ(alpha(512, 512), 255);
  EXPECT_EQ(alpha(512, 80), 255);
  EXPECT_EQ(alpha(80, 512), 255);
}

// The window's sizes are drawn at build time, and are what scaling the full logo at start-up gave.
TEST(Window, IconSizesAreTheScaledLogo) {
  const desktop::Image full = desktop::icon();
  const std::vector<desktop::Image> sizes = desktop::window_icons();
  ASSERT_EQ(sizes.size(), desktop::kWindowIconSizes.size());
  // The bytes are wrapped, not copied, so the full image has to outlive the pixbuf made from them.
  GBytes* bytes = g_bytes_new_static(full.rgba.data(), full.rgba.size());
  GdkPixbuf* logo =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, full.width, full.height, full.width * 4);
  // The pixbuf holds its own reference to the bytes, so only ours is given up here.
  g_bytes_unref(bytes);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Sizes and images are paired by index, so the two lists must stay in the same order.
    const int size = desktop::kWindowIconSizes[i];
    ASSERT_EQ(sizes[i].width, size);
    ASSERT_EQ(sizes[i].height, size);
    ASSERT_EQ(sizes[i].rgba.size(), static_cast<std::size_t>(size) * size * 4);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(logo, size, size, GDK_INTERP_BILINEAR);
    // A pixbuf row may be padded at its end while the built-in images are packed tightly. Rows are
    // therefore found with separate strides, and only size * 4 bytes of each are compared.
    const int stride = gdk_pixbuf_get_rowstride(scaled);
    const guint8* pixels = gdk_pixbuf_read_pixels(scaled);
    // Counts rows with a difference, not pixels.
    int differing = 0;
    for (int y = 0; y < size; ++y)
      differing += std::memcmp(pixels + static_cast<std::size_t>(y) * stride,
                               sizes[i].rgba.data() + static_cast<std::size_t>(y) * size * 4, size * 4) != 0;
    EXPECT_EQ(differing, 0) << size;
    g_object_unref(scaled);
  }
  g_object_unref(logo);
}

// The window icon is the page's brand mark: icons/icon.svg is the favicon's badge at 1024 pixels.
TEST(Window, IconIsThePageMark) {
  // A failed read is recorded as a test failure and returns an empty string, so the test goes on
  // to its own assertions.
  auto read = [](const char* path) {
    GError* error = nullptr;
    gchar* text = nullptr;
    gsize length = 0;
    EXPECT_TRUE(g_file_get_contents(path, &text, &length, &error)) << (error ? error->message : path);
    std::string out = text ? std::string(text, length) : std::string();
    g_free(text);
    return out;
  };
  std::string svg = read(ORVANE_SOURCE_DIR "/icons/icon.svg");
  std::string page = read(ORVANE_SOURCE_DIR "/web/index.html");
  const std::string link = "<link rel=\"icon\" href=\"data:image/svg+xml,";
  auto at = page.find(link);
  ASSERT_NE(at, std::string::npos);
  at += link.size();
  // The data runs up to the next double quote, so quotes inside the embedded SVG must be
  // percent-encoded in the page.
  std::string encoded = page.substr(at, page.find('"', at) - at);
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  // Unescaping returns null for a malformed escape, and building a string from null must be
  // avoided.
  ASSERT_NE(decoded, nullptr);
  std::string favicon = decoded;
  g_free(decoded);
  // Strips what may differ between the two files: the width and height attributes at the given
  // pixel size, and newlines at the end. With "1024" and "64" removed, the remaining text must be
  // identical. A size written in another form stays in and makes the comparison fail.
  auto unsized = [](std::string s, const std::string& size) {
    for (const std::string& attr : {"width=\"" + size + "px\"", "height=\"" + size + "px\""}) {
      auto p = s.find(attr);
      if (p != std::string::npos) s.erase(p, attr.size());
    }
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  };
  EXPECT_EQ(unsized(svg, "1024"), unsized(favicon, "64"));
}

// The package icon in icons/ is the same artwork as the window icon, pixel for pixel.
TEST(Window, PackageIconMatchesWindowIcon) {
  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(ORVANE_SOURCE_DIR "/icons/icon.png", &error);
  ASSERT_NE(png, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(png), 1024);
  ASSERT_EQ(gdk_pixbuf_get_height(png), 1024);
  // The loop below assumes four bytes per pixel; a picture without alpha would have three and
  // shift every comparison.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  int stride = gdk_pixbuf_get_rowstride(png);
  const guint8* pixels = gdk_pixbuf_read_pixels(png);
  desktop::Image icon = desktop::icon();
  // Counts differing bytes, so one wrong pixel can add up to four. A packed icon row is 1024 * 4 =
  // 4096 bytes, while the PNG's rows are found by its own stride.
  std::size_t differing = 0;
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1024 * 4; ++x)
      if (pixels[static_cast<std::size_t>(y) * stride + x] != icon.rgba[static_cast<std::size_t>(y) * 4096 + x])
        ++differing;
  EXPECT_EQ(differing, 0u);
  g_object_unref(png);
}

}  // namespace
