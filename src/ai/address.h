// Which service addresses the assistant may send a key or token to.
#pragma once

#include <string_view>

namespace ai {

// True for an empty address, an "https://" address with a host after the scheme ("https://" alone
// would be stored as "https:" and every request would fail), and plain "http://" only to this machine:
// the authority (up to the first "/", "?" or "#") must be exactly "127.0.0.1" or "localhost",
// optionally followed by ":" and a port of digits, with no "@" or "\" anywhere in it. A bare
// prefix test would let "http://127.0.0.1.evil.example" or "http://127.0.0.1@evil.example"
// through, and the key would travel in clear text to another host.
// Used for the provider base address and for the cloud service address alike.
bool address_allowed(std::string_view address);

// The sentence shown when an address is refused.
inline constexpr std::string_view address_refused_text =
    "接口地址要以 https:// 开头（本机调试可以用 http://127.0.0.1）";

}  // namespace ai
