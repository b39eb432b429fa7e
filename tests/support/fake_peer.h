// Starts tests/support/fake-peer.mjs (Node) for one test and talks to its control routes: queue
// scripted answers, read the request log. The peer is killed and reaped when the object goes.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/child_line.h"
#include "support/http_client.h"

namespace support {

// The node program on PATH (tests run with the machine's PATH).
inline std::string node_program() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::filesystem::path dir(std::string(rest.substr(0, colon)));
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / "node", ec)) return (dir / "node").string();
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "/usr/bin/node";
}

class FakePeer {
 public:
  // `bind`: 127.0.0.1, 127.0.0.2 or localhost. Extra arguments (--tls, --token T) follow.
  explicit FakePeer(const std::string& bind = "127.0.0.1", std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {ORVANE_FAKE_PEER, "--bind", bind};
    args.insert(args.end(), extra.begin(), extra.end());
    auto c = proc::Child::spawn(node_program(), args, proc::Stdio::pipe, proc::Stdio::null);
    if (!c) {
      first_line_ = c.error();
      return;
    }
    child_ = std::move(*c);
    first_line_ = read_first_line(child_->take_stdout());
    constexpr std::string_view prefix = "listening on ";
    if (first_line_.starts_with(prefix)) url_ = first_line_.substr(prefix.size());
    // A TLS peer's certificate is self-signed: the helper's own control calls skip verification.
    tls_ = url_.starts_with("https://");
  }

  // "http://HOST:PORT" (or https); empty when the peer did not start.
  const std::string& url() const { return url_; }
  const std::string& first_line() const { return first_line_; }

  // Queues answers for requests whose path ends with `route`.
  void script(const std::string& route, const nlohmann::json& answers) const {
    control("/__script", nlohmann::json{{"route", route}, {"answers", answers}}.dump());
  }
  void config(const nlohmann::json& changes) const { control("/__config", changes.dump()); }
  void reset() const { control("/__reset", "{}"); }

  // Every request the peer saw (control routes aside), oldest first.
  nlohmann::json log() const {
    testing_http::Options o;
    auto r = get(url_ + "/__log", o);
    return nlohmann::json::parse(r.body, nullptr, false);
  }

 private:
  testing_http::Reply get(const std::string& url, testing_http::Options o) const {
    return tls_ ? insecure(url, o) : testing_http::request(url, o);
  }
  void control(const std::string& path, const std::string& body) const {
    testing_http::Options o;
    o.method = "POST";
    o.body = body;
    o.has_body = true;
    o.headers = {"Content-Type: application/json"};
    (void)get(url_ + path, o);
  }
  // The test client with certificate checks off, for the control routes of a self-signed peer.
  static testing_http::Reply insecure(const std::string& url, const testing_http::Options& o) {
    testing_http::Reply r;
    CURL* c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.timeout_ms);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) {
          static_cast<std::string*>(ud)->append(p, s * n);
          return s * n;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (o.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, o.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
    }
    curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    r.body = std::move(body);
    return r;
  }

  std::unique_ptr<proc::Child> child_;
  std::string first_line_, url_;
  bool tls_ = false;
};

}  // namespace support
