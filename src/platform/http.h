// The one HTTP client of the program (libcurl with OpenSSL): model providers, the cloud service
// and result downloads all go through `http::perform`.
//
// What every request gets, whatever the caller asks:
// - A fresh curl handle for each request, cleaned up before `perform` returns: no connection,
//   cookie or DNS cache is shared, and curl never re-sends a request on a reused connection.
// - No redirect is followed. A 3xx comes back as an ordinary answer, so a key or token is never
//   carried to another host by a Location header.
// - CURLOPT_NOSIGNAL (safe on any thread), CURLOPT_PROXY "" (no proxies from the environment),
//   CURLOPT_PROTOCOLS_STR "http,https", HTTP/1.1, no "Expect: 100-continue", no compressed
//   answers, servers verified against the system CA store.
// - A connect limit, an overall limit and an optional low-speed limit (a transfer slower than
//   `low_speed_bytes` per second for `low_speed_seconds` fails): a stalled peer never holds a
//   worker for longer than the caller allowed.
// - The answer body is capped while it arrives: past `max_body` bytes the transfer stops and the
//   answer is marked `too_large` with an empty body (memory stays bounded whatever the peer sends).
// - A header name or value holding CR, LF or NUL is refused before anything is sent, so no
//   outside text can add a header line.
// Streamed downloads hand each chunk to a callback instead of keeping the body; the same cap
// counts the streamed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Limits {
  long connect_ms = 15000;
  long total_ms = 120000;    // whole exchange; 0 = none (then set a low-speed limit)
  long low_speed_bytes = 0;  // 0 = no low-speed limit
  long low_speed_seconds = 0;
  std::size_t max_body = std::size_t{10} << 20;  // 10 MiB
};

struct Request {
  std::string method = "GET";  // "GET" or "POST" (any other verb is sent as given)
  std::string url;
  Headers headers;                  // sent in this order
  std::optional<std::string> body;  // sent for POST (an absent body sends an empty one)
  Limits limits;
};

struct Response {
  long status = 0;
  Headers headers;         // names in lower case, values without surrounding blanks
  std::string body;        // empty when streamed or `too_large`
  bool too_large = false;  // the body passed `max_body`; the transfer was stopped there
};

// Why no HTTP answer came back.
enum class Fail {
  bad_url,            // malformed address
  unknown_scheme,     // not http or https
  dns_failed,         // host name not found
  connection_failed,  // refused, unreachable, TLS handshake or certificate failure
  too_many_redirects,
  bad_status,     // not an HTTP status line
  bad_header,     // a header we were asked to send holds CR/LF/NUL, or the peer's headers are broken
  network_error,  // time-outs, resets, broken transfers
  aborted,        // the streaming callback asked to stop
};

struct Error {
  Fail kind;
  std::string text;  // curl's own words, for logs of tests; never shown with secrets
};

// The short English name of a failure kind: "Bad URL", "Unknown Scheme", "Dns Failed",
// "Connection Failed", "Too Many Redirects", "Bad Status", "Bad Header", "Network Error".
// `aborted` is named "Network Error".
std::string_view kind_name(Fail kind);

// True when `text` can go into a header line as it is (no CR, LF or NUL).
bool header_safe(std::string_view text);

// Receives streamed body bytes in order; answering false stops the transfer (`Fail::aborted`).
using Sink = std::function<bool(std::string_view chunk)>;

// Sends one request and waits for the whole answer. Any status is an answer (3xx included).
std::expected<Response, Error> perform(const Request& request);

// The same, handing the body to `sink` as it arrives (only for status 200..299; other bodies are
// kept in `Response::body` under the cap, for error details).
std::expected<Response, Error> perform(const Request& request, const Sink& sink);

}  // namespace http
