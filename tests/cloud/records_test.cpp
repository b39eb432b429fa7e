/*
 * Pins down the JSON record types, the Base64 decoder and the generation helpers by feeding them
 * literal inputs and comparing results or error texts. Record cases go from JSON text through
 * record::read and, when accepted, back out through to_json. Generation errors are compared whole,
 * so rewording a message there breaks a test, while record errors only need to contain a given
 * part. The last test follows an inline result from its Base64 text to a stored file, using a
 * temporary folder of its own.
 */
#include "ai/base64.h"
#include "ai/cloud_records.h"
#include "ai/generation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using nlohmann::json;

namespace {

// An empty string stands for success, so a refusal needs a non-empty message to be told apart.
// json::parse throws on malformed text, so inputs must be valid JSON that is refused for its
// content.
template <class T>
std::string read_error(const std::string& text) {
  auto r = record::read<T>(json::parse(text));
  return r ? "" : r.error();
}

}  // namespace

TEST(CloudRecords, GenReqReadsAndWritesItsBody) {
  // Unknown members are dropped at both levels ("junk", and "x" inside the reference), the prompt
  // keeps its outer spaces, and the keys come out in alphabetical order.
  auto r = record::read<ai::GenReq>(json::parse(
      R"({"prompt":" p ","ratio":"16:9","model":"m","n":2,"refs":[{"role":"reference","data":"d","x":1}],"junk":1})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to_json().dump(),
            R"({"model":"m","n":2,"prompt":" p ","ratio":"16:9","refs":[{"data":"d","role":"reference"}]})");
  // A null refs or resolution reads like an absent one, so neither is written back.
  auto bare = record::read<ai::GenReq>(
      json::parse(R"({"prompt":"p","ratio":"1:1","model":"m","refs":null,"resolution":null})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->to_json().dump(), R"({"model":"m","prompt":"p","ratio":"1:1"})");
  // An empty refs list is left out of the output, but n = 0 is kept: a present zero stays distinct
  // from a missing count.
  auto all = record::read<ai::GenReq>(
      json::parse(R"({"prompt":"p","ratio":"1:1","model":"m","refs":[],"resolution":"720p","duration":5,"n":0})"));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->to_json().dump(),
            R"({"duration":5,"model":"m","n":0,"prompt":"p","ratio":"1:1","resolution":"720p"})");
}

TEST(CloudRecords, RefusedValuesNameTheMember) {
  struct Case {
    std::string text, needle;
  };
  // A missing member is recognised by its name in the message, a bad value by the expected type:
  // "u32", or "字符串" for a string. 5.0 is refused although whole, because it parses as a float, and
  // 4294967296 is 2^32, one past the range.
  const std::vector<Case> gen = {
      {R"({"prompt":"p","model":"m"})", "ratio"},
      {R"({"prompt":"p","ratio":"r","model":"m","duration":5.0})", "u32"},
      {R"({"prompt":"p","ratio":"r","model":"m","duration":-1})", "u32"},
      {R"({"prompt":"p","ratio":"r","model":"m","n":4294967296})", "u32"},
      {R"({"prompt":"p","ratio":"r","model":"m","refs":[{"role":"reference"}]})", "data"},
      {R"({"prompt":1,"ratio":"r","model":"m"})", "字符串"},
  };
  for (const auto& c : gen) {
    std::string e = read_error<ai::GenReq>(c.text);
    EXPECT_NE(e.find(c.needle), std::string::npos) << c.text << " -> " << e;
  }
  // 2^32 - 1 is the largest value a u32 holds and must still read.
  EXPECT_EQ(read_error<ai::GenReq>(R"({"prompt":"p","ratio":"r","model":"m","duration":4294967295})"), "");
  EXPECT_NE(read_error<ai::Output>(R"({"url":5})").find("字符串"), std::string::npos);
  EXPECT_EQ(read_error<ai::Output>(R"({"url":null,"b64":null,"mime":null,"other":[]})"), "");
}

TEST(CloudRecords, OrderIsTaggedByType) {
  struct Case {
    std::string text, written, error;  // error: a part of the refusal
  };
  // The type member selects the variant wherever it stands in the object. A code on a pack is
  // ignored rather than refused, the lowest 64-bit id survives unchanged, and 2.0 is not accepted
  // as an integer.
  const std::vector<Case> cases = {
      {R"({"type":"pack","id":2})", R"({"id":2,"type":"pack"})", ""},
      {R"({"type":"pack","id":-9223372036854775808,"code":"x"})", R"({"id":-9223372036854775808,"type":"pack"})", ""},
      {R"({"interval":"week","type":"plan","code":"pro"})", R"({"code":"pro","interval":"week","type":"plan"})", ""},
      {R"({"type":"pack"})", "", "id"},
      {R"({"type":"pack","id":2.0})", "", "i64"},
      {R"({"type":"plan","code":"pro"})", "", "interval"},
      {R"({"type":"gift","id":1})", "", "`gift`"},
      {R"({"id":1})", "", "type"},
      {R"({"type":7})", "", "字符串"},
      {R"([1])", "", "enum Order"},
  };
  for (const auto& c : cases) {
    auto r = record::read<ai::Order>(json::parse(c.text));
    // An empty error marks a case that must read, and only then does written count. The ASSERTs
    // end the test before a result in the wrong state is used.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << " -> " << r.error();
      EXPECT_EQ(r->to_json().dump(), c.written);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
}

TEST(CloudRecords, SavedIsIdThenKind) {
  // The braces fill the members in declaration order, so swapping the two fields in Saved would
  // swap the values here.
  EXPECT_EQ((ai::Saved{"gen-1", "image"}).to_json().dump(), R"({"id":"gen-1","kind":"image"})");
}

TEST(Base64, OnlyCanonicalTextDecodes) {
  struct Case {
    std::string text;
    // nullopt means the text must be refused; an empty string means it decodes to zero bytes, as
    // the first case does.
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/8=", "\xfb\xff"},
      {"Zh==", std::nullopt},  // stray bits in the fill
      {"Zm9=", std::nullopt},  // stray bits in the fill
      {"Zg", std::nullopt},    // fill missing
      {"Zg=", std::nullopt},
      {"Zg===", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // fill inside
      {"Zm9v\n", std::nullopt},
      {" Zm9v", std::nullopt},
      {"Zm 9", std::nullopt},
      {"Zm9-", std::nullopt},  // URL alphabet
      {"Zm9_", std::nullopt},
      {"data:image/png;base64,Zm9v", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ai::decode_base64(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(got) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
    }
  }
  // Every byte value survives a round trip through a text the standard encoder would write.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string enc;
  for (std::size_t i = 0; i < all.size(); i += 3) {
    // The casts to unsigned char matter where char is signed: a byte such as 0x80 would otherwise
    // extend its sign bit over the bits of its neighbours. As 256 = 85 * 3 + 1, the last group
    // holds one byte and the text ends in "==".
    std::uint32_t v = static_cast<unsigned char>(all[i]) << 16;
    if (i + 1 < all.size()) v |= static_cast<unsigned char>(all[i + 1]) << 8;
    if (i + 2 < all.size()) v |= static_cast<unsigned char>(all[i + 2]);
    enc += abc[v >> 18 & 63];
    enc += abc[v >> 12 & 63];
    enc += i + 1 < all.size() ? abc[v >> 6 & 63] : '=';
    enc += i + 2 < all.size() ? abc[v & 63] : '=';
  }
  auto back = ai::decode_base64(enc);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), all);
}

TEST(Generation, RequestChecksInOrder) {
  const std::string png = "data:image/png;base64,";
  const std::string jpeg = "data:image/jpeg;base64,";
  auto req = [](std::string prompt, std::vector<ai::Ref> refs) {
    ai::GenReq r;
    r.model = "m";
    r.ratio = "1:1";
    r.prompt = std::move(prompt);
    r.refs = std::move(refs);
    return r;
  };
  const ai::Ref good{"reference", png + "AAAA"};
  struct Case {
    ai::GenReq req;
    std::string error;
  };
  // The checks run as prompt, number of references, then each reference. A prompt of only U+3000
  // and U+00A0 counts as blank, and it wins over five bad references. Role and data prefix are
  // case-sensitive, and an empty payload passes. The size limit counts the payload alone: 5 MiB
  // encodes to 6990508 characters, and the JPEG text of that length passes while the PNG text one
  // longer fails, though both are 6990531 characters with their prefixes.
  const std::vector<Case> cases = {
      {req("\u3000 \u00a0", {}), "请先填写提示词"},
      {req("", std::vector<ai::Ref>(5, ai::Ref{"bad", "gif"})), "请先填写提示词"},
      {req("p", std::vector<ai::Ref>(5, ai::Ref{"bad", "gif"})), "参考图最多 4 张"},
      {req("p", std::vector<ai::Ref>(4, good)), ""},
      {req("p", {ai::Ref{"reference", "data:image/gif;base64,R0lG"}}), "参考图只支持 PNG、JPG、WebP 图片"},
      {req("p", {ai::Ref{"Reference", png + "AAAA"}}), "参考图只支持 PNG、JPG、WebP 图片"},
      {req("p", {ai::Ref{"first_frame", "DATA:image/png;base64,AAAA"}}), "参考图只支持 PNG、JPG、WebP 图片"},
      {req("p", {ai::Ref{"last_frame", "data:image/webp;base64,"}}), ""},
      {req("p", {ai::Ref{"reference", jpeg + std::string(6990508, 'A')}}), ""},
      {req("p", {ai::Ref{"reference", jpeg + std::string(6990509, 'A')}}), "参考图单张不能超过 5MB"},
      // The first failing reference decides: a long one before a wrong one reads as too long.
      {req("p", {good, ai::Ref{"reference", png + std::string(6990509, 'A')}, ai::Ref{"x", "y"}}),
       "参考图单张不能超过 5MB"},
  };
  for (const auto& c : cases) {
    auto r = ai::check_request(c.req);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.req.prompt;
  }
}

TEST(Generation, JobIdTextAsTheWriterWritesIt) {
  struct Case {
    std::string id, text;
    bool valid;
  };
  // Numbers keep their JSON text and strings lose their quotes, so 42 and "42" give the same id;
  // other types give an empty text, which is not valid. A dot or underscore is refused, and the
  // length may reach 80. The largest unsigned 64-bit number must keep all its digits.
  const std::vector<Case> cases = {
      {"42", "42", true},
      {R"("42")", "42", true},
      {"-7", "-7", true},
      {"1.5", "1.5", false},
      {"100.0", "100.0", false},
      {"null", "", false},
      {R"("a_b")", "a_b", false},
      {"true", "", false},
      {R"(["1"])", "", false},
      {R"("")", "", false},
      {"18446744073709551615", "18446744073709551615", true},
      {'"' + std::string(80, 'a') + '"', std::string(80, 'a'), true},
      {'"' + std::string(81, 'a') + '"', std::string(81, 'a'), false},
  };
  for (const auto& c : cases) {
    std::string text = ai::job_id_text(json::parse(c.id));
    EXPECT_EQ(text, c.text) << c.id;
    EXPECT_EQ(ai::valid_job_id(text), c.valid) << c.id;
  }
}

TEST(Generation, MediaIdsNeverRepeat) {
  // Each thread fills its own set, so only new_media_id itself runs concurrently. A repeat within
  // a thread or between threads leaves the merged set below 8 * 2000 = 16000.
  std::vector<std::set<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen)
    threads.emplace_back([&s] {
      for (int i = 0; i < 2000; ++i) s.insert(ai::new_media_id());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), 16000u);
  std::string one = *all.begin();
  EXPECT_TRUE(one.starts_with("gen-"));
  EXPECT_EQ(one.size(), 23u);
}

TEST(Generation, ContentCheckByFirstBytes) {
  auto b = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  struct Case {
    std::string kind, head;
    bool ok;
  };
  // Heads containing NUL bytes are given with an explicit length, since a plain literal would end
  // at the first one. The split after \x18 is needed because a hex escape would swallow the
  // following "f" as another digit.
  const std::vector<Case> cases = {
      {"image", "\x89PNG\r\n\x1a\n", true},
      {"image", "\xFF\xD8\xFF", true},
      {"image", "\xFF\xD8", false},
      {"image", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), true},
      {"image", std::string("RIFF\0\0\0\0WEB", 11), false},
      {"image", "<!doctype html>", false},
      {"image", "", false},
      {"video",
       std::string("\0\0\0\x18"
                   "ftypisom",
                   12),
       true},
      {"video",
       std::string("\0\0\0\x18"
                   "ftyp",
                   8),
       true},
      {"video",
       std::string("\0\0\0\x18"
                   "fty",
                   7),
       false},
      {"video", "\x1A\x45\xDF\xA3", true},
      {"video", "\x89PNG", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::looks_like(c.kind, b(c.head)), c.ok) << c.kind << " " << c.head;
}

TEST(Generation, InlineResultLimits) {
  auto image = *ai::kind_info("image");
  auto video = *ai::kind_info("video");
  EXPECT_EQ(ai::kind_info("audio").error(), "只能保存图片或视频");
  // 30 MiB is 31457280 bytes, and limit / 3 * 4 + 4 gives 41943044 characters, so this text is one
  // too long.
  EXPECT_EQ(ai::inline_bytes(image, std::string(41943045, 'A')).error(), "结果太大，图片不能超过 30MB");
  // At the limit the length passes and the text is then judged as Base64.
  EXPECT_EQ(ai::inline_bytes(image, std::string(41943040, 'A') + "AAB=").error(), "结果内容损坏");
  // With a limit of 500 MiB, 524288000 / 3 rounds down to 174762666; the added 4 makes room for
  // the last, partly filled group.
  EXPECT_EQ(video.limit / 3 * 4 + 4, 699050668u);
  EXPECT_EQ(ai::inline_bytes(image, "Zm9v\n").error(), "结果内容损坏");
}

TEST(Generation, InlineResultsAreCheckedThenStored) {
  auto root = std::filesystem::temp_directory_path() / ("cloud-save-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, which would upset the file
  // count below.
  std::filesystem::remove_all(root);
  auto save = [&](std::string kind, std::optional<std::string> b64) {
    // Names under .invalid never resolve, so a save can succeed only from the inline text. An
    // empty inline text still counts as present: it fails the content check below, not a download.
    return ai::save_generated(root, kind, ai::Output{std::string("https://never.invalid/x"), b64, {}}, std::nullopt);
  };
  auto saved = save("image", "/9j/");  // FF D8 FF: a JPEG start is all the check needs
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(std::filesystem::file_size(root / "media" / saved->id), 3u);
  EXPECT_EQ(save("video", "/9j/").error(), "返回的内容不是视频");
  EXPECT_EQ(save("image", "").error(), "返回的内容不是图片");
  EXPECT_EQ(save("image", "/9j").error(), "结果内容损坏");
  EXPECT_EQ(save("audio", "/9j/").error(), "只能保存图片或视频");
  std::size_t files = 0;
  // Only the first save may leave a file; the four refused ones must add none.
  for (auto& e : std::filesystem::directory_iterator(root / "media")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(root);
}
