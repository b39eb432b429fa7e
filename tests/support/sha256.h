// SHA-256 of a text as lower-case hex, for tests that pin long texts by their hash.
#pragma once

#include <openssl/sha.h>

#include <string>
#include <string_view>

namespace support {

inline std::string sha256_hex(std::string_view text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace support
