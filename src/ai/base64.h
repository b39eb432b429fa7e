// Standard Base64 (RFC 4648 alphabet with "+" and "/") read strictly: only the canonical text of
// some bytes is accepted, so a result decodes one way or not at all. That means a length that is
// a multiple of four, "=" fill only at the end and only as much as the last group needs, unused
// low bits zero, and no white space, line breaks or data-URL prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ai {

// The decoded bytes, or none when `text` is not canonical Base64. The empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace ai
