// Redirects followed by hand. The HTTP client never follows a Location itself (curl would re-post
// a body, or carry an authorization header, to whatever host a Location names), so the callers
// that may follow one do it here: every target is checked by the caller's address rule before
// it is requested, and the loop stops after a fixed number of requests.
#pragma once

#include "platform/http.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace ai {

enum class RedirectFault {
  missing_location,  // a redirect answer without a Location header
  too_many,          // the last allowed request answered with one more redirect
  refused,           // the address rule refused the first address or a target
};

// True for 301, 302, 303, 307 and 308.
bool is_redirect(long status);

// The next address after a redirect: a Location that begins with "/" goes after the current
// address's scheme and authority (the text up to the first "/" after "://"), joined as text, so
// "//other/x" still names a path on the current server; any other Location is taken whole.
std::string join_location(std::string_view current, std::string_view location);

// Sends `send(url, n)` (n counts requests from 0) and follows redirect answers, at most
// `max_requests` requests in all. The answer that is not a redirect, the client's failure, or why
// the loop stopped.
using Send = std::function<std::expected<http::Response, http::Error>(const std::string& url, int n)>;
using Followed = std::expected<http::Response, std::variant<http::Error, RedirectFault>>;
Followed follow(std::string url, const std::function<bool(std::string_view)>& allowed, const Send& send,
                int max_requests = 5);

}  // namespace ai
