// Reading and writing edit operations.
#include "chat/op.h"

#include "platform/numbers.h"

#include <charconv>

namespace chat {

namespace {

// Indexed by the numeric value of `Kind`, so the order must match the enum. `name` and the `Kind`
// reader at the end both rely on it; a swapped pair would change the wire names in both directions
// without a compile error.
constexpr std::array<std::string_view, 4> kind_names = {"video", "audio", "image", "text"};

// True for alternatives without data members, such as `Undo`. They have no `record::Fields`
// description, so the reader and the writer both test this before touching one.
template <class T>
constexpr bool is_marker = std::is_empty_v<T>;

// ---- writing --------------------------------------------------------------------------------

template <class I>
void write_int(std::string& out, I v) {
  // A 64-bit integer takes at most 20 characters, sign included, so the conversion cannot run out
  // of room and `ec` is left unread.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void write_value(std::string& out, std::uint64_t v) { write_int(out, v); }
void write_value(std::string& out, std::uint32_t v) { write_int(out, v); }
void write_value(std::string& out, std::int32_t v) { write_int(out, v); }
void write_value(std::string& out, std::uint8_t v) { write_int(out, static_cast<unsigned>(v)); }
void write_value(std::string& out, double v) { out += num::json_float(v); }
void write_value(std::string& out, bool v) { out += v ? "true" : "false"; }
void write_value(std::string& out, const std::string& v) { write_string(out, v); }
void write_value(std::string& out, Kind v) { write_string(out, name(v)); }
void write_value(std::string& out, const std::vector<Shot>& shots);

// The members of a record after its opening text, each as `,"key":value`.
template <class T>
void write_members(std::string& out, const T& rec, bool comma_first) {
  // Turns true with the first member written, not the first visited, so an omitted member leaves
  // no stray comma. `Op::serialize` starts it at true because the "op" entry is already out.
  bool comma = comma_first;
  // The fold over the comma operator runs left to right, which makes the order in `record::Fields`
  // the order of the output.
  std::apply(
      [&](const auto&... m) {
        (
            [&] {
              const auto& field = rec.*(m.ptr);
              using F = std::decay_t<decltype(field)>;
              std::string_view key = m.key;
              auto open = [&] {
                if (comma) out += ',';
                comma = true;
                write_string(out, key);
                out += ':';
              };
              // Picks out the std::optional members: strings and vectors also have a `value_type`,
              // but no `has_value`.
              if constexpr (requires {
                              field.has_value();
                              typename F::value_type;
                            }) {
                if (!field) {
                  // Optional members written as null keep their key; the others are left out.
                  if (m.presence == record::Presence::optional) {
                    open();
                    out += "null";
                  }
                  return;
                }
                open();
                write_value(out, *field);
              } else {
                open();
                write_value(out, field);
              }
            }(),
            ...);
      },
      record::Fields<T>::members);
}

// Mutually recursive with `write_members`, which gets here through the `shots` of a `Cut` and is
// called back for each shot. An empty list gives [].
void write_value(std::string& out, const std::vector<Shot>& shots) {
  out += '[';
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (i) out += ',';
    out += '{';
    write_members(out, shots[i], false);
    out += '}';
  }
  out += ']';
}

// ---- reading --------------------------------------------------------------------------------

using Reader = std::expected<Op, std::string> (*)(const json& rest, bool array_form, std::string_view tag);

// One instance per alternative, all with the signature of `Reader`, so they fit in one table.
// `rest` is the whole object in object form, but only the elements after the tag in array form.
template <class T>
std::expected<Op, std::string> read_alternative(const json& rest, bool array_form, std::string_view tag) {
  if constexpr (is_marker<T>) {
    // A marker has no fields: an object's other keys are ignored, an array must end at the tag.
    if (array_form && !rest.empty()) {
      std::string name(tag);
      // Relies on tags starting with a lowercase ASCII letter: "musicOff" is reported as
      // "MusicOff".
      name[0] = static_cast<char>(name[0] - 'a' + 'A');
      return std::unexpected(record::bad_length(rest.size(), "struct " + name + "（0 个元素）"));
    }
    return Op{T{}};
  } else {
    (void)tag;
    auto r = record::read<T>(rest);
    if (!r) return std::unexpected(r.error());
    return Op{std::move(*r)};
  }
}

template <std::size_t... I>
constexpr std::array<Reader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {&read_alternative<std::variant_alternative_t<I, Variant>>...};
}

// Indexed like `Variant` and `tags`, so the position of a tag directly selects the reader that
// builds the matching alternative.
constexpr auto readers = make_readers(std::make_index_sequence<std::variant_size_v<Variant>>{});

// Exact, case-sensitive search. The index returned is valid for `tags`, `readers` and `Variant`
// alike.
std::expected<std::size_t, std::string> find_tag(const json& tag) {
  if (!tag.is_string()) return std::unexpected(record::wrong_type(tag, "操作名"));
  const auto& s = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < tags.size(); ++i)
    if (tags[i] == s) return i;
  return std::unexpected(record::unknown_variant(s, tags));
}

}  // namespace

std::string_view name(Kind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the `< 0x20` test and
    // index `hex` out of range. As unsigned they reach the last branch and are copied unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::expected<Op, std::string> Op::deserialize(const json& value) {
  if (value.is_object()) {
    auto it = value.find("op");
    if (it == value.end()) return std::unexpected(record::missing("op"));
    auto tag = find_tag(*it);
    if (!tag) return std::unexpected(tag.error());
    // The "op" entry is no field of any alternative, so the record reader passes over it.
    return readers[*tag](value, false, tags[*tag]);
  }
  if (value.is_array()) {
    if (value.empty()) return std::unexpected(record::missing("op"));
    auto tag = find_tag(value[0]);
    if (!tag) return std::unexpected(tag.error());
    // Drops the tag so that fields count from 0: ["ratio", true] is read as [true]. Created
    // explicitly as an array because a lone tag, as in ["undo"], would otherwise leave a null
    // value.
    json rest = json::array();
    for (std::size_t i = 1; i < value.size(); ++i) rest.push_back(value[i]);
    return readers[*tag](rest, true, tags[*tag]);
  }
  return std::unexpected(record::wrong_type(value, "对象或数组（编辑操作 Op）"));
}

// For example, `LayerBox{Kind::image, 2}` gives {"op":"layerBox","kind":"image","box":2}, and
// `Undo` gives just {"op":"undo"}.
void Op::serialize(std::string& out) const {
  out += "{\"op\":";
  write_string(out, tag());
  std::visit(
      [&](const auto& alt) {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (!is_marker<T>) write_members(out, alt, true);
      },
      value);
  out += '}';
}

std::string write(const std::vector<Op>& ops) {
  std::string out = "[";
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i) out += ',';
    ops[i].serialize(out);
  }
  out += ']';
  return out;
}

}  // namespace chat

// Accepts "video" as well as the one-key object forms {"video":null} and {"video":{}}; a key with
// any other content is an error.
record::Result<chat::Kind> record::Read<chat::Kind>::from(const json& v) {
  auto by_name = [](std::string_view s) -> Result<chat::Kind> {
    // The inverse of `chat::name`: the position found is cast back to the enum.
    for (std::size_t i = 0; i < chat::kind_names.size(); ++i)
      if (chat::kind_names[i] == s) return static_cast<chat::Kind>(i);
    return std::unexpected(unknown_variant(s, chat::kind_names));
  };
  if (v.is_string()) return by_name(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return std::unexpected(bad_value(v, "只含一个键的对象"));
    auto it = v.begin();
    auto kind = by_name(it.key());
    if (!kind) return kind;
    if (!it.value().is_null() && !(it.value().is_object() && it.value().empty()))
      return std::unexpected(wrong_type(it.value(), "不带内容的名称"));
    return kind;
  }
  return std::unexpected(wrong_type(v, "字符串或对象（Kind）"));
}
