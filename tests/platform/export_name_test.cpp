#include "platform/export_name.h"
#include "platform/wall_clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>

namespace fs = std::filesystem;

TEST(WallClock, MillisecondsAndNanosecondsReadOneClock) {
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::uint64_t ns = wall::now_ns(), ms = wall::now_ms();
  EXPECT_GE(ms, static_cast<std::uint64_t>(before));
  EXPECT_GE(ms, ns / 1'000'000u);
  EXPECT_LT(ms - ns / 1'000'000u, 1000u);
}

// Every exporter takes its name here: a name whose file or work file exists is passed over, and
// the file is created (so a second taker in the same millisecond gets the next one).
TEST(ExportName, TakesTheFirstFreeMillisecond) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("export-name-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "Orvane-5.srt") << "earlier";
  std::ofstream(dir / "Orvane-6.part.srt") << "running";
  auto a = dirs::take_export_name(dir, 5, "srt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, dir / "Orvane-7.srt");
  EXPECT_TRUE(a->file);
  auto b = dirs::take_export_name(dir, 5, "srt");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->path, dir / "Orvane-8.srt");
  // Another extension is another name.
  auto c = dirs::take_export_name(dir, 5, "csv");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->path, dir / "Orvane-5.csv");
  auto missing = dirs::take_export_name(dir / "missing", 1, "mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  fs::remove_all(dir);
}
