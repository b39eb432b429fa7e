/*
 * Decodes whole groups of four characters into three bytes through a lookup table built at compile
 * time, then handles a padded last group separately. Any character outside the alphabet ends the
 * decoding with no result, so partial bytes are never returned.
 */
#include "ai/base64.h"

#include <array>

namespace ai {

namespace {

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  // Zero is the value of "A", so unused entries need -1. "=" keeps -1 too, which refuses fill in
  // the wrong place, such as "A===".
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto table = make_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t fill = 0;
  if (!text.empty() && text.back() == '=') fill = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t body = text.size() - fill;  // characters that must be of the alphabet
  std::uint32_t acc = 0;
  std::size_t i = 0;
  for (; i + 4 <= body; i += 4) {
    acc = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::int8_t v = table[static_cast<unsigned char>(text[i + k])];
      if (v < 0) return std::nullopt;
      // Each character adds six bits: "TWFu" gives 19, 22, 5, 46, packed as 0x4D616E, the bytes of
      // "Man".
      acc = acc << 6 | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    out.push_back(static_cast<std::uint8_t>(acc >> 8));
    out.push_back(static_cast<std::uint8_t>(acc));
  }
  if (fill == 0) return out;
  // The last group: 2 or 3 alphabet characters, then the fill; the bits past the last whole
  // byte must be zero, or several texts would name the same bytes.
  const std::size_t keep = 4 - fill;
  acc = 0;
  for (std::size_t k = 0; k < keep; ++k) {
    std::int8_t v = table[static_cast<unsigned char>(text[i + k])];
    if (v < 0) return std::nullopt;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
  }
  // Two characters carry 12 bits, one byte and four spare: "TQ==" gives 0x4D0, so "M", while
  // "TR==" leaves a spare bit set and is refused.
  if (fill == 2) {
    if (acc & 0xF) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  } else {
    if (acc & 0x3) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

}  // namespace ai
