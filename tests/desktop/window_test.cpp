// The window's pure rules; the window itself is exercised by the smoke test under Xvfb.
#include "platform/desktop/icon.h"
#include "platform/desktop/window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <string_view>

namespace {

TEST(Window, AppOrigin) {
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
  ASSERT_EQ(icon.rgba.size(), 4194304u);
  // Transparent corners outside the rounded tile, an opaque centre.
  EXPECT_EQ(icon.rgba[3], 0);
  auto alpha = [&](int x, int y) { return icon.rgba[(static_cast<std::size_t>(y) * 1024 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(1023, 1023), 0);
  EXPECT_EQ(alpha(512, 512), 255);
  EXPECT_EQ(alpha(512, 40), 255);
}

// The package icon in icons/ is the same artwork as the window icon, pixel for pixel.
TEST(Window, PackageIconMatchesWindowIcon) {
  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(ORVANE_SOURCE_DIR "/icons/icon.png", &error);
  ASSERT_NE(png, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(png), 1024);
  ASSERT_EQ(gdk_pixbuf_get_height(png), 1024);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  int stride = gdk_pixbuf_get_rowstride(png);
  const guint8* pixels = gdk_pixbuf_read_pixels(png);
  desktop::Image icon = desktop::icon();
  std::size_t differing = 0;
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1024 * 4; ++x)
      if (pixels[static_cast<std::size_t>(y) * stride + x] != icon.rgba[static_cast<std::size_t>(y) * 4096 + x]) ++differing;
  EXPECT_EQ(differing, 0u);
  g_object_unref(png);
}

}  // namespace
