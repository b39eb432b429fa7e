/*
 * Reads JSON into a plain struct through a table of its members and checks what is accepted, the
 * exact error texts and the defaults. Fields<Inner> ties key names to members; record::read uses
 * it for objects, by name, and for arrays, by position. Repeated keys are looked for separately,
 * in the text.
 */
#include "platform/record.h"

#include <gtest/gtest.h>

namespace {

struct Inner {
  std::string path;
  double start = 0;
  bool mute = false;
  std::optional<std::string> caption;
  double volume = 100;
  std::optional<std::array<std::uint32_t, 4>> rect;
};

}  // namespace

template <>
struct record::Fields<Inner> {
  static constexpr std::string_view name = "Inner";
  // The order here is the element order of the array form. Four elements pass and three do not:
  // the trailing def members may be left out, but caption, which an object may omit, still needs
  // its place, if only as null.
  static constexpr auto members =
      std::tuple{record::req("path", &Inner::path),     record::req("start", &Inner::start),
                 record::req("mute", &Inner::mute),     record::opt("caption", &Inner::caption),
                 record::def("volume", &Inner::volume), record::def("rect", &Inner::rect)};
};

namespace {

using record::json;

struct Case {
  const char* input;
  const char* error;  // nullptr: accepted
};

TEST(Record, AcceptsAndRefuses) {
  // Kind is judged before range: 4.0 is a wrong type for u32 although its value would fit, while
  // -1 and 4294967296 are integers and fail as out of range. A whole number is accepted for a
  // double, and unknown keys are ignored.
  const Case cases[] = {
      {R"({"path":"a","start":3,"mute":true})", nullptr},
      {R"({"path":"a","start":35e-1,"mute":true,"extra":1})", nullptr},
      {R"(["a",3.5,false,null])", nullptr},
      {R"(["a",3.5,false,null,50,[1,2,3,4]])", nullptr},
      {R"({"path":"a","start":3})", "缺少字段 `mute`"},
      {R"({"start":3})", "缺少字段 `path`"},
      {R"({"path":"a","start":"3","mute":true})", "类型不符：收到字符串 \"3\"，应为f64"},
      {R"({"path":"a","start":3,"mute":1})", "类型不符：收到整数 `1`，应为布尔值"},
      {R"({"path":"a","start":3,"mute":true,"rect":[1,2,3]})", "长度不符：收到 3 个元素，应为含 4 个元素的数组"},
      {R"({"path":"a","start":3,"mute":true,"rect":[1,2,3,4.0]})", "类型不符：收到浮点数 `4.0`，应为u32"},
      {R"({"path":"a","start":3,"mute":true,"rect":[1,2,3,-1]})", "数值无效：收到整数 `-1`，应为u32"},
      {R"({"path":"a","start":3,"mute":true,"rect":[1,2,3,4294967296]})", "数值无效：收到整数 `4294967296`，应为u32"},
      // The first bad member in key order decides, before a missing one.
      {R"({"start":"x","mute":2})", "类型不符：收到整数 `2`，应为布尔值"},
      {R"(["a",3.5,false])", "长度不符：收到 3 个元素，应为struct Inner（6 个元素）"},
      {R"(["a",3.5,false,null,1,null,7])", "长度不符：收到 7 个元素，应为struct Inner（6 个元素）"},
      {R"(5)", "类型不符：收到整数 `5`，应为struct Inner"},
      {R"(null)", "类型不符：收到null，应为struct Inner"},
  };
  for (const auto& c : cases) {
    auto r = record::read<Inner>(json::parse(c.input));
    if (c.error) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.error) << c.input;
    } else {
      EXPECT_TRUE(r) << c.input << ": " << r.error();
    }
  }
}

TEST(Record, DefaultsAndOptionals) {
  auto r = record::read<Inner>(json::parse(R"({"path":"p","start":1,"mute":false})"));
  ASSERT_TRUE(r);
  // The default is Inner's own initializer, 100.
  EXPECT_EQ(r->volume, 100);
  EXPECT_FALSE(r->caption);
  EXPECT_FALSE(r->rect);
  auto a = record::read<Inner>(json::parse(R"(["p",1,true,"c",20,[1,2,3,4]])"));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->caption, "c");
  EXPECT_EQ(a->volume, 20);
  EXPECT_EQ((*a->rect)[3], 4u);
}

TEST(Record, DuplicateKeys) {
  // Names clash only within one object. The check takes text because a parsed nlohmann object
  // holds one value per key and can no longer show the repeat.
  EXPECT_EQ(record::first_duplicate_key(R"({"a":1,"b":{"c":1,"c":2}})"), "c");
  EXPECT_EQ(record::first_duplicate_key(R"({"a":1,"b":[{"c":1},{"c":2}]})"), std::nullopt);
  auto bad = record::parse_strict(R"({"x":1,"x":2})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "字段 `x` 重复");
}

}  // namespace
