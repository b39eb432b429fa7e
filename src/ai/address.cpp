#include "ai/address.h"

namespace ai {

namespace {

// The text between "://" and the first "/", "?" or "#".
std::string_view authority_of(std::string_view address, std::size_t scheme_size) {
  std::string_view rest = address.substr(scheme_size);
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

bool address_allowed(std::string_view address) {
  if (address.empty()) return true;
  constexpr std::string_view secure = "https://";
  if (address.starts_with(secure)) {
    std::string_view authority = authority_of(address, secure.size());
    return !authority.empty() && !authority.starts_with(':');
  }
  constexpr std::string_view scheme = "http://";
  if (!address.starts_with(scheme)) return false;
  std::string_view authority = authority_of(address, scheme.size());
  if (authority.find_first_of("@\\") != std::string_view::npos) return false;
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host != "127.0.0.1" && host != "localhost") return false;
  if (host.size() == authority.size()) return true;
  // Skips the colon: "localhost:8080" leaves "8080", and "localhost:" leaves an empty port, which
  // is refused.
  std::string_view port = authority.substr(host.size() + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace ai
