#include "shell/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {
std::vector<std::uint8_t> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

TEST(Assets, EveryFileOfTheWebFolderIsServedExactly) {
  const fs::path web = ORVANE_WEB_DIR;
  std::vector<std::string> want;
  std::size_t scripts = 0;
  for (auto& e : fs::recursive_directory_iterator(web)) {
    if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
    std::string key = "/" + fs::relative(e.path(), web).generic_string();
    want.push_back(key);
    if (e.path().extension() == ".js") ++scripts;
    auto a = assets::find(key);
    ASSERT_TRUE(a) << key;
    EXPECT_EQ(a->bytes, read(e.path())) << key;
    EXPECT_EQ(a->mime, assets::mime_type(key));
    // Decompressed anew each time: a second read is equal and independent.
    auto b = assets::find(key);
    EXPECT_EQ(b->bytes, a->bytes);
  }
  std::sort(want.begin(), want.end());
  auto keys = assets::keys();
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), want);
  ASSERT_NE(std::find(want.begin(), want.end(), "/index.html"), want.end());

  auto hashes = assets::script_hashes();
  EXPECT_EQ(hashes.size(), scripts);
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
  for (auto h : hashes) {
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
  }
}

TEST(Assets, MimeTypesAndUnknownKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},   {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},     {"/lucide-LICENSE.txt", "text/plain"},
      {"/x.svg", "image/svg+xml"},    {"/noext", "application/octet-stream"},
      {"/.js", "application/octet-stream"}};
  for (const auto& [key, mime] : cases) EXPECT_EQ(assets::mime_type(key), mime) << key;
  EXPECT_EQ(assets::find("/index.html")->content_type, "text/html; charset=utf-8");
  for (const char* key : {"", "/", "index.html", "/INDEX.html", "/index.html/", "/../web/index.html"})
    EXPECT_FALSE(assets::find(key)) << key;
}
