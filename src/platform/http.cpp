/*
 * Runs one blocking HTTP exchange on a fresh libcurl handle and turns the outcome into a
 * `Response` or an `Error`. Both `perform` overloads end in `run`, which checks the headers, sets
 * the options and lets curl call `on_header` and `on_body` during `curl_easy_perform`. The two
 * callbacks share one `Transfer` on the stack of `run`, and `on_body` ends a transfer early by
 * returning 0. Curl reports such a stop as a plain write error, so `run` looks at the flags in
 * `Transfer` before it hands a result code to `classify`.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace http {

namespace {

void global_init() {
  // The first request does the set-up and concurrent ones wait for it, so curl's global state is
  // ready before any handle is made here.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Certificate and TLS handshake codes count as a failed connection. A code not listed, such as a
// time-out, becomes `network_error`.
Fail classify(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT: return Fail::bad_url;
    case CURLE_UNSUPPORTED_PROTOCOL: return Fail::unknown_scheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Fail::dns_failed;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return Fail::connection_failed;
    case CURLE_TOO_MANY_REDIRECTS: return Fail::too_many_redirects;
    case CURLE_WEIRD_SERVER_REPLY: return Fail::bad_status;
    default: return Fail::network_error;
  }
}

// Curl holds the address of this object as the user pointer of both callbacks, so it must stay in
// place until `curl_easy_perform` returns.
struct Transfer {
  CURL* handle = nullptr;
  const Sink* sink = nullptr;
  std::size_t cap = 0;
  std::size_t seen = 0;  // body bytes received, kept or streamed
  bool streaming = false;
  bool stopped_by_sink = false;
  Response response;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->seen += n;
  // The check comes before the chunk is kept or streamed. With a cap of 10, chunks of 6 and 4
  // bytes pass, while 6 and then 5 make 11 and stop the transfer without delivering the second
  // chunk.
  if (t->seen > t->cap) {
    t->response.too_large = true;
    t->response.body.clear();
    t->response.body.shrink_to_fit();
    return 0;  // stops the transfer with CURLE_WRITE_ERROR
  }
  if (t->sink) {
    // The status line has been read by the time body bytes arrive, so the handle already knows
    // whether this body goes to the sink or is kept as error detail.
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      t->streaming = true;
      if (!(*t->sink)(std::string_view(data, n))) {
        t->stopped_by_sink = true;
        return 0;
      }
      return n;
    }
  }
  t->response.body.append(data, n);
  return n;
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a 1xx answer's headers do not belong to the final one
    return n;
  }
  auto colon = line.find(':');
  // The blank line that ends the header block has no colon and is skipped here.
  if (colon == std::string_view::npos) return n;
  std::string name(strip(line.substr(0, colon)));
  // `std::tolower` is undefined for negative values, hence the cast through unsigned char.
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  t->response.headers.emplace_back(std::move(name), std::string(strip(line.substr(colon + 1))));
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::expected<Response, Error> run(const Request& request, const Sink* sink) {
  for (const auto& [name, value] : request.headers)
    if (name.empty() || !header_safe(name) || !header_safe(value) || name.find(':') != std::string::npos)
      return std::unexpected(Error{Fail::bad_header, "header holds a line break or NUL"});
  global_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(Error{Fail::network_error, "curl_easy_init failed"});
  CURL* c = handle.get();

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto append = [&](const std::string& line) {
    // On failure curl returns null and leaves the old list alone, so `list` still owns it. On
    // success the head is usually the same pointer, and it must be released before `reset`, which
    // would otherwise free the list just extended.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
    return next != nullptr;
  };
  for (const auto& [name, value] : request.headers)
    if (!append(name + ": " + value)) return std::unexpected(Error{Fail::network_error, "out of memory"});
  // An empty "Expect:" line tells curl to send no Expect header at all.
  if (!append("Expect:")) return std::unexpected(Error{Fail::network_error, "out of memory"});

  Transfer t;
  t.handle = c;
  t.sink = sink;
  t.cap = request.limits.max_body;

  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.limits.connect_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.limits.total_ms);
  // Curl needs both values to apply the rule, so a zero in either one leaves it off.
  if (request.limits.low_speed_bytes > 0 && request.limits.low_speed_seconds > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.limits.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.limits.low_speed_seconds);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

  if (request.method == "POST") {
    // curl reads the body during the transfer: it must point into `request`, never a temporary.
    static const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The explicit size lets a body with NUL bytes go out whole, as curl would otherwise measure
    // it with strlen.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  } else if (request.method != "GET") {
    // This changes only the verb curl writes. Setting the post fields below is what attaches a
    // body, and a GET never reaches this branch, so its body is ignored.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    }
  }

  CURLcode rc = curl_easy_perform(c);
  // Read before the result is judged, so an answer cut off at the cap still carries its status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  // Must precede the general error branch, where `classify` would report the deliberate stop as
  // `network_error`.
  if (t.response.too_large && rc == CURLE_WRITE_ERROR) return std::move(t.response);
  if (t.stopped_by_sink) return std::unexpected(Error{Fail::aborted, "stopped by the receiver"});
  if (rc != CURLE_OK) {
    // The buffer starts zeroed, so a non-zero first byte means curl wrote a detailed message;
    // otherwise the generic text for the code is used.
    std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    return std::unexpected(Error{classify(rc), std::move(text)});
  }
  return std::move(t.response);
}

}  // namespace

std::string_view kind_name(Fail kind) {
  switch (kind) {
    case Fail::bad_url: return "Bad URL";
    case Fail::unknown_scheme: return "Unknown Scheme";
    case Fail::dns_failed: return "Dns Failed";
    case Fail::connection_failed: return "Connection Failed";
    case Fail::too_many_redirects: return "Too Many Redirects";
    case Fail::bad_status: return "Bad Status";
    case Fail::bad_header: return "Bad Header";
    case Fail::network_error:
    case Fail::aborted: return "Network Error";
  }
  return "Network Error";
}

bool header_safe(std::string_view text) {
  for (char ch : text)
    if (ch == '\r' || ch == '\n' || ch == '\0') return false;
  return true;
}

std::expected<Response, Error> perform(const Request& request) { return run(request, nullptr); }

// Passing the address is enough because `run` returns only after the transfer has ended, so the
// sink outlives its use.
std::expected<Response, Error> perform(const Request& request, const Sink& sink) { return run(request, &sink); }

}  // namespace http
