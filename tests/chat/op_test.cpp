// Edit-operation records: the written form, the round trip through both wire forms, and the
// reader's refusals.
#include "chat/op.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace chat;
using nlohmann::json;

namespace {

// Malformed JSON makes json::parse throw, so a table row must be valid JSON; only the refusals of
// deserialize come back as an error value.
std::expected<Op, std::string> read(std::string_view text) { return Op::deserialize(json::parse(text)); }

std::string written(const Op& op) {
  std::string out;
  op.serialize(out);
  return out;
}

// The views point at string literals, which live as long as the program.
struct Sample {
  Op op;
  std::string_view object;  // exactly what the writer writes
  std::string_view array;   // the array form, which must read as the same operation
};

// Shared by the coverage and round-trip tests, so a new operation needs a row here. The rows also
// fix how unset values are written: an unset index becomes null, while the optional fields of
// Generate, Effect, Freeze and a shot's caption are left out. The array column deliberately varies
// what the reader must take: a kind as "audio", {"audio":null} or {"video":{}}, whole numbers for
// floats, omitted trailing fields, and shots given as arrays or objects in one list.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> rows = {
      {Undo{}, R"({"op":"undo"})", R"(["undo"])"},
      {Redo{}, R"({"op":"redo"})", R"(["redo"])"},
      {Retime{"竖屏 15 秒"}, R"({"op":"retime","prompt":"竖屏 15 秒"})", R"(["retime","竖屏 15 秒"])"},
      {Ratio{true}, R"({"op":"ratio","vertical":true})", R"(["ratio",true])"},
      {Sound{false}, R"({"op":"sound","mute":false})", R"(["sound",false])"},
      {ClipSound{2, true}, R"({"op":"clipSound","index":2,"mute":true})", R"(["clipSound",2,true])"},
      {MusicOff{}, R"({"op":"musicOff"})", R"(["musicOff"])"},
      {MusicPick{}, R"({"op":"musicPick"})", R"(["musicPick"])"},
      {VolumeBy{-15}, R"({"op":"volumeBy","delta":-15})", R"(["volumeBy",-15])"},
      {VolumeTo{40}, R"({"op":"volumeTo","value":40})", R"(["volumeTo",40])"},
      {Caption{std::nullopt, "引号\"反斜杠\\换行\n\x01制表\t"},
       R"({"op":"caption","index":null,"text":"引号\"反斜杠\\换行\n\u0001制表\t"})",
       R"(["caption",null,"引号\"反斜杠\\换行\n\u0001制表\t"])"},
      {Move{std::nullopt, 1}, R"({"op":"move","from":null,"to":1})", R"(["move",null,1])"},
      {Remove{3}, R"({"op":"remove","index":3})", R"(["remove",3])"},
      {LayerAdd{Kind::image, std::nullopt}, R"({"op":"layerAdd","kind":"image","at":null})",
       R"(["layerAdd","image",null])"},
      {LayerBox{Kind::text, 4}, R"({"op":"layerBox","kind":"text","box":4})", R"(["layerBox","text",4])"},
      {LayerAt{Kind::video, 2.5}, R"({"op":"layerAt","kind":"video","at":2.5})", R"(["layerAt","video",2.5])"},
      {LayerShift{Kind::audio, -1.25}, R"({"op":"layerShift","kind":"audio","delta":-1.25})",
       R"(["layerShift",{"audio":null},-1.25])"},
      {LayerVolumeBy{Kind::audio, 15}, R"({"op":"layerVolumeBy","kind":"audio","delta":15})",
       R"(["layerVolumeBy","audio",15])"},
      {LayerVolumeTo{Kind::video, 100}, R"({"op":"layerVolumeTo","kind":"video","value":100})",
       R"(["layerVolumeTo",{"video":{}},100])"},
      {LayerHide{Kind::image, true}, R"({"op":"layerHide","kind":"image","hidden":true})",
       R"(["layerHide","image",true])"},
      {LayerText{1.5, "今日特价"}, R"({"op":"layerText","at":1.5,"text":"今日特价"})",
       R"(["layerText",1.5,"今日特价"])"},
      {LayerMute{Kind::video, false}, R"({"op":"layerMute","kind":"video","mute":false})",
       R"(["layerMute","video",false])"},
      {LayerRemove{Kind::text}, R"({"op":"layerRemove","kind":"text"})", R"(["layerRemove","text"])"},
      {LayerGroup{true}, R"({"op":"layerGroup","on":true})", R"(["layerGroup",true])"},
      {LayerDetach{std::nullopt, true}, R"({"op":"layerDetach","index":null,"layer":true})",
       R"(["layerDetach",null,true])"},
      {Trim{std::nullopt, 1.5, 0}, R"({"op":"trim","index":null,"head":1.5,"tail":0.0})", R"(["trim",null,1.5])"},
      {Length{1, 3}, R"({"op":"length","index":1,"seconds":3.0})", R"(["length",1,3])"},
      {Split{0, 0.1}, R"({"op":"split","index":0,"at":0.1})", R"(["split",0,0.1])"},
      {Cut{{Shot{0, 0, 5, std::nullopt}, Shot{2, 1.5, 4, "片尾"}}},
       R"({"op":"cut","shots":[{"source":0,"start":0.0,"end":5.0},{"source":2,"start":1.5,"end":4.0,"caption":"片尾"}]})",
       R"(["cut",[[0,0,5],{"end":4,"source":2,"start":1.5,"caption":"片尾"}]])"},
      {Generate{Kind::video, "海边日落", std::nullopt, std::nullopt},
       R"({"op":"generate","kind":"video","prompt":"海边日落"})", R"(["generate","video","海边日落"])"},
      {Generate{Kind::image, "海报", "9:16", 5},
       R"({"op":"generate","kind":"image","prompt":"海报","ratio":"9:16","duration":5})",
       R"(["generate","image","海报","9:16",5])"},
      {AutoCaption{}, R"({"op":"autoCaption"})", R"(["autoCaption"])"},
      {RemoveSilence{std::nullopt}, R"({"op":"removeSilence","index":null})", R"(["removeSilence",null])"},
      {Transition{1, "fade", 0.5}, R"({"op":"transition","index":1,"style":"fade","seconds":0.5})",
       R"(["transition",1,"fade",0.5])"},
      {Effect{0, 2.0, std::nullopt, false, false, false, false},
       R"({"op":"effect","index":0,"speed":2.0,"reverse":false,"denoise":false,"mirror":false,"stabilize":false})",
       R"(["effect",0,2])"},
      {Effect{std::nullopt, std::nullopt, "暖色", true, false, true, false},
       R"({"op":"effect","index":null,"look":"暖色","reverse":true,"denoise":false,"mirror":true,"stabilize":false})",
       R"(["effect",null,null,"暖色",true,false,true,false])"},
      {Freeze{2, 2, std::nullopt}, R"({"op":"freeze","index":2,"seconds":2.0})", R"(["freeze",2,2])"},
      {Freeze{std::nullopt, 1, 0.5}, R"({"op":"freeze","index":null,"seconds":1.0,"at":0.5})",
       R"(["freeze",null,1,0.5])"},
      {Export{}, R"({"op":"export"})", R"(["export"])"},
  };
  return rows;
}

// Marks the variant index of each sample, then looks for gaps over the length of tags. The name
// printed for a gap is right only if tags follows the order of the variant's alternatives.
TEST(OpRecords, EveryOperationHasASample) {
  std::vector<bool> seen(tags.size());
  for (const auto& s : samples()) seen[s.op.value.index()] = true;
  for (std::size_t i = 0; i < tags.size(); ++i) EXPECT_TRUE(seen[i]) << tags[i];
}

// The object form is checked as exact text and then read back from the writer's own output. The
// array form is checked only by its meaning: ["length",1,3] must equal the operation that is
// written with 3.0.
TEST(OpRecords, WriterFormAndRoundTrip) {
  for (const auto& s : samples()) {
    SCOPED_TRACE(std::string(s.object));
    EXPECT_EQ(written(s.op), s.object);
    auto from_object = read(written(s.op));
    // Stops the test before the dereference below, which is undefined when the result holds an
    // error.
    ASSERT_TRUE(from_object) << from_object.error();
    EXPECT_EQ(*from_object, s.op);
    auto from_array = read(s.array);
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(*from_array, s.op);
  }
}

TEST(OpRecords, ListForm) {
  EXPECT_EQ(write({}), "[]");
  EXPECT_EQ(write({Undo{}, Remove{std::nullopt}}), R"([{"op":"undo"},{"op":"remove","index":null}])");
}

// The writer picks digits that read back as the same double, so 0.1 + 0.2 keeps its full
// 0.30000000000000004, and negative zero keeps its sign.
TEST(OpRecords, FloatForms) {
  EXPECT_EQ(written(LayerAt{Kind::video, 1e21}), R"({"op":"layerAt","kind":"video","at":1e21})");
  EXPECT_EQ(written(LayerAt{Kind::video, 0.1 + 0.2}), R"({"op":"layerAt","kind":"video","at":0.30000000000000004})");
  EXPECT_EQ(written(LayerAt{Kind::video, -0.0}), R"({"op":"layerAt","kind":"video","at":-0.0})");
  // JSON has no NaN or infinity, so both are written as null. Such a value does not survive a
  // round trip in a plain float field: the reader refuses a null "head" in the table of refusals.
  EXPECT_EQ(written(LayerAt{Kind::video, std::nan("")}), R"({"op":"layerAt","kind":"video","at":null})");
  EXPECT_EQ(written(Trim{0, std::numeric_limits<double>::infinity(), 0}),
            R"({"op":"trim","index":0,"head":null,"tail":0.0})");
  // The last two values are the smallest positive and the largest finite double, where lost digits
  // or a wrong exponent would show first.
  for (double v : {1e21, 1e-7, 123456.789, 5e-324, 1.7976931348623157e308}) {
    auto back = read(written(Split{0, v}));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, Op(Split{0, v}));
  }
}

// Readings the rules accept, with what they read as.
TEST(OpReader, Accepts) {
  // Unknown fields are ignored, and names are case-sensitive: "Index":3 leaves the index unset.
  // The tag may stand anywhere in an object. A missing index reads like null in an object, but an
  // array must spell it out: ["remove",null] is accepted and ["remove"] refused. Arrays may drop
  // trailing fields that have a default, as trim does with its tail. Whole numbers are taken for
  // floats. The lowest i32 is spelled -2147483647 - 1 because 2147483648 does not fit an int
  // before it is negated.
  struct Case {
    std::string_view text;
    Op want;
  } cases[] = {
      {R"({"op":"trim"})", Trim{std::nullopt, 0, 0}},
      {R"({"op":"effect"})", Effect{}},
      {R"({"op":"remove"})", Remove{std::nullopt}},
      {R"(["remove",null])", Remove{std::nullopt}},
      {R"({"op":"remove","index":null})", Remove{std::nullopt}},
      {R"({"op":"remove","Index":3})", Remove{std::nullopt}},
      {R"({"op":"remove","index":18446744073709551615})", Remove{18446744073709551615ull}},
      {R"(["trim",null,1.5])", Trim{std::nullopt, 1.5, 0}},
      {R"({"op":"trim","head":2})", Trim{std::nullopt, 2, 0}},
      {R"({"op":"volumeTo","value":40})", VolumeTo{40}},
      {R"({"op":"volumeBy","delta":-15})", VolumeBy{-15}},
      {R"({"op":"volumeBy","delta":-2147483648})", VolumeBy{-2147483647 - 1}},
      {R"({"op":"effect","index":1,"speed":null,"look":null})", Effect{1, std::nullopt, std::nullopt}},
      {R"({"op":"undo","index":3})", Undo{}},
      {R"(["undo"])", Undo{}},
      {R"({"op":"layerRemove","kind":{"video":null}})", LayerRemove{Kind::video}},
      {R"({"op":"layerRemove","kind":{"text":{}}})", LayerRemove{Kind::text}},
      {R"({"op":"cut","shots":[]})", Cut{}},
      {R"({"op":"cut","shots":[[0,1.5,4]]})", Cut{{Shot{0, 1.5, 4, std::nullopt}}}},
      {R"({"op":"cut","shots":[{"source":1,"start":0,"end":2,"caption":null,"extra":[1]}]})",
       Cut{{Shot{1, 0, 2, std::nullopt}}}},
      {R"({"op":"length","index":1,"seconds":3})", Length{1, 3}},
      {R"({"index":1,"op":"length","seconds":3})", Length{1, 3}},
      {R"({"index":1,"seconds":3,"op":"length"})", Length{1, 3}},
      {R"({"op":"generate","kind":"video","prompt":"p","ratio":null})",
       Generate{Kind::video, "p", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto got = read(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The full list that the unknown-operation message prints, in its order. Adding, renaming or
// moving an operation changes that message, so this text must change with it.
constexpr std::string_view all_tags =
    "`undo`、`redo`、`retime`、`ratio`、`sound`、`clipSound`、`musicOff`、`musicPick`、`volumeBy`、`volumeTo`、"
    "`caption`、`move`、`remove`、`layerAdd`、`layerBox`、`layerAt`、`layerShift`、`layerVolumeBy`、`layerVolumeTo`、"
    "`layerHide`、`layerText`、`layerMute`、`layerRemove`、`layerGroup`、`layerDetach`、`trim`、`length`、`split`、"
    "`cut`、`generate`、`autoCaption`、`removeSilence`、`transition`、`effect`、`freeze`、`export`";

// Each refused reading and its exact error text.
TEST(OpReader, Refuses) {
  // The expected text is a std::string because two rows build it by joining all_tags; a view of
  // that temporary would dangle. Integers fail in two ways: a wrong type, such as 40.0 even though
  // it is whole, or a right type out of range, such as -1 for u32 or 256 for u8.
  // 18446744073709551616 is one above the u64 limit; the JSON parser turns it into a float, hence
  // the type message. Null is refused where a field merely has a default, such as "head" or
  // "reverse", though leaving the field out is fine.
  struct Case {
    std::string_view text;
    std::string want;
  } cases[] = {
      // form and tag
      {"null", "类型不符：收到null，应为对象或数组（编辑操作 Op）"},
      {"5", "类型不符：收到整数 `5`，应为对象或数组（编辑操作 Op）"},
      {R"("undo")", "类型不符：收到字符串 \"undo\"，应为对象或数组（编辑操作 Op）"},
      {"{}", "缺少字段 `op`"},
      {R"({"index":1})", "缺少字段 `op`"},
      {"[]", "缺少字段 `op`"},
      {R"({"op":1})", "类型不符：收到整数 `1`，应为操作名"},
      {R"([null])", "类型不符：收到null，应为操作名"},
      {R"({"op":"Trim"})", "未知的取值 `Trim`，应为以下之一：" + std::string(all_tags)},
      {R"(["zoom",1])", "未知的取值 `zoom`，应为以下之一：" + std::string(all_tags)},
      // integers
      {R"({"op":"volumeTo","value":40.0})", "类型不符：收到浮点数 `40.0`，应为u32"},
      {R"({"op":"volumeTo","value":1e1})", "类型不符：收到浮点数 `10.0`，应为u32"},
      {R"({"op":"volumeTo","value":-1})", "数值无效：收到整数 `-1`，应为u32"},
      {R"({"op":"volumeTo","value":4294967296})", "数值无效：收到整数 `4294967296`，应为u32"},
      {R"({"op":"volumeTo","value":"40"})", "类型不符：收到字符串 \"40\"，应为u32"},
      {R"({"op":"layerBox","kind":"video","box":256})", "数值无效：收到整数 `256`，应为u8"},
      {R"({"op":"volumeBy","delta":2147483648})", "数值无效：收到整数 `2147483648`，应为i32"},
      {R"({"op":"remove","index":-1})", "数值无效：收到整数 `-1`，应为u64"},
      {R"({"op":"remove","index":18446744073709551616})", "类型不符：收到浮点数 `18446744073709551616.0`，应为u64"},
      {R"(["move",null,2.0])", "类型不符：收到浮点数 `2.0`，应为u64"},
      // other field types
      {R"({"op":"length","index":0,"seconds":"3"})", "类型不符：收到字符串 \"3\"，应为f64"},
      {R"({"op":"effect","reverse":null})", "类型不符：收到null，应为布尔值"},
      {R"({"op":"trim","head":null})", "类型不符：收到null，应为f64"},
      {R"({"op":"ratio","vertical":0})", "类型不符：收到整数 `0`，应为布尔值"},
      {R"({"op":"ratio","vertical":"true"})", "类型不符：收到字符串 \"true\"，应为布尔值"},
      {R"({"op":"caption","text":5})", "类型不符：收到整数 `5`，应为字符串"},
      // required fields
      {R"({"op":"length","index":0})", "缺少字段 `seconds`"},
      {R"({"op":"layerText","at":1})", "缺少字段 `text`"},
      {R"({"op":"ratio"})", "缺少字段 `vertical`"},
      // kinds
      {R"({"op":"layerRemove","kind":"Video"})", "未知的取值 `Video`，应为以下之一：`video`、`audio`、`image`、`text`"},
      {R"({"op":"layerRemove","kind":{"Video":null}})",
       "未知的取值 `Video`，应为以下之一：`video`、`audio`、`image`、`text`"},
      {R"({"op":"layerRemove","kind":{"video":null,"audio":null}})", "数值无效：收到对象，应为只含一个键的对象"},
      {R"({"op":"layerRemove","kind":{}})", "数值无效：收到对象，应为只含一个键的对象"},
      {R"({"op":"layerRemove","kind":{"video":1}})", "类型不符：收到整数 `1`，应为不带内容的名称"},
      {R"({"op":"layerRemove","kind":{"video":{"a":1}}})", "类型不符：收到对象，应为不带内容的名称"},
      {R"({"op":"layerRemove","kind":3})", "类型不符：收到整数 `3`，应为字符串或对象（Kind）"},
      {R"({"op":"layerRemove","kind":null})", "类型不符：收到null，应为字符串或对象（Kind）"},
      // array forms: too short, too long
      {R"(["remove"])", "长度不符：收到 0 个元素，应为struct Remove（1 个元素）"},
      {R"(["trim",null,1.5,0,0])", "长度不符：收到 4 个元素，应为struct Trim（3 个元素）"},
      {R"(["trim"])", "长度不符：收到 0 个元素，应为struct Trim（3 个元素）"},
      {R"(["undo",1])", "长度不符：收到 1 个元素，应为struct Undo（0 个元素）"},
      {R"(["autoCaption",null])", "长度不符：收到 1 个元素，应为struct AutoCaption（0 个元素）"},
      {R"(["freeze",null])", "长度不符：收到 1 个元素，应为struct Freeze（3 个元素）"},
      {R"(["generate","video"])", "长度不符：收到 1 个元素，应为struct Generate（4 个元素）"},
      {R"(["effect",null,null,null,false,false,false,false,false])",
       "长度不符：收到 8 个元素，应为struct Effect（7 个元素）"},
      // shots
      {R"({"op":"cut"})", "缺少字段 `shots`"},
      {R"({"op":"cut","shots":{}})", "类型不符：收到对象，应为数组"},
      {R"({"op":"cut","shots":[[0,1]]})", "长度不符：收到 2 个元素，应为struct Shot（4 个元素）"},
      {R"({"op":"cut","shots":[[0,1,2,"a",5]]})", "长度不符：收到 5 个元素，应为struct Shot（4 个元素）"},
      {R"({"op":"cut","shots":[{"source":0,"start":1}]})", "缺少字段 `end`"},
      {R"({"op":"cut","shots":[[0,1,2],5]})", "类型不符：收到整数 `5`，应为struct Shot"},
      {R"({"op":"cut","shots":[[0.5,1,2]]})", "类型不符：收到浮点数 `0.5`，应为u64"},
  };
  // Array lengths in the messages leave out the tag: ["remove"] reports 0 elements received. The
  // expected count includes optional fields, so ["freeze",null] is told 3 although two would do.
  for (const auto& c : cases) {
    auto got = read(c.text);
    // The streamed text is evaluated only when the assertion fails, which is exactly when got
    // holds an operation, so the dereference is valid there.
    ASSERT_FALSE(got) << c.text << " read as " << written(*got);
    // The whole message is compared, so its punctuation and the backquotes around values are part
    // of the contract.
    EXPECT_EQ(got.error(), c.want) << c.text;
  }
}

}  // namespace
