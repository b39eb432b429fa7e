// Typed records read from JSON trees.
//
// Every record of the system (export requests, shot records, effects, edit operations, assistant
// records) is read by this one reader, so a record only lists its members and the object form,
// the array form, the defaults and the error texts are the same everywhere.
//
// A record type T declares its members by specialising `record::Fields<T>`:
//
//   template <> struct record::Fields<render::Clip> {
//     static constexpr std::string_view name = "Clip";
//     static constexpr auto members = std::tuple{
//         record::req("path", &render::Clip::path),
//         record::req("start", &render::Clip::start),
//         record::opt("caption", &render::Clip::caption),     // std::optional member
//         record::def("volume", &render::Layer::volume)};     // keeps T{}'s value when absent
//   };
//
// Presence rules:
//   req  - must be present in both forms;
//   opt  - a std::optional member: absent in the object form means none, but the array form must
//          hold it (null allowed);
//   def  - may be absent in both forms (left off the end of an array) and keeps the value of a
//          default-constructed T.
// Object form: members are read in ascending byte order of their keys (the order of the parsed
// tree), unknown keys are skipped, the first unreadable member decides the error; then the first
// absent required member in declared order. Array form: elements by position in declared order.
//
// Integers accept only JSON integers (30.0 and 3e1 are refused as the wrong type) within the
// member's range (else an invalid value); numbers accept any JSON number.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace record {

using json = nlohmann::json;
template <class T>
using Result = std::expected<T, std::string>;

// ---- error texts (one wording for the whole system) ------------------------------------------

// What a value is, for messages: 浮点数 `30.0`, 整数 `-1`, 字符串 "3", 布尔值 `true`, null, 数组, 对象.
std::string describe(const json& value);
std::string missing(std::string_view key);
std::string wrong_type(const json& got, std::string_view expected);
std::string bad_value(const json& got, std::string_view expected);
std::string bad_length(std::size_t got, std::string_view expected);
std::string duplicate(std::string_view key);
std::string unknown_variant(std::string_view got, std::span<const std::string_view> expected);

// ---- reading single values -------------------------------------------------------------------

template <class T, class = void>
struct Read;  // static Result<T> from(const json&)

template <class T>
struct Fields;  // specialised by each record type

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Fields<T>::members)>> : std::true_type {};

template <class T>
Result<T> read(const json& value) {
  return Read<T>::from(value);
}

template <>
struct Read<json> {
  static Result<json> from(const json& v) { return v; }
};

template <>
struct Read<bool> {
  static Result<bool> from(const json& v) {
    if (!v.is_boolean()) return std::unexpected(wrong_type(v, "布尔值"));
    return v.get<bool>();
  }
};

template <>
struct Read<std::string> {
  static Result<std::string> from(const json& v) {
    if (!v.is_string()) return std::unexpected(wrong_type(v, "字符串"));
    return v.get<std::string>();
  }
};

template <class F>
struct Read<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static Result<F> from(const json& v) {
    if (!v.is_number()) return std::unexpected(wrong_type(v, sizeof(F) == 4 ? "f32" : "f64"));
    return static_cast<F>(v.get<double>());
  }
};

// The name of an integer type in messages: u8, u16, u32, u64, i8 ... i64.
template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class I>
struct Read<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Result<I> from(const json& v) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(bad_value(v, int_name<I>()));
      return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<I>::max())
          return std::unexpected(bad_value(v, int_name<I>()));
      } else {
        if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
          return std::unexpected(bad_value(v, int_name<I>()));
      }
      return static_cast<I>(s);
    }
    return std::unexpected(wrong_type(v, int_name<I>()));
  }
};

template <class T>
struct Read<std::optional<T>> {
  static Result<std::optional<T>> from(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Read<T>::from(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>{std::move(*r)};
  }
};

template <class T>
struct Read<std::vector<T>> {
  static Result<std::vector<T>> from(const json& v) {
    if (!v.is_array()) return std::unexpected(wrong_type(v, "数组"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Read<T>::from(e);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

template <class T, std::size_t N>
struct Read<std::array<T, N>> {
  static Result<std::array<T, N>> from(const json& v) {
    if (!v.is_array()) return std::unexpected(wrong_type(v, "数组"));
    if (v.size() != N) return std::unexpected(bad_length(v.size(), "含 " + std::to_string(N) + " 个元素的数组"));
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto r = Read<T>::from(v[i]);
      if (!r) return std::unexpected(r.error());
      out[i] = std::move(*r);
    }
    return out;
  }
};

// ---- records ----------------------------------------------------------------------------------

enum class Presence { required, optional, defaulted };

template <class T, class M>
struct Member {
  std::string_view key;
  M T::*ptr;
  Presence presence;
};

template <class T, class M>
constexpr Member<T, M> req(std::string_view key, M T::*ptr) {
  return {key, ptr, Presence::required};
}
template <class T, class M>
constexpr Member<T, M> opt(std::string_view key, M T::*ptr) {
  return {key, ptr, Presence::optional};
}
template <class T, class M>
constexpr Member<T, M> def(std::string_view key, M T::*ptr) {
  return {key, ptr, Presence::defaulted};
}

namespace detail {

template <class T>
std::string struct_name() {
  return "struct " + std::string(Fields<T>::name);
}

template <class T>
constexpr std::size_t member_count() {
  return std::tuple_size_v<std::decay_t<decltype(Fields<T>::members)>>;
}

// Elements an array form must hold: up to the last member that is not defaulted.
template <class T>
std::size_t array_minimum() {
  std::size_t need = 0, i = 0;
  std::apply([&](const auto&... m) { ((++i, need = m.presence == Presence::defaulted ? need : i), ...); },
             Fields<T>::members);
  return need;
}

template <class T>
Result<T> from_object(const json& v) {
  T out{};
  constexpr std::size_t n = member_count<T>();
  std::array<bool, n> seen{};
  std::string error;
  // nlohmann keeps object keys sorted by byte order, so this visits members in key order.
  for (auto it = v.begin(); it != v.end() && error.empty(); ++it) {
    std::size_t i = 0;
    std::apply(
        [&](const auto&... m) {
          (
              [&] {
                std::size_t idx = i++;
                if (!error.empty() || seen[idx] || it.key() != m.key) return;
                seen[idx] = true;
                using M = std::remove_reference_t<decltype(out.*(m.ptr))>;
                auto r = Read<M>::from(it.value());
                if (!r)
                  error = r.error();
                else
                  out.*(m.ptr) = std::move(*r);
              }(),
              ...);
        },
        Fields<T>::members);
  }
  if (!error.empty()) return std::unexpected(error);
  std::size_t i = 0;
  std::apply(
      [&](const auto&... m) {
        ((error.empty() && !seen[i] && m.presence == Presence::required ? (void)(error = missing(m.key)) : (void)0,
          ++i),
         ...);
      },
      Fields<T>::members);
  if (!error.empty()) return std::unexpected(error);
  return out;
}

template <class T>
Result<T> from_array(const json& v) {
  constexpr std::size_t n = member_count<T>();
  const std::string expected = struct_name<T>() + "（" + std::to_string(n) + " 个元素）";
  if (v.size() < array_minimum<T>() || v.size() > n) return std::unexpected(bad_length(v.size(), expected));
  T out{};
  std::string error;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... m) {
        (
            [&] {
              std::size_t idx = i++;
              if (!error.empty() || idx >= v.size()) return;
              using M = std::remove_reference_t<decltype(out.*(m.ptr))>;
              auto r = Read<M>::from(v[idx]);
              if (!r)
                error = r.error();
              else
                out.*(m.ptr) = std::move(*r);
            }(),
            ...);
      },
      Fields<T>::members);
  if (!error.empty()) return std::unexpected(error);
  return out;
}

}  // namespace detail

template <class T>
struct Read<T, std::enable_if_t<is_record<T>::value>> {
  static Result<T> from(const json& v) {
    if (v.is_object()) return detail::from_object<T>(v);
    if (v.is_array()) return detail::from_array<T>(v);
    return std::unexpected(wrong_type(v, detail::struct_name<T>()));
  }
};

// A JSON text parsed with every object's keys checked for repeats; the first repeated key is
// reported with `duplicate`. Records whose rules refuse a key given twice read their arguments
// from trees parsed this way (a tree built by the general parser keeps only the last value).
Result<json> parse_strict(std::string_view text);

// The first key that appears twice in one object of `text`, searched depth first, or none.
// `text` must be valid JSON; invalid JSON answers none.
std::optional<std::string> first_duplicate_key(std::string_view text);

}  // namespace record
