#include "ai/address.h"

namespace ai {

bool address_allowed(std::string_view address) {
  if (address.empty() || address.starts_with("https://")) return true;
  constexpr std::string_view scheme = "http://";
  if (!address.starts_with(scheme)) return false;
  std::string_view rest = address.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find_first_of("@\\") != std::string_view::npos) return false;
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host != "127.0.0.1" && host != "localhost") return false;
  if (host.size() == authority.size()) return true;
  std::string_view port = authority.substr(host.size() + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace ai
