/*
 * Checks that the files of the web folder are built into the program unchanged and found by exact
 * key. The first tests compare the lookup functions with the folder on disk and with a fixed list.
 * A later one reads the header bits of each packed entry to see how it was compressed. The last
 * runs the embedding tool on a small temporary folder and searches the C++ source it writes.
 */
#include "shell/assets.h"
#include "platform/process.h"
#include "shell/assets_table.h"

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
    // Dot files are left out of the expected list, so one that got embedded would show up as an
    // extra key below.
    if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
    // Keys are paths relative to the web folder with a leading slash and forward slashes, such as
    // "/app.js".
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
  // Directory iteration has no set order, so the expected list is sorted. The keys are not sorted
  // here: the table itself must already be in order.
  std::sort(want.begin(), want.end());
  auto keys = assets::keys();
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), want);
  ASSERT_NE(std::find(want.begin(), want.end(), "/index.html"), want.end());

  auto hashes = assets::script_hashes();
  EXPECT_EQ(hashes.size(), scripts);
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
  for (auto h : hashes) {
    // 53 characters: 8 for the opening quote and "sha256-", 44 for 32 bytes in Base64 (ending in
    // one "="), and 1 for the closing quote.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
  }
}

// The page and everything it loads, and nothing else: a stray file in web/ would be served too.
TEST(Assets, TheTableHoldsTheFourteenEntries) {
  const std::vector<std::string_view> want = {"/app.js",     "/assistant.js", "/billing-default.js", "/billing-view.js",
                                              "/billing.js", "/brand.js",     "/edit-tools.js",      "/generate.js",
                                              "/icons.js",   "/index.html",   "/lucide-LICENSE.txt", "/studio.js",
                                              "/style.css",  "/tracks.js"};
  // The list is in key order. Adding or removing a web file means changing it, and the count of 11
  // below if the file is a script.
  EXPECT_EQ(assets::keys(), want);
  EXPECT_EQ(assets::script_hashes().size(), 11u);
}

// "/.js" counts as a name without an extension, so it gets the default type.
TEST(Assets, MimeTypesAndUnknownKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},          {"/app.js", "text/javascript"}, {"/style.css", "text/css"},
      {"/lucide-LICENSE.txt", "text/plain"}, {"/x.svg", "image/svg+xml"},    {"/noext", "application/octet-stream"},
      {"/.js", "application/octet-stream"}};
  for (const auto& [key, mime] : cases) EXPECT_EQ(assets::mime_type(key), mime) << key;
  EXPECT_EQ(assets::find("/index.html")->content_type, "text/html; charset=utf-8");
  // Lookup is by exact text: "/" does not stand for the index page, case matters, and neither a
  // trailing slash nor ".." is tidied away.
  for (const char* key : {"", "/", "index.html", "/INDEX.html", "/index.html/", "/../web/index.html"})
    EXPECT_FALSE(assets::find(key)) << key;
}

namespace {

// Reads a Brotli stream's bits, least significant first.
struct Bits {
  const unsigned char* data;
  std::size_t size;
  std::size_t at = 0;  // in bits
  bool ok = true;
  // The first bit read becomes bit 0 of the result. With a first byte of 0x0B (binary 1011 in the
  // low half), take(1) gives 1 and take(3) gives 5. Reading past the end clears ok and returns 0,
  // so a caller has to check ok before it trusts a value. n must not exceed 64.
  std::uint64_t take(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i, ++at) {
      if (at / 8 >= size) {
        ok = false;
        return 0;
      }
      v |= static_cast<std::uint64_t>((data[at / 8] >> (at % 8)) & 1) << i;
    }
    return v;
  }
};

}  // namespace

// Each entry is one Brotli stream with a 22-bit window whose first meta-block is the last one
// and holds the whole file.
TEST(Assets, EachEntryIsOneStreamWithA22BitWindowAndOneLastMetaBlock) {
  for (const auto& e : assets::table::entries()) {
    Bits b{e.data, e.packed_size};
    ASSERT_EQ(b.take(1), 1u) << e.key;  // WBITS other than 16
    // After a leading 1, a non-zero three-bit value n means a window of 17 + n bits, so 5 gives
    // 22.
    EXPECT_EQ(b.take(3) + 17, 22u) << e.key;
    EXPECT_EQ(b.take(1), 1u) << e.key << ": first meta-block is not the last";
    // An empty file has no length field to read: the last meta-block is marked empty and the
    // checks stop there.
    if (e.size == 0) {
      EXPECT_EQ(b.take(1), 1u) << e.key;  // ISLASTEMPTY
      continue;
    }
    EXPECT_EQ(b.take(1), 0u) << e.key;  // ISLASTEMPTY
    // The values 0, 1 and 2 mean a length of 4, 5 or 6 nibbles; 3 marks a block without file data.
    // The length is stored less one, so a file of 1000 bytes has 999 in 16 bits.
    std::uint64_t nibbles = b.take(2);
    ASSERT_NE(nibbles, 3u) << e.key;
    std::uint64_t mlen = b.take(static_cast<int>(4 * (nibbles + 4))) + 1;
    ASSERT_TRUE(b.ok) << e.key;
    EXPECT_EQ(mlen, e.size) << e.key << ": the meta-block does not hold the whole file";
  }
}

// The build tool itself, on a folder of its own: keys, sizes and the scripts' SHA-256 hashes.
TEST(Assets, EmbedToolWritesKeysAndScriptHashes) {
  char tmpl[] = "/tmp/orvane-embed-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  // put does not create folders, so "sub" has to exist before c.css is written.
  fs::create_directories(dir / "web" / "sub");
  auto put = [&](const fs::path& p, std::string_view text) {
    std::ofstream(dir / "web" / p, std::ios::binary) << text;
  };
  put("b.js", "abc");
  put("a.js", "");
  put("sub/c.css", "x");
  put("index.html", "<!doctype html>");
  // Output file first, then the root that keys are relative to, then the files. They are passed
  // out of order, b.js before a.js, so the sorted result must come from the tool.
  auto out = proc::collect(ORVANE_EMBED_TOOL,
                           {(dir / "table.cpp").string(), (dir / "web").string(), (dir / "web" / "b.js").string(),
                            (dir / "web" / "a.js").string(), (dir / "web" / "sub" / "c.css").string(),
                            (dir / "web" / "index.html").string()});
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->exit.success()) << out->err;
  std::ifstream in(dir / "table.cpp");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // SHA-256 of "abc" and of the empty text, in CSP source form, ascending.
  const std::string abc = "\"'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='\"";
  const std::string empty = "\"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='\"";
  auto at_abc = text.find(abc), at_empty = text.find(empty);
  ASSERT_NE(at_abc, std::string::npos) << text;
  ASSERT_NE(at_empty, std::string::npos) << text;
  EXPECT_LT(at_empty, at_abc);                                               // '...47D' sorts before '...ung'
  EXPECT_EQ(text.find("'sha256-", at_abc + abc.size()), std::string::npos);  // only the two scripts
  // Entries sorted by key, with their sizes once decompressed.
  auto a = text.find("{\"/a.js\","), b = text.find("{\"/b.js\","), i = text.find("{\"/index.html\","),
       c = text.find("{\"/sub/c.css\",");
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos && i != std::string::npos && c != std::string::npos)
      << text;
  EXPECT_TRUE(a < b && b < i && i < c);
  // The 3 is the length of "abc". The entries after b.js hold 15 bytes and 1 byte, so they cannot
  // match in its place.
  EXPECT_NE(text.find(", 3},", b), std::string::npos);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
