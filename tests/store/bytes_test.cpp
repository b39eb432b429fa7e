// Ids, the clock, the digest and the exact byte form of store files.
#include "store/store.h"

#include <gtest/gtest.h>

#include <charconv>

using store::json;

TEST(ValidId, Table) {
  const std::string max(80, 'a');
  struct Case {
    // Held as std::string, not a C string, so the case "a\0b" keeps its three bytes; cut at the
    // NUL it would read as "a", which is valid.
    std::string id;
    bool ok;
  } cases[] = {
      {"a", true},        {"Ab-09-zZ", true},     {max, true},    {"", false},
      {max + "a", false}, {"a.b", false},         {"a_b", false}, {"a b", false},
      {"a/b", false},     {"caf\xC3\xA9", false}, {"..", false},  {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(store::valid_id(c.id), c.ok) << c.id;
}

TEST(Clock, MillisecondsAndBeforeEpoch) {
  using namespace std::chrono;
  // The input is 1700000000123.999999 ms, so the expected 123 at the end shows that the fraction
  // is cut off, not rounded up to 124.
  EXPECT_EQ(store::ms_of(system_clock::time_point(nanoseconds(1'700'000'000'123'999'999))), 1'700'000'000'123u);
  // Times before the epoch clamp to 0; a negative count cast to an unsigned type would wrap to a
  // huge value.
  EXPECT_EQ(store::ms_of(system_clock::time_point(seconds(-5))), 0u);
  auto a = store::now_ms();
  EXPECT_GT(a, 1'600'000'000'000u);
  // Equality is allowed because both calls can fall within the same millisecond.
  EXPECT_GE(store::now_ms(), a);
}

TEST(Digest, KnownValues) {
  EXPECT_EQ(store::digest(""), "cbf29ce484222325");
  EXPECT_EQ(store::digest("a"), "af63dc4c8601ec8c");
  // The same text is what library_bytes answers below for a document with neither assets nor
  // tasks.
  EXPECT_EQ(store::digest(R"({"assets":null,"schema":1,"tasks":null})"), "6920ad0ce3beebe4");
}

TEST(FloatText, ShortestRoundTripForms) {
  // The rows sit on both sides of each change of notation: 1e15 is still written out with ".0"
  // while 1e16 takes an exponent, and 0.00001 is plain while 1e-6 is not.
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {12345678901234567890.0, "1.2345678901234567e19"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store::float_text(c.v), c.text);
    const std::string t = store::float_text(c.v);
    // from_chars leaves its target untouched when it fails, so the start value is one that no row
    // holds; starting at 0 would let a failed parse pass the zero rows.
    double back = 1;
    std::from_chars(t.data(), t.data() + t.size(), back);
    // -0.0 == 0.0 holds, so a lost sign would slip through here; the text comparison above catches
    // it.
    EXPECT_EQ(back, c.v) << c.text;
  }
}

// One document, sent with its keys in no particular order: sorted keys at every depth, the
// escapes, the number forms and the digest are pinned byte for byte.
TEST(ProjectBytes, Golden) {
  // The last two numbers are the largest uint64 and the smallest int64, which would lose digits if
  // they went through a double.
  const auto doc = json::parse(
      R"({"name":"片头","id":"p-1","z":[1,2.0,-0.5,1e21,1.5e-7,0.0001,18446744073709551615,-9223372036854775808],)"
      R"("a":{"b":"x\ny\u0001/\"\\","é":null,"A":true},"t":"\t\b\f\r"})");
  // Keys sort by their bytes: "A" (0x41), "b" (0x62), then "é" (first byte 0xC3). The slash and
  // non-ASCII text stay unescaped.
  const std::string want =
      R"({"project":{"a":{"A":true,"b":"x\ny\u0001/\"\\","é":null},"id":"p-1","name":"片头","t":"\t\b\f\r",)"
      R"("z":[1,2.0,-0.5,1e21,1.5e-7,0.0001,18446744073709551615,-9223372036854775808]},"schema":1})";
  auto bytes = store::project_bytes(doc);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, want);
  EXPECT_EQ(store::digest(*bytes), "76a9aed3cc95e28a");
  // Same document, other member order: same bytes.
  auto again = store::project_bytes(
      json::parse(R"({"t":"\t\b\f\r","a":{"A":true,"é":null,"b":"x\ny\u0001/\"\\"},"id":"p-1",)"
                  R"("z":[1,2.0,-0.5,1e21,1.5e-7,0.0001,18446744073709551615,-9223372036854775808],"name":"片头"})"));
  EXPECT_EQ(again.value_or(""), want);
}

TEST(JsonBytes, EscapesEveryControlCharacter) {
  std::string s;
  for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
  // DEL lies outside the range JSON requires to be escaped, so it must come out as the raw byte.
  s += "\x7F";
  auto bytes = store::json_bytes(json(s));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\x7F\"");
}

TEST(JsonBytes, RefusesWhatParsedJsonCannotHold) {
  EXPECT_FALSE(store::json_bytes(json("\xFF")));
  json deep = json::array();
  // Each round wraps the previous value in a new array, giving 601 nested levels with the
  // innermost one.
  for (int i = 0; i < 600; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_FALSE(store::json_bytes(deep));
  EXPECT_EQ(store::json_bytes(json::parse("[[[]],{}]")).value_or(""), "[[[]],{}]");
}

TEST(LibraryBytes, MembersAndNulls) {
  EXPECT_EQ(store::library_bytes(json::parse(R"({"projects":[]})")).value_or(""),
            R"({"assets":null,"schema":1,"tasks":null})");
  // Sorting reaches into the array elements, and "projects" is left out of the library text.
  EXPECT_EQ(store::library_bytes(json::parse(R"({"tasks":[{"b":1,"a":2}],"assets":"x","projects":[]})")).value_or(""),
            R"({"assets":"x","schema":1,"tasks":[{"a":2,"b":1}]})");
}
