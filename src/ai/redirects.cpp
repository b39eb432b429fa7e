/*
 * Sends requests one after another until an answer is no redirect, testing each address before it
 * is requested and counting the requests made.
 */
#include "ai/redirects.h"

namespace ai {

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string join_location(std::string_view current, std::string_view location) {
  if (!location.starts_with("/")) return std::string(location);
  auto scheme = current.find("://");
  std::size_t end = scheme == std::string_view::npos ? std::string_view::npos : current.find('/', scheme + 3);
  return std::string(current.substr(0, end)) + std::string(location);
}

Followed follow(std::string url, const std::function<bool(std::string_view)>& allowed, const Send& send,
                int max_requests) {
  for (int n = 0;; ++n) {
    if (!allowed(url)) return std::unexpected(RedirectFault::refused);
    auto answer = send(url, n);
    if (!answer) return std::unexpected(answer.error());
    if (!is_redirect(answer->status)) return answer;
    const std::string* location = nullptr;
    // No break, so the last of several matching headers wins.
    for (const auto& [name, value] : answer->headers)
      if (name == "location") location = &value;
    if (!location) return std::unexpected(RedirectFault::missing_location);
    // With 5 allowed, a redirect at n = 4 ends here.
    if (n + 1 >= max_requests) return std::unexpected(RedirectFault::too_many);
    url = join_location(url, *location);
  }
}

}  // namespace ai
