// Edit operations: the command language in which every editing request reaches the editor.
//
// The local request parser builds `Op` values directly; the assistant path reads them from the
// model's JSON with `Op::deserialize`; both hand them to the page as the compact JSON that
// `Op::serialize` writes. Each alternative is a plain record; the field order below is the order
// on the wire (array form and writer alike), so it must not be rearranged.
#pragma once

#include "platform/record.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace chat {

using json = nlohmann::json;
using Ref = std::optional<std::uint64_t>;  // a clip position; none means the selected clip

// The kind of an overlay layer.
enum class Kind : std::uint8_t { video, audio, image, text };

std::string_view name(Kind kind);

// One shot of a rebuilt cut: a span of one media item (0-based position in the media list).
struct Shot {
  std::uint64_t source = 0;
  double start = 0;
  double end = 0;
  std::optional<std::string> caption;
  bool operator==(const Shot&) const = default;
};

// ---- the 36 alternatives, in declaration order --------------------------------------------------

struct Undo {
  bool operator==(const Undo&) const = default;
};
struct Redo {
  bool operator==(const Redo&) const = default;
};
struct Retime {
  std::string prompt;
  bool operator==(const Retime&) const = default;
};
struct Ratio {
  bool vertical = false;
  bool operator==(const Ratio&) const = default;
};
struct Sound {
  bool mute = false;
  bool operator==(const Sound&) const = default;
};
struct ClipSound {
  Ref index;
  bool mute = false;
  bool operator==(const ClipSound&) const = default;
};
struct MusicOff {
  bool operator==(const MusicOff&) const = default;
};
struct MusicPick {
  bool operator==(const MusicPick&) const = default;
};
struct VolumeBy {
  std::int32_t delta = 0;
  bool operator==(const VolumeBy&) const = default;
};
struct VolumeTo {
  std::uint32_t value = 0;
  bool operator==(const VolumeTo&) const = default;
};
struct Caption {
  Ref index;
  std::string text;
  bool operator==(const Caption&) const = default;
};
struct Move {
  Ref from;
  std::uint64_t to = 0;
  bool operator==(const Move&) const = default;
};
struct Remove {
  Ref index;
  bool operator==(const Remove&) const = default;
};
struct LayerAdd {
  Kind kind = Kind::video;
  std::optional<double> at;
  bool operator==(const LayerAdd&) const = default;
};
struct LayerBox {
  Kind kind = Kind::video;
  std::uint8_t box = 0;
  bool operator==(const LayerBox&) const = default;
};
struct LayerAt {
  Kind kind = Kind::video;
  double at = 0;
  bool operator==(const LayerAt&) const = default;
};
struct LayerShift {
  Kind kind = Kind::video;
  double delta = 0;
  bool operator==(const LayerShift&) const = default;
};
struct LayerVolumeBy {
  Kind kind = Kind::video;
  std::int32_t delta = 0;
  bool operator==(const LayerVolumeBy&) const = default;
};
struct LayerVolumeTo {
  Kind kind = Kind::video;
  std::uint32_t value = 0;
  bool operator==(const LayerVolumeTo&) const = default;
};
struct LayerHide {
  Kind kind = Kind::video;
  bool hidden = false;
  bool operator==(const LayerHide&) const = default;
};
struct LayerText {
  std::optional<double> at;
  std::string text;
  bool operator==(const LayerText&) const = default;
};
struct LayerMute {
  Kind kind = Kind::video;
  bool mute = false;
  bool operator==(const LayerMute&) const = default;
};
struct LayerRemove {
  Kind kind = Kind::video;
  bool operator==(const LayerRemove&) const = default;
};
struct LayerGroup {
  bool on = false;
  bool operator==(const LayerGroup&) const = default;
};
struct LayerDetach {
  Ref index;
  bool layer = false;
  bool operator==(const LayerDetach&) const = default;
};
struct Trim {
  Ref index;
  double head = 0;
  double tail = 0;
  bool operator==(const Trim&) const = default;
};
struct Length {
  Ref index;
  double seconds = 0;
  bool operator==(const Length&) const = default;
};
struct Split {
  Ref index;
  double at = 0;
  bool operator==(const Split&) const = default;
};
struct Cut {
  std::vector<Shot> shots;
  bool operator==(const Cut&) const = default;
};
struct Generate {
  Kind kind = Kind::video;
  std::string prompt;
  std::optional<std::string> ratio;
  std::optional<std::uint32_t> duration;
  bool operator==(const Generate&) const = default;
};
struct AutoCaption {
  bool operator==(const AutoCaption&) const = default;
};
struct RemoveSilence {
  Ref index;
  bool operator==(const RemoveSilence&) const = default;
};
struct Transition {
  Ref index;
  std::string style;
  double seconds = 0;
  bool operator==(const Transition&) const = default;
};
struct Effect {
  Ref index;
  std::optional<double> speed;
  std::optional<std::string> look;
  bool reverse = false;
  bool denoise = false;
  bool mirror = false;
  bool stabilize = false;
  bool operator==(const Effect&) const = default;
};
struct Freeze {
  Ref index;
  double seconds = 0;
  std::optional<double> at;
  bool operator==(const Freeze&) const = default;
};
struct Export {
  bool operator==(const Export&) const = default;
};

using Variant =
    std::variant<Undo, Redo, Retime, Ratio, Sound, ClipSound, MusicOff, MusicPick, VolumeBy, VolumeTo, Caption, Move,
                 Remove, LayerAdd, LayerBox, LayerAt, LayerShift, LayerVolumeBy, LayerVolumeTo, LayerHide, LayerText,
                 LayerMute, LayerRemove, LayerGroup, LayerDetach, Trim, Length, Split, Cut, Generate, AutoCaption,
                 RemoveSilence, Transition, Effect, Freeze, Export>;

// The wire tags, indexed like `Variant`.
inline constexpr std::array<std::string_view, 36> tags = {
    "undo",          "redo",          "retime",     "ratio",     "sound",       "clipSound",
    "musicOff",      "musicPick",     "volumeBy",   "volumeTo",  "caption",     "move",
    "remove",        "layerAdd",      "layerBox",   "layerAt",   "layerShift",  "layerVolumeBy",
    "layerVolumeTo", "layerHide",     "layerText",  "layerMute", "layerRemove", "layerGroup",
    "layerDetach",   "trim",          "length",     "split",     "cut",         "generate",
    "autoCaption",   "removeSilence", "transition", "effect",    "freeze",      "export"};
static_assert(std::variant_size_v<Variant> == tags.size());

// One edit operation.
struct Op {
  Variant value;

  Op() = default;
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Op>>>
  Op(T&& alternative) : value(std::forward<T>(alternative)) {}

  std::string_view tag() const { return tags[value.index()]; }

  // Reads one operation from a JSON tree, in object form ({"op": tag, fields...}, "op" anywhere)
  // or array form ([tag, fields in order...]). The first error ends the reading.
  static std::expected<Op, std::string> deserialize(const json& value);

  // Appends the compact JSON object form. Never fails.
  void serialize(std::string& out) const;

  bool operator==(const Op&) const = default;
};

// "[" + the operations separated by "," + "]".
std::string write(const std::vector<Op>& ops);

// A text as a JSON string: only the quote, the backslash and control characters are escaped.
void write_string(std::string& out, std::string_view text);

}  // namespace chat

// ---- record descriptions (field names and presence, in wire order) ----------------------------
//
// Presence on the wire: `req` required; `opt` optional, written as null when none; `def` on a
// plain member defaulted and always written; `def` on a std::optional member optional and left
// out when none.

template <>
struct record::Read<chat::Kind> {
  static Result<chat::Kind> from(const json& v);
};

#define ORVANE_CHAT_RECORD(T, ...)                           \
  template <>                                                \
  struct record::Fields<chat::T> {                           \
    static constexpr std::string_view name = #T;             \
    static constexpr auto members = std::tuple{__VA_ARGS__}; \
  };

ORVANE_CHAT_RECORD(Shot, record::req("source", &chat::Shot::source), record::req("start", &chat::Shot::start),
                   record::req("end", &chat::Shot::end), record::def("caption", &chat::Shot::caption))
ORVANE_CHAT_RECORD(Retime, record::req("prompt", &chat::Retime::prompt))
ORVANE_CHAT_RECORD(Ratio, record::req("vertical", &chat::Ratio::vertical))
ORVANE_CHAT_RECORD(Sound, record::req("mute", &chat::Sound::mute))
ORVANE_CHAT_RECORD(ClipSound, record::opt("index", &chat::ClipSound::index),
                   record::req("mute", &chat::ClipSound::mute))
ORVANE_CHAT_RECORD(VolumeBy, record::req("delta", &chat::VolumeBy::delta))
ORVANE_CHAT_RECORD(VolumeTo, record::req("value", &chat::VolumeTo::value))
ORVANE_CHAT_RECORD(Caption, record::opt("index", &chat::Caption::index), record::req("text", &chat::Caption::text))
ORVANE_CHAT_RECORD(Move, record::opt("from", &chat::Move::from), record::req("to", &chat::Move::to))
ORVANE_CHAT_RECORD(Remove, record::opt("index", &chat::Remove::index))
ORVANE_CHAT_RECORD(LayerAdd, record::req("kind", &chat::LayerAdd::kind), record::opt("at", &chat::LayerAdd::at))
ORVANE_CHAT_RECORD(LayerBox, record::req("kind", &chat::LayerBox::kind), record::req("box", &chat::LayerBox::box))
ORVANE_CHAT_RECORD(LayerAt, record::req("kind", &chat::LayerAt::kind), record::req("at", &chat::LayerAt::at))
ORVANE_CHAT_RECORD(LayerShift, record::req("kind", &chat::LayerShift::kind),
                   record::req("delta", &chat::LayerShift::delta))
ORVANE_CHAT_RECORD(LayerVolumeBy, record::req("kind", &chat::LayerVolumeBy::kind),
                   record::req("delta", &chat::LayerVolumeBy::delta))
ORVANE_CHAT_RECORD(LayerVolumeTo, record::req("kind", &chat::LayerVolumeTo::kind),
                   record::req("value", &chat::LayerVolumeTo::value))
ORVANE_CHAT_RECORD(LayerHide, record::req("kind", &chat::LayerHide::kind),
                   record::req("hidden", &chat::LayerHide::hidden))
ORVANE_CHAT_RECORD(LayerText, record::opt("at", &chat::LayerText::at), record::req("text", &chat::LayerText::text))
ORVANE_CHAT_RECORD(LayerMute, record::req("kind", &chat::LayerMute::kind), record::req("mute", &chat::LayerMute::mute))
ORVANE_CHAT_RECORD(LayerRemove, record::req("kind", &chat::LayerRemove::kind))
ORVANE_CHAT_RECORD(LayerGroup, record::req("on", &chat::LayerGroup::on))
ORVANE_CHAT_RECORD(LayerDetach, record::opt("index", &chat::LayerDetach::index),
                   record::req("layer", &chat::LayerDetach::layer))
ORVANE_CHAT_RECORD(Trim, record::opt("index", &chat::Trim::index), record::def("head", &chat::Trim::head),
                   record::def("tail", &chat::Trim::tail))
ORVANE_CHAT_RECORD(Length, record::opt("index", &chat::Length::index), record::req("seconds", &chat::Length::seconds))
ORVANE_CHAT_RECORD(Split, record::opt("index", &chat::Split::index), record::req("at", &chat::Split::at))
ORVANE_CHAT_RECORD(Cut, record::req("shots", &chat::Cut::shots))
ORVANE_CHAT_RECORD(Generate, record::req("kind", &chat::Generate::kind), record::req("prompt", &chat::Generate::prompt),
                   record::def("ratio", &chat::Generate::ratio), record::def("duration", &chat::Generate::duration))
ORVANE_CHAT_RECORD(RemoveSilence, record::opt("index", &chat::RemoveSilence::index))
ORVANE_CHAT_RECORD(Transition, record::opt("index", &chat::Transition::index),
                   record::req("style", &chat::Transition::style), record::req("seconds", &chat::Transition::seconds))
ORVANE_CHAT_RECORD(Effect, record::opt("index", &chat::Effect::index), record::def("speed", &chat::Effect::speed),
                   record::def("look", &chat::Effect::look), record::def("reverse", &chat::Effect::reverse),
                   record::def("denoise", &chat::Effect::denoise), record::def("mirror", &chat::Effect::mirror),
                   record::def("stabilize", &chat::Effect::stabilize))
ORVANE_CHAT_RECORD(Freeze, record::opt("index", &chat::Freeze::index), record::req("seconds", &chat::Freeze::seconds),
                   record::def("at", &chat::Freeze::at))

#undef ORVANE_CHAT_RECORD
