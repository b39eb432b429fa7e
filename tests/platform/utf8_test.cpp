/*
 * Checks that the UTF-8 helpers count and cut by character, trim Unicode spaces and turn
 * ill-formed bytes into U+FFFD.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, CountsCutsAndTrims) {
  EXPECT_EQ(utf8::count("第3段"), 3u);
  EXPECT_EQ(utf8::take("字幕内容", 2), "字幕");
  EXPECT_EQ(utf8::trim("\u3000 你好\u00a0\n"), "你好");
  EXPECT_EQ(utf8::trim_end("a \u2003"), "a");
  EXPECT_EQ(utf8::trim(""), "");
  EXPECT_TRUE(utf8::valid("ok 中文"));
  EXPECT_FALSE(utf8::valid("\xff"));
  EXPECT_EQ(utf8::lossy("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(utf8::lossy("\xe4\xb8"), "\uFFFD");
}
