/*
 * Masks known secrets in a text: with returns a copy holding one more secret, sorted longest
 * first, and hide replaces them one after another in that order.
 */
#include "ai/secrets.h"

#include <algorithm>

namespace ai {

Secrets Secrets::of(const Settings& settings) { return Secrets().with(settings.api_key).with(settings.server_token); }

Secrets Secrets::with(std::string_view secret) const {
  Secrets out = *this;
  // An empty value must stay out: hide would match it at every position and never advance.
  if (!secret.empty()) {
    out.values_.emplace_back(secret);
    std::stable_sort(out.values_.begin(), out.values_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  }
  return out;
}

std::string Secrets::hide(std::string_view text) const {
  std::string out(text);
  for (const auto& secret : values_) {
    const std::string masked = mask(secret);
    std::string next;
    std::size_t from = 0;
    for (std::size_t at; (at = out.find(secret, from)) != std::string::npos; from = at + secret.size())
      next.append(out, from, at - from).append(masked);
    next.append(out, from, std::string::npos);
    // The next secret is searched for in the text already masked.
    out = std::move(next);
  }
  return out;
}

}  // namespace ai
