// The Effects reader, its limits and the filter chains built from it.
#include "studio/effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using record::json;
using studio::Effects;

// Parse errors and reader errors leave by the same string. A repeated key has to be refused by the
// parse, since the tree holds one value for each key.
std::expected<Effects, std::string> fx(std::string_view text) {
  auto tree = record::parse_strict(text);
  if (!tree) return std::unexpected(tree.error());
  return record::read<Effects>(*tree);
}

// Effects can be an object or an array read by position. An array may stop early, leaving the rest
// at their defaults, but 20 elements are one too many, so a new field changes that row. Unknown
// keys are ignored. Null is accepted for speed, freeze and volume, which can be absent, and
// refused for plain numbers and flags. Integer fields take neither 90.0 nor values outside their
// type.
TEST(EffectsRecord, Forms) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {"[]", true},
      {"[null,false]", true},
      {R"({"speed":null,"freeze":null,"volume":null})", true},
      {R"({"speed":2,"fade_in":1.5,"rotate":90,"volume":150,"brightness":-100})", true},
      {R"({"unknown":1})", true},
      {R"({"crop":76})", true},  // read; the limits refuse it later
      {"[null,false,null,0,false,false,false,0,0,0,0,0,0,0,null,false,false,0,0]", true},
      {"[null,false,null,0,false,false,false,0,0,0,0,0,0,0,null,false,false,0,0,0]", false},
      {"null", false},
      {"3", false},
      {R"("x")", false},
      {"true", false},
      {R"({"fade_in":null})", false},
      {R"({"rotate":90.0})", false},
      {R"({"rotate":null})", false},
      {R"({"rotate":65536})", false},
      {R"({"volume":-1})", false},
      {R"({"crop":-1})", false},
      {R"({"brightness":2147483648})", false},
      {R"({"reverse":null})", false},
      {R"({"reverse":1})", false},
      {R"({"speed":"2"})", false},
      {R"({"speed":1,"speed":2})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fx(c.text).has_value(), c.ok) << c.text;
  auto a = fx("[null,false]"), b = fx("{}");
  ASSERT_TRUE(a && b);
  // Null reads as absent, and an absent speed counts as factor 1.
  EXPECT_FALSE(a->speed);
  EXPECT_EQ(a->factor(), 1);
  auto full = fx(R"({"speed":2,"rotate":270,"volume":0,"warmth":-30,"zoom_end":50})");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full->speed, 2);
  EXPECT_EQ(full->rotate, 270);
  // Volume 0 is a value of its own and differs from an absent volume: it must later produce a
  // volume=0 filter.
  EXPECT_EQ(*full->volume, 0u);
  EXPECT_EQ(full->warmth, -30);
  EXPECT_TRUE(full->zoom());
}

// Limits of a shot of duration d, one row per bound.
TEST(EffectsLimits, Table) {
  // d is the length of the source and L that of the result: d divided by the speed, or the freeze
  // length if there is one. Each fade is held against L on its own, so two fades of 2 s pass with
  // L = 6/2 = 3 although they overlap. A freeze of 2 refuses a fade of 2.1 even when d is 100. The
  // speed is checked even where a freeze makes it irrelevant.
  struct Case {
    const char* effects;
    double d;
    bool ok;
  } cases[] = {
      {"{}", 4, true},
      {R"({"speed":4})", 0.1, false},  // L = 0.025
      {R"({"speed":2})", 0.1, true},   // L = 0.05
      {R"({"speed":0.25})", 4, true},
      {R"({"speed":4})", 4, true},
      {R"({"speed":0.24})", 4, false},
      {R"({"speed":4.01})", 4, false},
      {R"({"freeze":3,"speed":5})", 4, false},
      {R"({"freeze":0.04})", 4, true},
      {R"({"freeze":60})", 4, true},
      {R"({"freeze":0.039})", 4, false},
      {R"({"freeze":60.5})", 4, false},
      {R"({"freeze":2,"fade_in":2})", 0.5, true},
      {R"({"freeze":2,"fade_in":2.1})", 100, false},
      {R"({"speed":2,"fade_in":2,"fade_out":2})", 6, true},
      {R"({"speed":2,"fade_out":3.5})", 6, false},
      {R"({"fade_in":-0.5})", 6, false},
      {R"({"crop":75})", 4, true},
      {R"({"crop":76})", 4, false},
      {R"({"brightness":-100,"contrast":100,"saturation":-100,"warmth":100})", 4, true},
      {R"({"brightness":101})", 4, false},
      {R"({"warmth":-101})", 4, false},
      {R"({"zoom_end":200})", 4, true},
      {R"({"zoom_end":201})", 4, false},
      {R"({"zoom_start":201})", 4, false},
      {R"({"volume":200})", 4, true},
      {R"({"volume":201})", 4, false},
      {R"({"volume":0})", 4, true},
      {R"({"rotate":45,"fade_in":9})", 4, false},  // limits come before the rotation check
  };
  for (const auto& c : cases) {
    auto e = fx(c.effects);
    // Every row has to get past the reader, so that a refusal below comes from the limits.
    ASSERT_TRUE(e) << c.effects;
    auto L = studio::limits(*e, c.d);
    EXPECT_EQ(L.has_value(), c.ok) << c.effects << " d=" << c.d;
    // All broken limits share one message, which doesn't tell which bound was crossed.
    if (!L) {
      EXPECT_EQ(L.error(), studio::kBadLimits);
    }
  }
  // JSON has no text for NaN or infinity, so the fields are set directly. Comparisons with NaN are
  // false, so a check that only asks "too small or too large" would let it pass.
  Effects nan_speed;
  nan_speed.speed = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(studio::limits(nan_speed, 4));
  Effects inf_freeze;
  inf_freeze.freeze = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(studio::limits(inf_freeze, 4));
  // On success the value is the length of the result: 4/2 = 2 for the speed, and 3 for the freeze
  // whatever the shot's 40 s.
  EXPECT_EQ(*studio::limits(*fx(R"({"speed":2})"), 4), 2);
  EXPECT_EQ(*studio::limits(*fx(R"({"freeze":3})"), 40), 3);
}

// An empty error means success; after a failure both chains are empty.
struct Built {
  std::string picture, sound, error;
};

// Runs the steps in their required order, reader, limits, chains, and stops at the first error.
// chains needs the length that limits returned, so it can't run alone.
Built build(std::string_view effects, double d) {
  auto e = fx(effects);
  if (!e) return {"", "", e.error()};
  auto L = studio::limits(*e, d);
  if (!L) return {"", "", L.error()};
  auto c = studio::chains(*e, d, *L);
  if (!c) return {"", "", c.error()};
  return {c->picture, c->sound, ""};
}

// Without a crop the step is still there with factor 1, where it rounds odd sizes down to even
// ones: 1081 gives trunc(540.5)*2 = 1080. The yuv420p output needs even sides.
const std::string kCrop1 = "crop=trunc(iw*1/2)*2:trunc(ih*1/2)*2";

TEST(EffectsChains, Golden) {
  // A tempo change is split into two equal atempo steps whose product is the speed: 1.414... twice
  // for 2, 0.5 twice for 0.25, as one atempo goes no lower than 0.5. The percentages are scaled
  // for their filters: brightness 10 gives 0.05, warmth 30 gives 0.1 and volume 150 gives 1.5.
  struct Case {
    const char* effects;
    // The length fixes the times in the chains. A fade-out of 1.5 s in 5 s starts at 3.5. A zoom
    // over 2 s has 60 frames, numbered 0 to 59, so n/59 reaches 1 on the last one; 1.5 s gives 44.
    // At 0.04 s the divisor is still 1, never 0.
    double d;
    // An empty text means that this chain isn't compared in the row, not that it should come out
    // empty.
    std::string picture, sound;
  } cases[] = {
      {"{}", 4, "setpts=PTS-STARTPTS," + kCrop1 + ",fps=30", "asetpts=PTS-STARTPTS,aresample=48000,apad"},
      {R"({"speed":2})", 4, "setpts=PTS-STARTPTS," + kCrop1 + ",setpts=PTS/2,fps=30",
       "asetpts=PTS-STARTPTS,atempo=1.4142135623730951,atempo=1.4142135623730951,aresample=48000,apad"},
      {R"({"speed":0.25})", 4, "setpts=PTS-STARTPTS," + kCrop1 + ",setpts=PTS/0.25,fps=30",
       "asetpts=PTS-STARTPTS,atempo=0.5,atempo=0.5,aresample=48000,apad"},
      {R"({"freeze":3})", 4,
       "setpts=PTS-STARTPTS,trim=end_frame=1,tpad=stop_mode=clone:stop_duration=3," + kCrop1 + ",fps=30",
       "asetpts=PTS-STARTPTS,aresample=48000,apad"},
      // A freeze is not retimed by the speed, and a reverse adds nothing to it.
      {R"({"freeze":3,"speed":2,"reverse":true})", 40,
       "setpts=PTS-STARTPTS,trim=end_frame=1,tpad=stop_mode=clone:stop_duration=3," + kCrop1 + ",fps=30",
       "asetpts=PTS-STARTPTS,aresample=48000,apad"},
      {R"({"reverse":true})", 4,
       "setpts=PTS-STARTPTS,fps=30,scale='min(1280,iw)':'min(1280,ih)':force_original_aspect_ratio=decrease:"
       "force_divisible_by=2,reverse," +
           kCrop1 + ",fps=30",
       "asetpts=PTS-STARTPTS,areverse,aresample=48000,apad"},
      {R"({"crop":25})", 4, "setpts=PTS-STARTPTS,crop=trunc(iw*0.75/2)*2:trunc(ih*0.75/2)*2,fps=30", ""},
      {R"({"crop":10})", 4, "setpts=PTS-STARTPTS,crop=trunc(iw*0.9/2)*2:trunc(ih*0.9/2)*2,fps=30", ""},
      {R"({"brightness":10})", 4,
       "setpts=PTS-STARTPTS," + kCrop1 + ",eq=brightness=0.05:contrast=1:saturation=1,fps=30", ""},
      {R"({"warmth":30})", 4, "setpts=PTS-STARTPTS," + kCrop1 + ",colorbalance=rm=0.1:bm=-0.1,fps=30", ""},
      {R"({"stabilize":true,"rotate":90,"mirror":true,"flip":true})", 4,
       "setpts=PTS-STARTPTS,deshake,transpose=clock,hflip,vflip," + kCrop1 + ",fps=30", ""},
      {R"({"rotate":180})", 4, "setpts=PTS-STARTPTS,hflip,vflip," + kCrop1 + ",fps=30", ""},
      {R"({"rotate":270})", 4, "setpts=PTS-STARTPTS,transpose=cclock," + kCrop1 + ",fps=30", ""},
      {R"({"volume":150})", 4, "", "asetpts=PTS-STARTPTS,volume=1.5,aresample=48000,apad"},
      {R"({"volume":0})", 4, "", "asetpts=PTS-STARTPTS,volume=0,aresample=48000,apad"},
      {R"({"denoise":true,"normalize":true})", 4, "",
       "asetpts=PTS-STARTPTS,afftdn=nf=-25,loudnorm=I=-16:TP=-1.5:LRA=11,aresample=48000,apad"},
      {R"({"fade_in":1,"fade_out":1.5})", 5,
       "setpts=PTS-STARTPTS," + kCrop1 + ",fps=30,fade=t=in:st=0:d=1,fade=t=out:st=3.5:d=1.5",
       "asetpts=PTS-STARTPTS,afade=t=in:st=0:d=1,afade=t=out:st=3.5:d=1.5,aresample=48000,apad"},
      {R"({"zoom_end":50})", 2,
       "setpts=PTS-STARTPTS," + kCrop1 +
           ",fps=30,scale=w='ceil(iw*(1+(1.5-1)*min(n/59,1))/2)*2':h='ceil(ih*(1+(1.5-1)*min(n/59,1))/2)*2':eval=frame",
       ""},
      {R"({"zoom_end":50})", 1.5,
       "setpts=PTS-STARTPTS," + kCrop1 +
           ",fps=30,scale=w='ceil(iw*(1+(1.5-1)*min(n/44,1))/2)*2':h='ceil(ih*(1+(1.5-1)*min(n/44,1))/2)*2':eval=frame",
       ""},
      {R"({"zoom_start":20,"zoom_end":50})", 0.04,
       "setpts=PTS-STARTPTS," + kCrop1 +
           ",fps=30,scale=w='ceil(iw*(1.2+(1.5-1.2)*min(n/1,1))/2)*2':h='ceil(ih*(1.2+(1.5-1.2)*min(n/1,1))/"
           "2)*2':eval=frame",
       ""},
  };
  for (const auto& c : cases) {
    auto b = build(c.effects, c.d);
    // Checked first, because a failed build has empty chains and the comparisons below would only
    // hide the cause.
    ASSERT_EQ(b.error, "") << c.effects;
    if (!c.picture.empty()) {
      EXPECT_EQ(b.picture, c.picture) << c.effects;
    }
    if (!c.sound.empty()) {
      EXPECT_EQ(b.sound, c.sound) << c.effects;
    }
  }
}

TEST(EffectsChains, LaterChecksInOrder) {
  // The bound of 10 s is inclusive. A freeze lifts it, since a single held frame needs no
  // reversing, and with two faults the length is reported before the rotation.
  EXPECT_EQ(build(R"({"reverse":true})", 10).error, "");
  EXPECT_EQ(build(R"({"reverse":true})", 10.5).error, studio::kReverseTooLong);
  EXPECT_EQ(build(R"({"reverse":true,"freeze":2})", 10.5).error, "");
  EXPECT_EQ(build(R"({"reverse":true,"rotate":45})", 12).error, studio::kReverseTooLong);
  EXPECT_EQ(build(R"({"rotate":45})", 4).error, studio::kBadRotation);
  // Only quarter turns below 360 are taken; a full turn isn't reduced to 0.
  EXPECT_EQ(build(R"({"rotate":360})", 4).error, studio::kBadRotation);
}

// Width and height are json values so that a test can pass a fraction, a negative number or null.
// Without side data the key is left out altogether, as for a picture that carries no rotation.
json probe(json w, json h, json side = nullptr) {
  json s = {{"width", w}, {"height", h}};
  if (!side.is_null()) s["side_data_list"] = side;
  return {{"streams", json::array({s})}};
}

TEST(ZoomSize, FromProbe) {
  auto size = [](const json& p, std::string_view effects) { return studio::zoom_size(p, *fx(effects)); };
  // Turns either outcome into text, the crop built with "Z" in place of the zoom expression or the
  // error, so one comparison covers both.
  auto seen = [&](const json& p, std::string_view effects) {
    auto z = size(p, effects);
    return z ? studio::zoom_crop(z->seen, "Z") : z.error();
  };
  // The crop takes 1920*0.75 = 1440 and 1080*0.75 = 810. The offsets repeat the rounding of the
  // scale step, ceil(.../2)*2, so the window stays centred on the size each frame really has.
  EXPECT_EQ(seen(probe(1920, 1080), R"({"crop":25})"),
            ",crop=1440:810:x='(ceil(1440*Z/2)*2-1440)/2':y='(ceil(810*Z/2)*2-810)/2',setsar=1");
  // The stored rotation swaps the sides before any effect is applied; a requested quarter turn
  // then swaps them back in the next check.
  EXPECT_EQ(seen(probe(1920, 1080, json::array({json::object({{"rotation", -90}})})), "{}"),
            ",crop=1080:1920:x='(ceil(1080*Z/2)*2-1080)/2':y='(ceil(1920*Z/2)*2-1920)/2',setsar=1");
  EXPECT_EQ(seen(probe(1920, 1080, json::array({json::object({{"rotation", -90}})})), R"({"rotate":90})"),
            ",crop=1920:1080:x='(ceil(1920*Z/2)*2-1920)/2':y='(ceil(1080*Z/2)*2-1080)/2',setsar=1");
  // FFmpeg turns a picture only for quarter turns; any other angle keeps its size.
  EXPECT_EQ(seen(probe(1920, 1080, json::array({json::object({{"rotation", 45}})})), "{}"),
            ",crop=1920:1080:x='(ceil(1920*Z/2)*2-1920)/2':y='(ceil(1080*Z/2)*2-1080)/2',setsar=1");
  // A half turn keeps the sides, so only the requested 270 swaps them.
  EXPECT_EQ(seen(probe(1920, 1080, json::array({json::object({{"rotation", 180}})})), R"({"rotate":270})"),
            ",crop=1080:1920:x='(ceil(1080*Z/2)*2-1080)/2':y='(ceil(1920*Z/2)*2-1920)/2',setsar=1");
  // Elements without an integer rotation are passed over.
  EXPECT_EQ(
      seen(probe(1920, 1080,
                 json::array({json::object({{"rotation", 90.0}}), json::object(), json::object({{"rotation", 90}})})),
           "{}"),
      ",crop=1080:1920:x='(ceil(1080*Z/2)*2-1080)/2':y='(ceil(1920*Z/2)*2-1920)/2',setsar=1");
  // The chain's crop computes 720*0.7 in doubles (503.99...), so the final crop must too.
  EXPECT_EQ(seen(probe(1280, 720), R"({"crop":30})"),
            ",crop=896:502:x='(ceil(896*Z/2)*2-896)/2':y='(ceil(502*Z/2)*2-502)/2',setsar=1");
  // The reverse step shrinks 1600x900 to 1280x720 before the crop.
  auto z = size(probe(1600, 900), R"({"reverse":true,"crop":25,"zoom_end":50})");
  ASSERT_TRUE(z);
  // The probed size takes the crop but not the shrinking: 1600*0.75 = 1200, and 900*0.75 = 675
  // rounds down to 674. The seen size starts from 1280x720 and gives 960x540.
  EXPECT_EQ(z->probed.w, 1200u);
  EXPECT_EQ(z->probed.h, 674u);
  EXPECT_EQ(studio::zoom_crop(z->seen, "Z"),
            ",crop=960:540:x='(ceil(960*Z/2)*2-960)/2':y='(ceil(540*Z/2)*2-540)/2',setsar=1");

  // An empty stream list, a missing one and a side that isn't a positive integer all give the same
  // error. 1920.0 is refused too, although it is a whole number.
  EXPECT_EQ(seen(json::object({{"streams", json::array()}}), "{}"), studio::kNoSize);
  EXPECT_EQ(seen(json::object(), "{}"), studio::kNoSize);
  EXPECT_EQ(seen(probe(1920.0, 1080), "{}"), studio::kNoSize);
  EXPECT_EQ(seen(probe(-2, 1080), "{}"), studio::kNoSize);
  EXPECT_EQ(seen(probe(1920, nullptr), "{}"), studio::kNoSize);
}

}  // namespace
