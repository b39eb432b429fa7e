// The local request parser and its readers, driven by the case table in requests.tsv.
#include "chat/parse.h"
#include "chat/words.h"

#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Field escapes of the table: \n, \t, \\ and \u{XXXX}.
std::string unescape(std::string_view s) {
  // A backslash pair that the branches below don't list gives its second character alone, so a
  // doubled backslash becomes one backslash by way of the last branch.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end of the field has nothing to escape and is copied as it stands.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'u' && i + 1 < s.size() && s[i + 1] == '{') {
      auto close = s.find('}', i);
      unsigned cp = 0;
      std::from_chars(s.data() + i + 2, s.data() + close, cp, 16);
      out += utf8::encode(static_cast<char32_t>(cp));
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

// The line number is 1-based and goes into failure messages, so a failing row can be found in the
// table file.
struct Row {
  int line;
  std::vector<std::string> fields;
};

// Section name → its rows, as the table file holds them.
const std::map<std::string, std::vector<Row>>& table() {
  // The file is read once, on the first call, and the map then lives until the process ends, so
  // references into it stay valid for the tests.
  static const auto rows = [] {
    std::map<std::string, std::vector<Row>> out;
    std::ifstream in(CHAT_REQUESTS_TABLE);
    // An EXPECT rather than an ASSERT, because ASSERT returns without a value and this lambda has
    // to return the map. If the open fails the map stays empty, and the section lookups fail as
    // well.
    EXPECT_TRUE(in) << "cannot open " << CHAT_REQUESTS_TABLE;
    std::string line, section;
    // Blank lines and comments are counted too, so that n matches the line shown in an editor.
    for (int n = 1; std::getline(in, line); ++n) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] == '[') {
        // For "[refs]" the bracket is found at 5, so four characters are taken from position 1.
        section = line.substr(1, line.find(']') - 1);
        continue;
      }
      Row row{n, {}};
      std::size_t from = 0;
      // The line is cut at real tabs before anything is unescaped, so an escaped tab stays inside
      // its field. Two tabs in a row give an empty field.
      for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        row.fields.push_back(unescape(std::string_view(line).substr(from, tab - from)));
      // The rest after the last tab, so a row with two tabs has three fields, even when the last
      // one is empty.
      row.fields.push_back(unescape(std::string_view(line).substr(from)));
      out[section].push_back(std::move(row));
    }
    return out;
  }();
  return rows;
}

// An unknown name fails the running test but still returns a list, so the caller's loop simply
// runs zero times. The empty list is static because it is returned by reference.
const std::vector<Row>& section(const std::string& name) {
  static const std::vector<Row> none;
  auto it = table().find(name);
  EXPECT_NE(it, table().end()) << "no section " << name;
  return it == table().end() ? none : it->second;
}

// Lets a table row write @help in place of the full help text.
std::string expected_text(const std::string& field) { return field == "@help" ? std::string(chat::help_text) : field; }

// Turns both outcomes into one string, so a row can expect "none" or a value. The stream keeps its
// default precision, so a double prints with at most six significant digits.
template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "none";
  std::ostringstream s;
  s << *v;
  return s.str();
}

// An absent entry prints as null: 1, absent, 3 reads as [1,null,3].
std::string show_refs(const chat::Refs& refs) {
  std::string out = "[";
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (i) out += ",";
    out += refs[i] ? std::to_string(*refs[i]) : "null";
  }
  return out + "]";
}

// std::stoull throws when the field has no leading number, which GoogleTest reports as a failure
// of the running test.
std::uint64_t count_of(const std::string& field) { return std::stoull(field); }

// The other table tests loop over their rows and would pass without checking anything if their
// section were empty, so that is caught here.
TEST(ChatTable, HasEverySection) {
  for (auto name : {"number", "seconds", "digits", "refs", "answer", "unsupported", "parse"})
    EXPECT_FALSE(section(name).empty()) << name;
}

TEST(ChatTable, Numbers) {
  for (const auto& r : section("number")) {
    // Must stop the test, since the next line indexes both fields; the same goes for the size
    // checks in the tests below.
    ASSERT_EQ(r.fields.size(), 2u) << "line " << r.line;
    EXPECT_EQ(show(chat::number(r.fields[0])), r.fields[1]) << "line " << r.line << ": " << r.fields[0];
  }
}

TEST(ChatTable, Seconds) {
  for (const auto& r : section("seconds")) {
    ASSERT_EQ(r.fields.size(), 2u) << "line " << r.line;
    EXPECT_EQ(show(chat::seconds(r.fields[0])), r.fields[1]) << "line " << r.line << ": " << r.fields[0];
  }
}

TEST(ChatTable, DigitNumbers) {
  for (const auto& r : section("digits")) {
    ASSERT_EQ(r.fields.size(), 2u) << "line " << r.line;
    EXPECT_EQ(show(chat::words::digit_number(r.fields[0])), r.fields[1]) << "line " << r.line << ": " << r.fields[0];
  }
}

TEST(ChatTable, References) {
  for (const auto& r : section("refs")) {
    ASSERT_EQ(r.fields.size(), 3u) << "line " << r.line;
    auto got = chat::refs(r.fields[1], count_of(r.fields[0]));
    // The row holds the count, the text and the outcome; the outcome is either the printed list or
    // the exact error message.
    EXPECT_EQ(got ? show_refs(*got) : got.error(), r.fields[2]) << "line " << r.line << ": " << r.fields[1];
  }
}

TEST(ChatTable, HelpAnswers) {
  for (const auto& r : section("answer")) {
    ASSERT_EQ(r.fields.size(), 2u) << "line " << r.line;
    auto got = chat::answer(r.fields[0]);
    EXPECT_EQ(got.value_or("none"), expected_text(r.fields[1])) << "line " << r.line << ": " << r.fields[0];
  }
}

TEST(ChatTable, Refusals) {
  for (const auto& r : section("unsupported")) {
    ASSERT_EQ(r.fields.size(), 2u) << "line " << r.line;
    EXPECT_EQ(chat::unsupported(r.fields[0]).value_or("none"), r.fields[1]) << "line " << r.line << ": " << r.fields[0];
  }
}

// Each request gives exactly the written operations or exactly the message; every operation it
// gives also reads back equal from its written form.
TEST(ChatTable, Requests) {
  for (const auto& r : section("parse")) {
    ASSERT_EQ(r.fields.size(), 3u) << "line " << r.line;
    auto got = chat::parse(r.fields[1], count_of(r.fields[0]));
    std::string text = got ? chat::write(*got) : got.error();
    EXPECT_EQ(text, expected_text(r.fields[2])) << "line " << r.line << ": " << r.fields[1];
    if (!got) continue;
    EXPECT_FALSE(got->empty()) << "line " << r.line;
    // Each operation is written out alone and read back. The comparison is between operations, not
    // texts, so a field lost in either direction shows even if the JSON looks right.
    for (const auto& op : *got) {
      std::string one;
      op.serialize(one);
      auto back = chat::Op::deserialize(nlohmann::json::parse(one));
      ASSERT_TRUE(back) << one << ": " << back.error();
      EXPECT_EQ(*back, op) << one;
    }
  }
}

// Long pastes are read once: a text of 100,000 characters gets its answer like a short one (a scan
// that started again at every "第" or clause took minutes on these and blocked the window).
TEST(ChatPaste, LongTextsGetTheirAnswer) {
  auto repeat = [](std::string_view unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
  };
  auto a = chat::parse(repeat("第", 100000), 3);
  // Has to stop the test, because the error is read next and exists only on failure. The messages
  // quote 200 bytes at most, as an answer could be as long as the paste.
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().starts_with("我还没听懂。")) << a.error().substr(0, 200);
  auto b = chat::parse(repeat("第 1 段", 20000), 3);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().starts_with("我还没听懂。")) << b.error().substr(0, 200);
  auto c = chat::parse(repeat("第 2 段静音，", 20000), 3);
  ASSERT_TRUE(c) << c.error().substr(0, 200);
  // One operation per clause.
  ASSERT_EQ(c->size(), 20000u);
  // A single operation is wrapped in a list, so the written form is still an array.
  EXPECT_EQ(chat::write({c->front()}), R"([{"op":"clipSound","index":1,"mute":true}])");
  EXPECT_TRUE(std::all_of(c->begin(), c->end(), [&](const chat::Op& op) { return op == c->front(); }));
}

TEST(ChatHelp, IsSixLinesOf477Bytes) {
  // The size is in bytes, not characters, so an edit to the help text has to change this number
  // too. Five line breaks with none at the end make six lines.
  EXPECT_EQ(chat::help_text.size(), 477u);
  EXPECT_EQ(std::count(chat::help_text.begin(), chat::help_text.end(), '\n'), 5);
  EXPECT_FALSE(chat::help_text.ends_with('\n'));
}

TEST(ChatWords, ClausesAndContentTrim) {
  // Commas, full stops, semicolons, exclamation and question marks split in the wide form, and a
  // newline splits too. The enumeration comma, the wide colon and the space don't, so the last
  // clause stays whole.
  auto parts = chat::words::clauses("a，b,c。d；e;f！g!h？i?j\nk、l：m n");
  std::vector<std::string_view> want = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k、l：m n"};
  EXPECT_EQ(parts, want);
  EXPECT_EQ(chat::words::trim_content("「“‘\" ：:你好。」’”'！，；？!?,;\n"), "你好");
  // Tab, carriage return, the ASCII full stop and the ideographic space stay.
  EXPECT_EQ(chat::words::trim_content("\t你好.\u3000"), "\t你好.\u3000");
}

}  // namespace
