// A small blocking HTTP client for tests (libcurl): one request, the status, headers and body.
#pragma once

#include <curl/curl.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace testing_http {

// A failed request still yields a Reply: status stays 0 if no response arrived, and body keeps the
// bytes received before the failure.
struct Reply {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;  // curl's error, when the request did not complete
};

struct Options {
  std::string method = "GET";
  std::string body;
  bool has_body = false;
  std::vector<std::string> headers;  // "Name: value"
  long timeout_ms = 10000;
  // For streams: stop once the body holds this text (0 = read to the end).
  std::string stop_after;
};

namespace detail {
// Appends before searching, and searches the whole body, so a stop text split over two chunks is
// still found. The body may run past that text to the end of the chunk. Returning a count other
// than s * n makes libcurl end the transfer with CURLE_WRITE_ERROR.
inline size_t on_body(char* p, size_t s, size_t n, void* ud) {
  auto* pair = static_cast<std::pair<Reply*, const Options*>*>(ud);
  pair->first->body.append(p, s * n);
  if (!pair->second->stop_after.empty() && pair->first->body.find(pair->second->stop_after) != std::string::npos)
    return 0;  // enough: abort the transfer
  return s * n;
}
// Called once per header line. A status line such as "HTTP/1.1 200 OK" has no colon and is
// skipped; when a name repeats, the last value wins.
inline size_t on_header(char* p, size_t s, size_t n, void* ud) {
  std::string line(p, s * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(ud))[name] = value;
  }
  return s * n;
}
}  // namespace detail

inline Reply request(const std::string& url, const Options& o = {}) {
  Reply r;
  CURL* c = curl_easy_init();
  std::pair<Reply*, const Options*> ud{&r, &o};
  curl_slist* list = nullptr;
  // libcurl keeps only the pointer to this list, so it is freed after the transfer.
  for (const auto& h : o.headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy string also overrides proxy settings from the environment, so loopback requests
  // go straight to the peer.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.timeout_ms);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, detail::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ud);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, detail::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  // NOBODY tells libcurl to expect no body; a custom "HEAD" method alone would leave it waiting
  // for one.
  if (o.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (o.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  }
  if (o.has_body || o.method == "POST") {
    // libcurl does not copy these bytes, so o.body must outlive the transfer. The explicit size
    // lets a body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, o.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && !o.stop_after.empty())) r.error = curl_easy_strerror(rc);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

}  // namespace testing_http
