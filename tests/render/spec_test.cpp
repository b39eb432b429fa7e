/*
 * Checks how JSON becomes a render::Spec: each test parses a text, hands it to record::read and
 * looks at the filled record or the exact error. The small builders wrap a fragment in an
 * otherwise valid spec, so a refusal can only come from the fragment. Records may be written as
 * objects or as arrays in field order, and both forms are covered.
 */
#include "render/spec.h"

#include <gtest/gtest.h>

namespace {

using record::json;

// json::parse throws on malformed text, so inputs have to be valid JSON; only the step from JSON
// to the record answers with an error string.
std::expected<render::Spec, std::string> read(const char* text) {
  return record::read<render::Spec>(json::parse(text));
}

// Holds just the members a clip must have, so the caption is left at its default.
const char* clip = R"({"path":"/m/a.mp4","start":0,"end":1,"mute":false})";

// `rest` goes in directly behind the clips array, so it is either empty or starts with a comma.
std::string with_clip(const std::string& rest) {
  return std::string(R"({"width":1280,"height":720,"fps":30,"clips":[)") + clip + "]" + rest + "}";
}
std::string with_layer(const std::string& layer) { return with_clip(R"(,"overlays":[)" + layer + "]"); }

TEST(SpecRecord, AcceptedInputs) {
  auto s = read(with_clip("").c_str());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->width, 1280u);
  EXPECT_EQ(s->fps, 30u);
  ASSERT_EQ(s->clips.size(), 1u);
  EXPECT_FALSE(s->clips[0].caption);
  EXPECT_FALSE(s->music);
  EXPECT_TRUE(s->overlays.empty());
  EXPECT_TRUE(s->audios.empty());

  // An explicit null counts as no music, and an unknown member is ignored.
  s = read(with_clip(R"(,"music":null,"extra":{"x":1})").c_str());
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->music);

  s = read(with_clip(R"(,"music":{"path":"/m/s.m4a","volume":40.5})").c_str());
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->music);
  EXPECT_EQ(s->music->volume, 40.5);

  s = read(with_layer(R"({"path":"/m/l.png","at":1,"start":0,"end":2})").c_str());
  ASSERT_TRUE(s) << s.error();
  // Refers into s, so it must not be used after the next assignment to s.
  const auto& l = s->overlays.at(0);
  // Only the four required members were given. Volume and opacity default to 100, not 0, so a bare
  // layer is heard and seen in full.
  EXPECT_EQ(l.volume, 100);
  EXPECT_FALSE(l.mute);
  EXPECT_FALSE(l.rect);
  EXPECT_EQ(l.mask, 0);
  EXPECT_EQ(l.opacity, 100);
  EXPECT_FALSE(l.image);
  EXPECT_FALSE(l.temp);

  s = read(
      with_layer(R"({"path":"/m/l.png","at":1,"start":0,"end":2,"rect":[1,2,3,4],"mask":255,"temp":true})").c_str());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->overlays.at(0).rect, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
  // 255 is the largest value the mask can hold; 256 is among the refused inputs.
  EXPECT_EQ(s->overlays.at(0).mask, 255);

  // Numbers: integer, fraction, exponent.
  for (const char* start : {"3", "3.5", "35e-1"}) {
    // Times are floating point, so whole numbers, fractions and exponents all pass, unlike the u32
    // members, which refuse even 30.0.
    s = read((std::string(R"({"width":1,"height":1,"fps":1,"clips":[{"path":"p","start":)") + start +
              R"(,"end":9,"mute":true}]})")
                 .c_str());
    ASSERT_TRUE(s) << start;
  }

  // Array forms.
  s = read("[1920, 1080, 30, [], null]");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->height, 1080u);
  EXPECT_TRUE(s->clips.empty());
  // Only a tail of defaulted members may be left out of an array. A layer may stop after its
  // fourth element, but a clip needs all five, so a missing caption is written as null.
  s = read(R"([4, 4, 25, [["/m/a", 0, 1, true, null]], ["/m/s", 50], [["/m/l", 0, 0, 1]], []])");
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->clips.at(0).mute);
  EXPECT_EQ(s->music->volume, 50);
  EXPECT_EQ(s->overlays.at(0).volume, 100);
  // A layer with all eleven elements, where the mask is the eighth and temp the last. The spec
  // itself stops before its audios.
  s = read(R"([4, 4, 25, [], null, [["/m/l", 0, 0, 1, 50, true, [0,0,2,2], 2, 40, true, true]]])");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->overlays.at(0).mask, 2);
  EXPECT_TRUE(s->overlays.at(0).temp);
}

TEST(SpecRecord, RefusedInputs) {
  // Left without a closing brace, so each case adds its bad member and closes the object itself.
  const std::string layer_head = R"({"path":"/m/l.png","at":1,"start":0,"end":2)";
  // Expected texts are built with record's own functions, so the table fixes which error is chosen
  // and for which value. A number of the wrong kind (30.0 for a u32) is a wrong type, while one
  // out of range (-1 or 4294967296) is a bad value. 4294967295 still fits, so that case gets as
  // far as its null overlays, which are refused although null music is allowed. Keys are visited
  // in sorted order: with both "end" and "at" bad, "at" is reported, and the missing "start" is
  // not.
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"5", record::wrong_type(json(5), "struct Spec")},
      {"null", record::wrong_type(json(nullptr), "struct Spec")},
      {R"({"height":1,"fps":1,"clips":[]})", record::missing("width")},
      {R"({"width":1,"height":1,"clips":[]})", record::missing("fps")},
      {R"({"width":1,"height":1,"fps":1})", record::missing("clips")},
      {R"({"width":1,"height":1,"fps":30.0,"clips":[]})", record::wrong_type(json(30.0), "u32")},
      {R"({"width":1,"height":1,"fps":3e1,"clips":[]})", record::wrong_type(json::parse("3e1"), "u32")},
      {R"({"width":1,"height":1,"fps":-1,"clips":[]})", record::bad_value(json(-1), "u32")},
      {R"({"width":4294967296,"height":1,"fps":1,"clips":[]})", record::bad_value(json(4294967296ull), "u32")},
      {R"({"width":4294967295,"height":1,"fps":1,"clips":[],"overlays":null})",
       record::wrong_type(json(nullptr), "数组")},
      {R"({"width":1,"height":1,"fps":1,"clips":null})", record::wrong_type(json(nullptr), "数组")},
      {R"({"width":1,"height":1,"fps":1,"clips":[5]})", record::wrong_type(json(5), "struct Clip")},
      {R"({"width":1,"height":1,"fps":1,"clips":[{"path":"p","start":0,"end":1}]})", record::missing("mute")},
      {R"({"width":1,"height":1,"fps":1,"clips":[{"path":"p","start":"3","end":1,"mute":true}]})",
       record::wrong_type(json("3"), "f64")},
      {R"({"width":1,"height":1,"fps":1,"clips":[{"path":"p","start":0,"end":1,"mute":1}]})",
       record::wrong_type(json(1), "布尔值")},
      {R"({"width":1,"height":1,"fps":1,"clips":[],"music":{"path":"p"}})", record::missing("volume")},
      {R"({"width":1,"height":1,"fps":1,"clips":[],"music":true})", record::wrong_type(json(true), "struct Music")},
      {R"({"width":1,"height":1,"fps":1,"clips":[],"audios":[7]})", record::wrong_type(json(7), "struct Layer")},
      // Several bad members: the first in key order decides; a bad member beats a missing one.
      {with_layer(R"({"path":"/m/l.png","end":"x","at":"y","mask":-1})"), record::wrong_type(json("y"), "f64")},
      {with_layer(R"({"path":"/m/l.png","start":0,"end":"x","mask":-1})"), record::wrong_type(json("x"), "f64")},
      {with_layer(R"({"path":"/m/l.png","mask":256})"), record::bad_value(json(256), "u8")},
      {with_layer(layer_head + R"(,"mask":1.0})"), record::wrong_type(json(1.0), "u8")},
      {with_layer(layer_head + R"(,"rect":[1,2,3]})"), record::bad_length(3, "含 4 个元素的数组")},
      {with_layer(layer_head + R"(,"rect":[1,2,3,4,5]})"), record::bad_length(5, "含 4 个元素的数组")},
      {with_layer(layer_head + R"(,"rect":[1,2,3,4.0]})"), record::wrong_type(json(4.0), "u32")},
      {with_layer(layer_head + R"(,"rect":[1,-2,3,4]})"), record::bad_value(json(-2), "u32")},
      // Array forms: too short or too long.
      {"[1, 1, 1, []]", record::bad_length(4, "struct Spec（7 个元素）")},
      {"[1, 1, 1, [], null, [], [], 0]", record::bad_length(8, "struct Spec（7 个元素）")},
      {R"([1, 1, 1, [["p", 0, 1, true]], null])", record::bad_length(4, "struct Clip（5 个元素）")},
      {R"([1, 1, 1, [], ["p"]])", record::bad_length(1, "struct Music（2 个元素）")},
      {R"([1, 1, 1, [], null, [["p", 0, 1]]])", record::bad_length(3, "struct Layer（11 个元素）")},
      {R"([1, 1, 1, [], null, [["p", 0, 0, 1, 50, true, null, 0, 40, true, true, 1]]])",
       record::bad_length(12, "struct Layer（11 个元素）")},
  };
  for (const auto& c : cases) {
    auto s = read(c.input.c_str());
    // error() may only be read on a failed result, so an accepted input ends the loop here.
    ASSERT_FALSE(s) << c.input;
    EXPECT_EQ(s.error(), c.error) << c.input;
  }
}

}  // namespace
