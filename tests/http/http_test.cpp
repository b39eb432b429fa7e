/*
 * Exercises the HTTP client against local fake peers that log what they receive and play scripted
 * answers. A test usually scripts a path, performs a request, then checks both the result and the
 * peer's log, since the log shows what really left the client. An answer with an error status
 * still counts as a result; failures of the transfer or of the request itself come back as an
 * error with a kind.
 */
#include "platform/http.h"
#include "support/fake_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using support::FakePeer;
using json = nlohmann::json;

// The order of these headers matters: one test expects them on the wire in this order, and another
// overwrites the first.
http::Request post(const std::string& url, std::string body = "{}") {
  http::Request r;
  r.method = "POST";
  r.url = url;
  r.body = std::move(body);
  r.headers = {{"x-api-key", "k-1"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
  return r;
}

class HttpClient : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test runs against a peer that did not start;
  // the peer's first line of output is shown as the reason.
  void SetUp() override { ASSERT_FALSE(peer.url().empty()) << peer.first_line(); }
  FakePeer peer;
};

TEST_F(HttpClient, SendsHeadersInOrderWithoutExpect) {
  // Past a kilobyte curl would otherwise ask "Expect: 100-continue" and wait for the peer.
  auto r = http::perform(post(peer.url() + "/v1/messages", std::string(4000, 'a')));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  auto log = peer.log();
  ASSERT_EQ(log.size(), 1u);
  std::vector<std::string> names;
  for (const auto& h : log[0]["headers"]) names.push_back(h[0]);
  std::vector<std::string> ours;
  // The client library adds headers of its own, so only the three set here are picked out before
  // the order is compared.
  for (const auto& n : names)
    if (n == "x-api-key" || n == "anthropic-version" || n == "content-type") ours.push_back(n);
  EXPECT_EQ(ours, (std::vector<std::string>{"x-api-key", "anthropic-version", "content-type"}));
  for (const auto& n : names) EXPECT_NE(n, "Expect");
  EXPECT_EQ(log[0]["body"].get<std::string>().size(), 4000u);
}

TEST_F(HttpClient, RedirectIsAnAnswerAndNothingReachesItsTarget) {
  // A second peer on another loopback address stands for the redirect target. Its empty log proves
  // that neither the body nor the key header was sent on.
  FakePeer sink("127.0.0.2");
  ASSERT_FALSE(sink.url().empty()) << sink.first_line();
  peer.script("/v1/messages", json::array({{{"status", 307}, {"location", sink.url() + "/steal"}}}));
  auto r = http::perform(post(peer.url() + "/v1/messages"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 307);
  EXPECT_TRUE(sink.log().empty()) << sink.log().dump();
}

TEST_F(HttpClient, ProxyVariablesAreIgnored) {
  FakePeer sink("127.0.0.2");
  ::setenv("http_proxy", sink.url().c_str(), 1);
  ::setenv("HTTP_PROXY", sink.url().c_str(), 1);
  ::setenv("ALL_PROXY", sink.url().c_str(), 1);
  // If any of the variables were honoured, the request would land in the second peer's log. They
  // are cleared before the first assertion, so a failing test does not leave them set for later
  // ones.
  auto r = http::perform(post(peer.url() + "/v1/messages"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(sink.log().empty());
}

TEST_F(HttpClient, BodyOverTheCapStopsTheTransferEarly) {
  // 50 << 20 is 52428800 bytes, more than the default cap lets through.
  peer.script("/big", json::array({{{"generate", 50 << 20}}}));
  auto start = std::chrono::steady_clock::now();
  http::Request r;
  r.url = peer.url() + "/big";
  auto a = http::perform(r);
  ASSERT_TRUE(a) << a.error().text;
  // Going over the cap is reported as a flag on a normal result, and the partial body is thrown
  // away.
  EXPECT_TRUE(a->too_large);
  EXPECT_TRUE(a->body.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  peer.script("/fits", json::array({{{"generate", 1000}}}));
  r.url = peer.url() + "/fits";
  // The cap is inclusive: exactly 1000 bytes under a limit of 1000 still fit.
  r.limits.max_body = 1000;
  a = http::perform(r);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->too_large);
  EXPECT_EQ(a->body, std::string(1000, 'x'));
}

TEST_F(HttpClient, StreamsSuccessBodiesAndKeepsErrorBodies) {
  // The three answers are used up in order, one for each request below.
  peer.script("/file",
              json::array({{{"generate", 300000}}, {{"status", 404}, {"body", "gone"}}, {{"generate", 300000}}}));
  http::Request r;
  r.url = peer.url() + "/file";
  std::size_t got = 0;
  auto a = http::perform(r, [&](std::string_view chunk) {
    got += chunk.size();
    return true;
  });
  ASSERT_TRUE(a);
  EXPECT_EQ(got, 300000u);
  EXPECT_TRUE(a->body.empty());
  got = 0;
  a = http::perform(r, [&](std::string_view chunk) {
    got += chunk.size();
    return true;
  });
  ASSERT_TRUE(a);
  // An error answer bypasses the callback and lands in the body, so a caller that writes chunks to
  // a file does not store the error text as content.
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(a->body, "gone");
  EXPECT_EQ(got, 0u);
  // Returning false from the callback stops the transfer, and that is reported as an error of its
  // own kind.
  a = http::perform(r, [](std::string_view) { return false; });
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, http::Fail::aborted);
}

TEST_F(HttpClient, HeaderWithLineBreakIsNeverSent) {
  // The second value needs its explicit length; without it the string would end at the zero byte
  // and be a harmless "k".
  for (const std::string& bad : std::vector<std::string>{"k\r\nx-evil: 1", std::string("k\0x", 3), "k\nx"}) {
    auto r = post(peer.url() + "/v1/messages");
    r.headers[0].second = bad;
    auto a = http::perform(r);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind, http::Fail::bad_header);
    EXPECT_EQ(http::kind_name(a.error().kind), "Bad Header");
  }
  // The request is turned down before anything is sent, not after the peer has seen part of it.
  EXPECT_TRUE(peer.log().empty());
}

TEST_F(HttpClient, FailureKinds) {
  FakePeer tls("127.0.0.1", {"--tls"});
  ASSERT_FALSE(tls.url().empty()) << tls.first_line();
  peer.script("/stall", json::array({{{"stall", true}}}));
  peer.script("/reset", json::array({{{"reset", true}}}));
  peer.script("/cut", json::array({{{"body", std::string(5000, 'y')}, {"close_after", 100}}}));
  // One byte every 1.5 seconds would take 300 seconds for the whole body. It is far below 100
  // bytes per second, so the low-speed guard has to end it.
  peer.script("/slow", json::array({{{"body", std::string(200, 'y')}, {"trickle", {{"bytes", 1}, {"every", 1500}}}}}));
  // A port that was free a moment ago: bind, learn the port, close.
  struct Case {
    std::string url;
    http::Limits limits;
    std::string_view name;
  };
  http::Limits quick;
  quick.total_ms = 1500;
  http::Limits slow_guard;
  // Zero here leaves the low-speed rule as the limit that this case puts to the test.
  slow_guard.total_ms = 0;
  slow_guard.low_speed_bytes = 100;
  slow_guard.low_speed_seconds = 1;
  const std::vector<Case> cases = {
      {peer.url() + "/stall", quick, "Network Error"},
      {peer.url() + "/reset", {}, "Network Error"},
      {peer.url() + "/cut", {}, "Network Error"},
      {peer.url() + "/slow", slow_guard, "Network Error"},
      {tls.url() + "/v1/messages", {}, "Connection Failed"},
      {"http://127.0.0.1:1/x", {}, "Connection Failed"},
      {"ftp://127.0.0.1/x", {}, "Unknown Scheme"},
      {"file:///etc/passwd", {}, "Unknown Scheme"},
      {"http://", {}, "Bad URL"},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.url = c.url;
    r.limits = c.limits;
    auto start = std::chrono::steady_clock::now();
    auto a = http::perform(r);
    ASSERT_FALSE(a) << c.url << " answered " << a->status;
    EXPECT_EQ(http::kind_name(a.error().kind), c.name) << c.url << ": " << a.error().text;
    // The bound turns a limit that does not work into a failure, even if the transfer would end
    // with the expected kind later.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.url;
  }
}

}  // namespace
