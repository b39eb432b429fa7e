// Shot and Join readers, the span check and the destination check.
#include "studio/shot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <unistd.h>

namespace {

using record::json;

// Runs the two stages a record passes through, strict parse and then typed read, and returns the
// error of whichever fails first. A plain json::parse would accept a repeated key and keep one
// value, so the duplicate cases need parse_strict.
std::expected<studio::Shot, std::string> shot(std::string_view text) {
  auto tree = record::parse_strict(text);
  if (!tree) return std::unexpected(tree.error());
  return record::read<studio::Shot>(*tree);
}

// A shot is an object or an array of three or four items in the order id, start, end, at. Leaving
// out `at` gives 0, but an explicit null is refused. An unknown key is ignored, while a repeated
// key or a value of the wrong type is refused.
TEST(ShotRecord, Forms) {
  struct Case {
    const char* text;
    bool ok;
    // Compared for accepted rows; refused rows carry 0 as filler.
    double at;
  } cases[] = {
      {R"({"id":"a1","start":1,"end":2})", true, 0},
      {R"({"id":"a1","start":1,"end":2,"at":3.5})", true, 3.5},
      {R"({"id":"a1","start":1,"end":2,"note":7})", true, 0},
      {R"(["a1",1,2])", true, 0},
      {R"(["a1",1,2,3])", true, 3},
      {R"(["a1",1.5,2])", true, 0},
      {R"(["a1",1])", false, 0},
      {R"(["a1",1,2,3,4])", false, 0},
      {R"({"id":"a1","start":1,"end":2,"at":null})", false, 0},
      {R"(["a1",1,2,null])", false, 0},
      {R"({"id":"a1","start":1,"start":1,"end":2})", false, 0},
      {R"({"id":7,"start":1,"end":2})", false, 0},
      {R"({"id":"a1","start":"1","end":2})", false, 0},
      {R"("a1")", false, 0},
      {R"(null)", false, 0},
  };
  for (const auto& c : cases) {
    auto r = shot(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r && c.ok) {
      EXPECT_EQ(r->at, c.at) << c.text;
    }
  }
  auto r = shot(R"(["a1",1,2,3])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "a1");
  EXPECT_EQ(r->start, 1);
  EXPECT_EQ(r->end, 2);
}

TEST(ShotRecord, Messages) {
  // Members are checked in the order id, start, end, so an object without id and end reports id.
  EXPECT_EQ(shot(R"({"start":1})").error(), record::missing("id"));
  EXPECT_EQ(shot(R"({"id":"a"})").error(), record::missing("start"));
  EXPECT_EQ(shot(R"({"id":"a","start":1})").error(), record::missing("end"));
  EXPECT_EQ(shot(R"({"id":"a","id":"b","start":1,"end":2})").error(), record::duplicate("id"));
}

TEST(JoinRecord, Forms) {
  // The nested shot, in array form. The last case uses the object form instead, with `start`
  // repeated inside it, to show that duplicates are caught below the top level too.
  const char* next = R"(["b",0,3])";
  struct Case {
    std::string text;
    // The refused rows cover an array one item short, a number where a bool belongs, three flags
    // in `muted`, no `muted` at all, and repeated keys.
    bool ok;
  } cases[] = {
      {std::string(R"({"next":)") + next + R"(,"style":"fade","overlap":1,"vertical":false,"muted":[false,true]})",
       true},
      {std::string("[") + next + R"(,"fade",0.5,true,[true,false]])", true},
      {std::string("[") + next + R"(,"fade",0.5,true])", false},
      {std::string(R"({"next":)") + next + R"(,"style":"fade","overlap":1,"vertical":1,"muted":[false,true]})", false},
      {std::string(R"({"next":)") + next + R"(,"style":"fade","overlap":1,"vertical":false,"muted":[false,true,true]})",
       false},
      {std::string(R"({"next":)") + next + R"(,"style":"fade","overlap":1,"vertical":false})", false},
      {std::string(R"({"next":)") + next +
           R"(,"style":"fade","style":"fade","overlap":1,"vertical":false,"muted":[false,false]})",
       false},
      {std::string(
           R"({"next":{"id":"b","start":0,"start":1,"end":3},"style":"fade","overlap":1,"vertical":false,"muted":[false,false]})"),
       false},
  };
  for (const auto& c : cases) {
    auto tree = record::parse_strict(c.text);
    // A failure in either stage counts as a refusal.
    bool ok = tree && record::read<studio::Join>(*tree).has_value();
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  auto j = record::read<studio::Join>(json::parse(std::string("[") + next + R"(,"wipeleft",0.5,true,[true,false]])"));
  ASSERT_TRUE(j);
  EXPECT_EQ(j->next.id, "b");
  EXPECT_EQ(j->next.end, 3);
  EXPECT_EQ(j->style, "wipeleft");
  EXPECT_EQ(j->overlap, 0.5);
  EXPECT_TRUE(j->vertical);
  EXPECT_TRUE(j->muted[0]);
  EXPECT_FALSE(j->muted[1]);
  // The first missing member in declared order is reported.
  EXPECT_EQ(record::read<studio::Join>(json::parse(R"({"overlap":1})")).error(), record::missing("next"));
}

// The start may not be negative, and -0.0 passes because it equals 0. The length must be more than
// 0.01: an end of 0.01 is refused and 0.011 accepted. NaN and infinity are refused, including inf
// to inf, whose difference is NaN.
TEST(SpanCheck, Bounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double start, end, at;
    bool ok;
  } cases[] = {
      {-0.0, 1, 0, true},  {-0.001, 1, 0, false}, {1, 2, -1, false},  {0, 0.01, 0, false},
      {0, 0.011, 0, true}, {0, nan, 0, false},    {nan, 1, 0, false}, {inf, inf, 0, false},
      {0, inf, 0, false},  {0, 1, inf, false},    {2, 1, 0, false},   {1, 5, 3, true},
  };
  for (const auto& c : cases) {
    auto d = studio::span({"a", c.start, c.end, c.at});
    EXPECT_EQ(d.has_value(), c.ok) << c.start << " " << c.end << " " << c.at;
    if (!d) {
      EXPECT_EQ(d.error(), "镜头时间范围无效");
    }
  }
  EXPECT_EQ(*studio::span({"a", 1, 5, 0}), 4);
}

TEST(DestinationCheck, PresentAndAbsent) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("studio-dest-" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // checks.
  std::ofstream(dir / "file") << "x";
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_TRUE(studio::destination_free(dir / "missing"));
  // The check looks at the link's target, so a link to nothing counts as free.
  EXPECT_TRUE(studio::destination_free(dir / "dangling"));
  EXPECT_EQ(studio::destination_free(dir / "file").error(), "目标素材已存在");
  EXPECT_EQ(studio::destination_free(dir / "folder").error(), "目标素材已存在");
  // The byte 0xff cannot occur in UTF-8, so this path has no valid text form. The next check shows
  // that non-ASCII UTF-8 passes unchanged.
  EXPECT_EQ(studio::source_text(fs::path("/tmp/\xff.mp4")).error(), "素材路径无效");
  EXPECT_EQ(*studio::source_text(fs::path("/tmp/镜头.mp4")), "/tmp/镜头.mp4");
  fs::remove_all(dir);
}

}  // namespace
