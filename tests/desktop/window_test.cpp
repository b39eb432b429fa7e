// The window's pure rules; the window itself is exercised by the smoke test under Xvfb.
#include "platform/desktop/icon.h"
#include "platform/desktop/window.h"

#include <gtest/gtest.h>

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

}  // namespace
