// The eight cloud commands through the real test host (under a private keyring) against the fake
// cloud service on 127.0.0.1, with a second fake on 127.0.0.2 as a foreign host that records what
// reaches it.
#include "peers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <set>

using namespace cloud_test;

namespace {

// The outcome of one command. Success is judged by the HTTP status alone; on failure value
// normally holds the error sentence as a JSON string.
struct Answer {
  long status = 0;
  json value;  // the answer, or the error text as a string
  bool ok() const { return status == 200; }
  // A string comes back without its JSON quotes, so it can be compared with the expected sentence
  // directly; other values are dumped.
  std::string text() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// One host, one data folder and two fakes serve the whole suite, so the sign-in state and the
// stored media carry over from test to test. A test that depends on being signed in or out sets
// that up first, and media are counted against a number taken earlier in the same test.
class CloudHost : public ::testing::Test {
 protected:
  static inline fs::path root;
  static inline std::unique_ptr<Listening> host;
  static inline std::unique_ptr<support::FakePeer> cloud, sink;

  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so it needs a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/orvane-cloud-XXXXXX";
    root = ::mkdtemp(tmpl);
    cloud = fake_cloud();
    sink = std::make_unique<support::FakePeer>("127.0.0.2");
    host = host_with_keyring(root, ORVANE_TESTHOST);
  }
  static void TearDownTestSuite() {
    // The host is released before the folder it works in is removed. The error code keeps a failed
    // removal from throwing out of the teardown.
    host.reset();
    cloud.reset();
    sink.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void SetUp() override {
    // An empty address means the process didn't start; its first line says why. A fatal failure
    // here keeps the test body from running.
    ASSERT_FALSE(host->base().empty()) << host->first_line();
    ASSERT_FALSE(cloud->url().empty()) << cloud->first_line();
    ASSERT_FALSE(sink->url().empty()) << sink->first_line();
    // Clears the fakes' logs, so that request counts and "nothing reached the sink" speak for the
    // current test. The host itself is not reset.
    cloud->reset();
    sink->reset();
  }

  static Answer call(const std::string& name, const json& args = json::object()) {
    auto r = post_json(host->base() + "/ipc/" + name, args);
    // With exceptions turned off, a body that isn't JSON gives a discarded value instead of
    // throwing, and the test then fails on its own comparison.
    Answer a{r.status, json::parse(r.body, nullptr, false)};
    // The angle brackets keep a broken connection to the host apart from the sentences the host
    // itself answers.
    if (!r.error.empty()) a.value = "<transport: " + r.error + ">";
    return a;
  }
  // The failure text, or "<ok>" followed by the answer.
  static std::string fails(const std::string& name, const json& args = json::object()) {
    // The "<ok>" mark keeps an unexpected success from matching an expected error sentence, and
    // the answer after it shows what came back.
    Answer a = call(name, args);
    return a.ok() ? "<ok>" + a.value.dump() : a.text();
  }

  static fs::path data() { return root / "data" / "app.orvane.studio"; }
  static fs::path media_dir() { return data() / "store" / "media"; }
  static std::string settings_file() {
    std::ifstream in(data() / "ai-settings.json");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The names in store/media, sorted.
  static std::vector<std::string> media_files() {
    std::vector<std::string> out;
    // With an error code a missing folder gives an empty list instead of an exception, so this
    // also works before the first save.
    std::error_code ec;
    for (fs::directory_iterator it(media_dir(), ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    // Directory order is unspecified. Sorting lets two listings be compared with == and searched
    // with binary_search.
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::size_t requests() { return cloud->log().size(); }
  // Needs at least one logged request, since back() of an empty array is undefined.
  static json last_request() { return cloud->log().back(); }

  // A fresh account, signed in; answers its name.
  static std::string sign_up() {
    // Counts over the whole suite, because the accounts of earlier tests may still exist on the
    // fake: user1, user2 and so on.
    static int n = 0;
    std::string account = "user" + std::to_string(++n);
    Answer a = call("server_register", {{"url", cloud->url()}, {"account", account}, {"password", "pw"}});
    EXPECT_TRUE(a.ok()) << a.text();
    return account;
  }
  // Also succeeds when nobody is signed in, so a test can call it without knowing what the one
  // before left behind.
  static void sign_out() { EXPECT_TRUE(call("server_logout").ok()); }
};

// The header value a logged request carried under `name` (case-insensitive), or none.
std::optional<std::string> header(const json& logged, std::string_view name) {
  // Each logged header is a pair of name and value. Only the logged name is lowered, so the name
  // asked for must be given in lower case.
  for (const auto& pair : logged["headers"]) {
    std::string key = pair[0];
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    if (key == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

// The mask the page is shown for a secret: "****" up to 8 characters, else the first 3, "****" and
// the last 4 (ASCII secrets here).
std::string ai_mask(const std::string& secret) {
  // Nine characters are the fewest that show anything: "abcdefghi" becomes "abc****fghi".
  if (secret.size() <= 8) return "****";
  return secret.substr(0, 3) + "****" + secret.substr(secret.size() - 4);
}

// One scripted answer for the next request whose path ends with `route`.
void script(const support::FakePeer& peer, const std::string& route, const json& answer) {
  // Answers for one route queue up over several calls. The redirect test relies on this when it
  // scripts five in a row.
  peer.script(route, json::array({answer}));
}

}  // namespace

TEST_F(CloudHost, ServerDataKindsAndSignedOut) {
  sign_out();
  // Counted after the sign-out, which may itself send a request.
  std::size_t before = requests();
  EXPECT_EQ(fails("server_data", {{"kind", "models"}}), "还没有登录澜岑账号");
  EXPECT_EQ(fails("server_order", {{"order", {{"type", "pack"}, {"id", 2}}}}), "还没有登录澜岑账号");
  EXPECT_EQ(fails("generate", {{"req", {{"model", "m"}, {"prompt", "p"}, {"ratio", "1:1"}}}}), "还没有登录澜岑账号");
  EXPECT_EQ(fails("generation_job", {{"id", 42}}), "还没有登录澜岑账号");
  // The kind is checked before the sign-in, so this sentence comes even while signed out. Kinds
  // are case-sensitive.
  EXPECT_EQ(fails("server_data", {{"kind", "Jobs"}}), "不支持的数据类型");
  EXPECT_EQ(requests(), before) << "signed out, nothing is sent";

  sign_up();
  EXPECT_EQ(fails("server_data", {{"kind", "Jobs"}}), "不支持的数据类型");
  EXPECT_EQ(fails("server_data", {{"kind", ""}}), "不支持的数据类型");
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"jobs", "/api/client/ai/jobs"},  {"models", "/api/client/models"},   {"orders", "/api/client/orders"},
      {"ledger", "/api/client/ledger"}, {"billing", "/api/client/billing"}, {"templates", "/api/client/templates"}};
  for (const auto& [kind, path] : kinds) {
    Answer a = call("server_data", {{"kind", kind}});
    ASSERT_TRUE(a.ok()) << kind << ": " << a.text();
    json got = last_request();
    EXPECT_EQ(got["method"], "GET");
    EXPECT_EQ(got["path"], path);
    // The fake's tokens start with "tok-", which lets the tests recognise one in a header or a
    // file.
    EXPECT_TRUE(header(got, "authorization").value_or("").starts_with("Bearer tok-")) << got.dump();
    EXPECT_TRUE(a.value.is_object()) << a.value.dump();
  }
  // A refusal reads as the status sentence with the service's detail after it.
  script(*cloud, "/api/client/ledger", {{"status", 402}, {"body", R"({"error":{"message":"余额不足"}})"}});
  std::string refused = fails("server_data", {{"kind", "ledger"}});
  // Looks just for the status and the detail; the wording in front of them is pinned in
  // PeerTextsShowOnlyMasks for a 401.
  EXPECT_NE(refused.find("（402）：余额不足"), std::string::npos) << refused;
}

TEST_F(CloudHost, ServerDataGivesUpAfterEightSeconds) {
  sign_up();
  // The delay is in milliseconds and lies one second past the limit, so a host that kept waiting
  // would get a good answer and the test would notice.
  script(*cloud, "/api/client/models", {{"status", 200}, {"body", "{}"}, {"delay", 9000}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fails("server_data", {{"kind", "models"}}), "连不上后台，请检查网络");
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The lower bound shows that the host really waited, the upper one that it gave up before the
  // fake's answer at nine seconds.
  EXPECT_GT(took, 7.5);
  EXPECT_LT(took, 9.0);
}

TEST_F(CloudHost, SignInRules) {
  sign_out();
  // The address loses its spaces and its last slash and the account its spaces, while the password
  // is sent exactly as typed, spaces included.
  Answer reg =
      call("server_register", {{"url", "  " + cloud->url() + "/ "}, {"account", " ann "}, {"password", " pw "}});
  ASSERT_TRUE(reg.ok()) << reg.text();
  json sent = last_request();
  EXPECT_EQ(sent["path"], "/api/client/register");
  EXPECT_EQ(sent["body"], R"({"account":"ann","password":" pw "})");
  EXPECT_FALSE(header(sent, "authorization"));
  EXPECT_EQ(reg.value["mode"], "server");
  EXPECT_EQ(reg.value["server_url"], cloud->url());
  EXPECT_EQ(reg.value["server_account"], "ann");
  EXPECT_EQ(reg.value["ready"], true);
  // The token lives in the keyring: masked on the page, absent from the file.
  std::string token = reg.value["server_token"];
  EXPECT_NE(token.find("****"), std::string::npos);
  EXPECT_EQ(settings_file().find("tok-"), std::string::npos) << settings_file();
  // Proves that the settings file was really read; the check above would also pass on an empty
  // text.
  EXPECT_NE(settings_file().find("\"ann\""), std::string::npos) << settings_file();

  struct Case {
    json answer;          // scripted answer to the login request
    std::string error;    // "" = success
    std::string account;  // the account name kept on success
  };
  // A missing name or one that isn't a string keeps the typed account, as with t1 and t4. A token
  // with a line break is refused, since it would add a header line of its own to later requests. A
  // refusal shows the service's detail alone, or the status sentence when there is none. The 307
  // is treated as an unusable answer and not followed.
  const std::vector<Case> cases = {
      {{{"status", 200}, {"body", R"({"token":"t1"})"}}, "", "ann"},
      {{{"status", 200}, {"body", R"({"token":"t2","name":""})"}}, "", ""},
      {{{"status", 200}, {"body", R"({"token":"t3","name":"安妮"})"}}, "", "安妮"},
      {{{"status", 200}, {"body", R"({"token":"t4","name":7})"}}, "", "ann"},
      {{{"status", 200}, {"body", R"({"token":""})"}}, "后台返回的内容不对，请检查后台地址", ""},
      {{{"status", 200}, {"body", R"({"token":5})"}}, "后台返回的内容不对，请检查后台地址", ""},
      {{{"status", 200}, {"body", "{\"token\":\"t\\r\\nX-Evil: 1\"}"}}, "后台返回的内容不对，请检查后台地址", ""},
      {{{"status", 200}, {"body", "not json"}}, "后台返回的内容不对，请检查后台地址", ""},
      {{{"status", 401}, {"body", R"({"error":{"message":"账号或密码错误"}})"}}, "账号或密码错误", ""},
      {{{"status", 401}, {"body", ""}}, "登录失败（401），请检查后台地址", ""},
      {{{"status", 500}, {"body", "<html>oops</html>"}}, "登录失败（500），请检查后台地址", ""},
      {{{"status", 307}, {"location", sink->url() + "/api/client/login"}}, "后台返回的内容不对，请检查后台地址", ""},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, because an accepted login can change the stored account.
    std::string file_before = settings_file();
    script(*cloud, "/api/client/login", c.answer);
    Answer a = call("server_login", {{"url", cloud->url()}, {"account", "ann"}, {"password", " pw "}});
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok()) << c.answer.dump() << ": " << a.text();
      EXPECT_EQ(a.value["server_account"], c.account) << c.answer.dump();
    } else {
      EXPECT_EQ(a.text(), c.error) << c.answer.dump();
      EXPECT_EQ(settings_file(), file_before) << "a failed sign-in stores nothing";
    }
  }
  EXPECT_TRUE(sink->log().empty()) << "the password never reaches the redirect's host: " << sink->log().dump();

  EXPECT_EQ(fails("server_login", {{"url", cloud->url()}, {"account", "ann"}, {"password", ""}}),
            "请填写后台地址、账号和密码");
  EXPECT_EQ(fails("server_login", {{"url", " "}, {"account", "ann"}, {"password", "x"}}), "请填写后台地址、账号和密码");
  EXPECT_EQ(fails("server_login", {{"url", "http://127.0.0.1.evil.example"}, {"account", "a"}, {"password", "x"}}),
            "接口地址要以 https:// 开头（本机调试可以用 http://127.0.0.1）");
  // The address passes the rule, but no service is expected on port 1, so this reaches the
  // connection error.
  EXPECT_EQ(fails("server_login", {{"url", "http://127.0.0.1:1"}, {"account", "a"}, {"password", "x"}}),
            "连不上后台，请检查网络和后台地址");
}

TEST_F(CloudHost, LogoutWithAndWithoutToken) {
  sign_up();
  std::size_t before = requests();
  Answer out = call("server_logout");
  ASSERT_TRUE(out.ok()) << out.text();
  // Exactly one request: the service is told of the sign-out while the token is still at hand.
  EXPECT_EQ(requests(), before + 1);
  EXPECT_EQ(last_request()["path"], "/api/client/logout");
  EXPECT_EQ(last_request()["body"], "{}");
  EXPECT_TRUE(header(last_request(), "authorization").value_or("").starts_with("Bearer tok-"));
  EXPECT_EQ(out.value["mode"], "off");
  EXPECT_EQ(out.value["server_token"], "");
  EXPECT_EQ(out.value["server_account"], "");
  EXPECT_EQ(out.value["server_url"], cloud->url());

  // No token: nothing is sent, and the address stays for the next sign-in form.
  Answer again = call("server_logout", json::object());
  ASSERT_TRUE(again.ok());
  // Still one more than before, so the second sign-out sent nothing.
  EXPECT_EQ(requests(), before + 1);
  EXPECT_EQ(again.value["server_url"], cloud->url());
  EXPECT_EQ(again.value["mode"], "off");
}

TEST_F(CloudHost, Orders) {
  sign_up();
  std::size_t before = requests();
  // The interval is checked in the host, before the network, as the unchanged count shows.
  EXPECT_EQ(fails("server_order", {{"order", {{"type", "plan"}, {"code", "pro"}, {"interval", "week"}}}}),
            "付费周期只能是月付或年付");
  EXPECT_EQ(requests(), before);
  Answer pack = call("server_order", {{"order", {{"type", "pack"}, {"id", 2}, {"extra", true}}}});
  ASSERT_TRUE(pack.ok()) << pack.text();
  // The body is rebuilt from the known fields: "extra" is gone and the keys are sorted.
  EXPECT_EQ(last_request()["body"], R"({"id":2,"type":"pack"})");
  EXPECT_EQ(last_request()["method"], "POST");
  EXPECT_TRUE(pack.value.contains("pay_url"));
  Answer plan = call("server_order", {{"order", {{"interval", "year"}, {"type", "plan"}, {"code", "pro"}}}});
  ASSERT_TRUE(plan.ok()) << plan.text();
  EXPECT_EQ(last_request()["body"], R"({"code":"pro","interval":"year","type":"plan"})");
  // A redirect is no success, and the order is not posted again anywhere (a 302 followed by curl
  // would turn it into a GET of the sink's "success"; a 307 would post it there).
  for (int status : {302, 307}) {
    script(*cloud, "/api/client/orders", {{"status", status}, {"location", sink->url() + "/api/client/orders"}});
    std::size_t n = requests();
    EXPECT_EQ(fails("server_order", {{"order", {{"type", "pack"}, {"id", 2}}}}), "后台返回的内容不对") << status;
    EXPECT_EQ(requests(), n + 1) << status;
  }
  EXPECT_TRUE(sink->log().empty()) << sink->log().dump();
  // An unknown order type is an argument error and names the argument.
  EXPECT_NE(fails("server_order", {{"order", {{"type", "gift"}}}}).find("order"), std::string::npos);

  // A refusal reads as its detail alone; an error body over 10 MiB counts as empty.
  auto refusal = [](std::size_t size) {
    // Builds valid JSON of exactly the given size: the head, then filler, with two bytes kept back
    // for the closing quote and brace.
    std::string head = R"({"error":"套餐已下架","pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  script(*cloud, "/api/client/orders", {{"status", 402}, {"body", ""}});
  // The sentence for an empty error body, kept as the yardstick for the oversized one below.
  const std::string bare = fails("server_order", {{"order", {{"type", "pack"}, {"id", 2}}}});
  EXPECT_NE(bare.find("（402）"), std::string::npos) << bare;
  script(*cloud, "/api/client/orders", {{"status", 402}, {"body", refusal(std::size_t{10} << 20)}});
  // At exactly 10 MiB, 10485760 bytes, the body is still read and its detail shown.
  EXPECT_EQ(fails("server_order", {{"order", {{"type", "pack"}, {"id", 2}}}}), "套餐已下架");
  script(*cloud, "/api/client/orders", {{"status", 402}, {"body", refusal((std::size_t{10} << 20) + 1)}});
  // One byte more and the detail is dropped, which leaves the same sentence as an empty body.
  EXPECT_EQ(fails("server_order", {{"order", {{"type", "pack"}, {"id", 2}}}}), bare);
}

TEST_F(CloudHost, GetRedirectsDropTheToken) {
  sign_up();
  // Another spelling of this machine, so the strict address rule lets the hop through.
  std::string local = cloud->url();
  local.replace(local.find("127.0.0.1"), 9, "localhost");
  script(*cloud, "/api/client/templates", {{"status", 302}, {"location", local + "/api/client/models"}});
  // The origin differs from the first request by host name alone, and that is enough for the token
  // to be left off.
  Answer a = call("server_data", {{"kind", "templates"}});
  // The second hop carries no token, so the service refuses it.
  EXPECT_NE(a.text().find("（401）"), std::string::npos) << a.text();
  EXPECT_EQ(last_request()["path"], "/api/client/models");
  EXPECT_FALSE(header(last_request(), "authorization"));
  // A hop to another host is never made.
  script(*cloud, "/api/client/templates", {{"status", 307}, {"location", sink->url() + "/api/client/templates"}});
  EXPECT_EQ(fails("server_data", {{"kind", "templates"}}), "连不上后台，请检查网络");
  EXPECT_TRUE(sink->log().empty());
  // At most five requests: the fifth redirect answer is the end.
  std::size_t before = requests();
  for (int i = 0; i < 5; ++i)
    script(*cloud, "/api/client/templates", {{"status", 302}, {"location", cloud->url() + "/api/client/templates"}});
  EXPECT_EQ(fails("server_data", {{"kind", "templates"}}), "连不上后台，请检查网络");
  // The first request and four hops. The fifth answer is a redirect as well, and no sixth request
  // follows it.
  EXPECT_EQ(requests(), before + 5);
  // A redirect that names no target is an unusable answer.
  script(*cloud, "/api/client/ai/jobs/7", {{"status", 302}, {"body", R"({"job":{"status":"succeeded"}})"}});
  // The body claims success, but with a redirect status it doesn't count.
  EXPECT_EQ(fails("generation_job", {{"id", 7}}), "后台返回的内容不对");
}

// A hand-edited file whose service address breaks the address rule: no call sends the token
// there (the sink on 127.0.0.2 stands for the foreign host), and signing out still works.
TEST_F(CloudHost, HandEditedAddressGetsNoToken) {
  sign_up();
  std::string file = settings_file();
  const std::string url = cloud->url();
  // The address must stand in the file literally, or the replacement below would have no position
  // to work on.
  ASSERT_NE(file.find(url), std::string::npos) << file;
  file.replace(file.find(url), url.size(), sink->url());
  // The temporary stream is closed at the end of this statement, so the edit is on disk before the
  // next call. The test relies on the host taking its settings from the file again without a
  // restart.
  std::ofstream(data() / "ai-settings.json", std::ios::binary | std::ios::trunc) << file;
  // A stored address that breaks the rule reads as none, so the account counts as signed out.
  const std::string refused = "还没有登录澜岑账号";
  const std::vector<std::pair<std::string, json>> calls = {
      {"server_data", {{"kind", "models"}}},
      {"generation_job", {{"id", 7}}},
      {"server_order", {{"order", {{"type", "pack"}, {"id", 2}}}}},
      {"generate", {{"req", {{"model", "url:a.png"}, {"prompt", "p"}, {"ratio", "1:1"}}}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(fails(name, args), refused) << name;
  Answer out = call("server_logout");
  // Signing out clears the account and the token locally even though no service can be told about
  // it.
  ASSERT_TRUE(out.ok()) << out.text();
  EXPECT_EQ(out.value["mode"], "off");
  EXPECT_EQ(out.value["server_token"], "");
  EXPECT_TRUE(sink->log().empty()) << sink->log().dump();
}

// What the service writes back shows the token and the password only as their masks.
TEST_F(CloudHost, PeerTextsShowOnlyMasks) {
  sign_up();
  // Made for its log entry: the page sees the token masked, so the plain one is taken from the
  // header the fake received.
  ASSERT_TRUE(call("server_data", {{"kind", "models"}}).ok());
  // Seven is the length of "Bearer " with its space.
  const std::string token = header(last_request(), "authorization").value_or("").substr(7);
  ASSERT_TRUE(token.starts_with("tok-")) << token;
  const std::string hidden = ai_mask(token);
  struct Case {
    std::string name, route;
    json args;
    json answer;
    std::string shown;
  };
  // The detail is found in three shapes: "error" as a string, "error" with a "message", and a
  // "message" at the top. The list command puts the status sentence in front of it, the other
  // three show it alone. The token has to be masked on each of these ways out.
  const std::vector<Case> cases = {
      {"server_order",
       "/api/client/orders",
       {{"order", {{"type", "pack"}, {"id", 2}}}},
       {{"status", 402}, {"body", {{"error", "令牌 " + token + " 没有额度"}}}},
       "令牌 " + hidden + " 没有额度"},
      {"server_data",
       "/api/client/ledger",
       {{"kind", "ledger"}},
       {{"status", 401}, {"body", {{"error", {{"message", "bad token " + token}}}}}},
       "密钥或令牌无效，或者没有权限（401）：bad token " + hidden},
      {"generation_job",
       "/api/client/ai/jobs/9",
       {{"id", 9}},
       {{"status", 404}, {"body", {{"message", "no job 9 for " + token}}}},
       "no job 9 for " + hidden},
      {"generate",
       "/api/client/ai/generate",
       {{"req", {{"model", "m"}, {"prompt", "p"}, {"ratio", "1:1"}}}},
       {{"status", 400}, {"body", {{"error", token}}}},
       hidden},
  };
  for (const auto& c : cases) {
    script(*cloud, c.route, c.answer);
    EXPECT_EQ(fails(c.name, c.args), c.shown) << c.name;
  }
  // A refused sign-in that quotes the password it was sent.
  const std::string password = "s3cret-pass-123";
  script(*cloud, "/api/client/login",
         {{"status", 401}, {"body", {{"error", {{"message", "密码 " + password + " 不对"}}}}}});
  EXPECT_EQ(fails("server_login", {{"url", cloud->url()}, {"account", "ann"}, {"password", password}}),
            "密码 s3c****-123 不对");
}

TEST_F(CloudHost, ListLimitCoversTheRedirects) {
  sign_up();
  // Two slow hops of 5 s each: the 8 s limit is for the whole exchange, not for each request.
  script(*cloud, "/api/client/billing",
         {{"status", 302}, {"location", cloud->url() + "/api/client/ledger"}, {"delay", 5000}});
  script(*cloud, "/api/client/ledger", {{"status", 200}, {"body", "{}"}, {"delay", 5000}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fails("server_data", {{"kind", "billing"}}), "连不上后台，请检查网络");
  // Measured from before the first hop, since the time spent there counts against the second.
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(took, 7.5);
  // Each hop alone would fit into eight seconds, but together they take ten. Ending before that
  // shows that both share one limit.
  EXPECT_LT(took, 9.5);
}

TEST_F(CloudHost, ServiceAnswersPassThroughTheShellWriter) {
  sign_up();
  // Keys come out sorted at every level and floats in their shortest form (nlohmann's own writer
  // would give 0.0012979999999999999).
  script(*cloud, "/api/client/models",
         {{"status", 200}, {"body", R"({"z":0.001298,"a":[1.5,100.0],"m":{"y":1,"b":"文"}})"}});
  // Posts directly instead of using call(), because parsing the answer and dumping it again would
  // hide the exact text the host wrote.
  auto r = post_json(host->base() + "/ipc/server_data", {{"kind", "models"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"a":[1.5,100.0],"m":{"b":"文","y":1},"z":0.001298})");
}

TEST_F(CloudHost, GenerateSendsOnceAndWordsTheOutcome) {
  sign_up();
  const std::string png = "data:image/png;base64,";
  // A null argument leaves "refs" out of the request altogether, which is how the outcome cases
  // below call it.
  auto req = [](json refs) {
    json r = {{"model", "url:a.png"}, {"prompt", "一只猫"}, {"ratio", "1:1"}, {"n", 1}};
    if (!refs.is_null()) r["refs"] = refs;
    return json{{"req", r}};
  };
  json four = json::array();
  for (int i = 0; i < 4; ++i) four.push_back({{"role", "reference"}, {"data", png + "AAAA"}});
  json five = four;
  five.push_back(four[0]);
  // Taken before the four refusals, to show that none of them reached the service.
  std::size_t before = requests();
  EXPECT_EQ(fails("generate", req(five)), "参考图最多 4 张");
  EXPECT_EQ(fails("generate", req(json::array({{{"role", "reference"}, {"data", "data:image/gif;base64,R0lG"}}}))),
            "参考图只支持 PNG、JPG、WebP 图片");
  EXPECT_EQ(fails("generate", req(json::array({{{"role", "cover"}, {"data", png + "AAAA"}}}))),
            "参考图只支持 PNG、JPG、WebP 图片");
  // 5 MiB are 5242880 bytes, and their Base64 is 1747627 groups of four, or 6990508 characters.
  // This text is one character longer and is refused; the one of exactly that length passes
  // further down.
  EXPECT_EQ(fails("generate", req(json::array({{{"role", "reference"}, {"data", png + std::string(6990509, 'A')}}}))),
            "参考图单张不能超过 5MB");
  EXPECT_EQ(requests(), before);
  Answer ok = call("generate", req(four));
  ASSERT_TRUE(ok.ok()) << ok.text();
  EXPECT_EQ(ok.value["job"]["status"], "running");
  json body = json::parse(last_request()["body"].get<std::string>());
  EXPECT_EQ(body["refs"].size(), 4u);
  // Compares the raw text, since parsing would lose the order in which the keys were sent.
  EXPECT_EQ(last_request()["body"].get<std::string>().substr(0, 10), R"({"model":")");
  Answer big =
      call("generate", req(json::array({{{"role", "first_frame"}, {"data", png + std::string(6990508, 'A')}}})));
  EXPECT_TRUE(big.ok()) << big.text();
  cloud->reset();  // the log no longer carries the 7 MB bodies

  // Follows the outcomes where the job may have been started although no usable answer came. A
  // user who simply tried again could then submit it twice.
  const std::string resubmit = "，这次生成可能已经提交，请先查结果，不要重复提交";
  struct Case {
    json answer;
    std::string text;
  };
  // A 500 or 502, a dropped connection, an unreadable 200 and a redirect all leave open whether
  // the job exists, so they carry the warning, and the 502's own detail is ignored. The 503 and
  // the 402 with a detail count as plain refusals and show the service's words.
  const std::vector<Case> cases = {
      {{{"status", 502}, {"body", R"({"error":"上游超时"})"}}, "没收到后台的回应（502）" + resubmit},
      {{{"status", 500}, {"body", ""}}, "没收到后台的回应（500）" + resubmit},
      {{{"status", 503}, {"body", R"({"error":{"message":"排队的人太多"}})"}}, "排队的人太多"},
      {{{"status", 402}, {"body", R"({"message":"积分不足"})"}}, "积分不足"},
      {{{"reset", true}}, "没收到后台的回应" + resubmit},
      {{{"status", 200}, {"body", "<html>"}}, "没收到后台的回应" + resubmit},
      {{{"status", 200}, {"deep", 100000}}, "没收到后台的回应" + resubmit},
      {{{"status", 307}, {"location", sink->url() + "/api/client/ai/generate"}}, "没收到后台的回应" + resubmit},
  };
  for (const auto& c : cases) {
    script(*cloud, "/api/client/ai/generate", c.answer);
    // Counted per case, so that a silent retry by the host would show up as a second request.
    std::size_t n = requests();
    EXPECT_EQ(fails("generate", req(nullptr)), c.text) << c.answer.dump();
    EXPECT_EQ(requests(), n + 1) << "exactly one POST: " << c.answer.dump();
  }
  EXPECT_TRUE(sink->log().empty());
}

TEST_F(CloudHost, GenerationJobIds) {
  sign_up();
  // With one poll the first query for a job answers "running" and the second "succeeded".
  cloud->config({{"polls", 1}});
  Answer made = call("generate", {{"req", {{"model", "url:a.png"}, {"prompt", "p"}, {"ratio", "1:1"}}}});
  ASSERT_TRUE(made.ok()) << made.text();
  json id = made.value["job"]["id"];
  Answer running = call("generation_job", {{"id", id}});
  ASSERT_TRUE(running.ok()) << running.text();
  EXPECT_EQ(running.value["job"]["status"], "running");
  // dump() turns the numeric id into its digits, so the number and its text must lead to the same
  // path.
  Answer done = call("generation_job", {{"id", id.dump()}});  // the same job by its text
  ASSERT_TRUE(done.ok()) << done.text();
  EXPECT_EQ(done.value["job"]["status"], "succeeded");
  EXPECT_EQ(last_request()["path"], "/api/client/ai/jobs/" + id.dump());

  struct Case {
    json id;
    std::string path;  // "" = refused before the network
  };
  // Whole numbers and plain text go into the path as they are, -7 included. A float is refused
  // even when its value is whole, as with 100.0, and so are null, an array and the text with an
  // underscore.
  const std::vector<Case> cases = {{42, "/api/client/ai/jobs/42"},
                                   {"42", "/api/client/ai/jobs/42"},
                                   {-7, "/api/client/ai/jobs/-7"},
                                   {1.5, ""},
                                   {100.0, ""},
                                   {nullptr, ""},
                                   {"a_b", ""},
                                   {json::array({1}), ""}};
  for (const auto& c : cases) {
    std::size_t n = requests();
    Answer a = call("generation_job", {{"id", c.id}});
    if (c.path.empty()) {
      EXPECT_EQ(a.text(), "任务编号无效") << c.id.dump();
      EXPECT_EQ(requests(), n) << c.id.dump();
    } else {
      // These jobs don't exist on the fake, so the proof that the id was accepted is the path that
      // was asked for.
      EXPECT_EQ(last_request()["path"], c.path) << c.id.dump();
      EXPECT_EQ(a.text(), "任务不存在") << c.id.dump();  // the fake's 404 detail, alone
    }
  }
  // A missing id is an argument error that names the key, unlike an id of the wrong form.
  EXPECT_NE(fails("generation_job").find("id"), std::string::npos);
}

// The page's road: submit, poll until the job ends, keep each output as it was listed.
TEST_F(CloudHost, FinishedJobsBecomeMedia) {
  sign_up();
  cloud->config({{"polls", 1}});
  struct Case {
    std::string model, kind, status, file;
  };
  // The model name steers the fake: "url:" and "b64:" choose how the file is delivered, and "fail"
  // makes a job that fails.
  const std::vector<Case> cases = {{"url:a.mp4", "video", "succeeded", "a.mp4"},
                                   {"b64:a.webp", "image", "succeeded", "a.webp"},
                                   {"fail", "image", "failed", ""}};
  for (const auto& c : cases) {
    Answer made = call("generate", {{"req", {{"model", c.model}, {"prompt", "p"}, {"ratio", "16:9"}}}});
    ASSERT_TRUE(made.ok()) << made.text();
    json job = made.value["job"];
    // The cap of five keeps a job that stays "running" from looping without end; the status check
    // after the loop then fails.
    for (int polls = 0; job["status"] == "running" && polls < 5; ++polls) {
      Answer a = call("generation_job", {{"id", job["id"]}});
      ASSERT_TRUE(a.ok()) << a.text();
      job = a.value["job"];
    }
    ASSERT_EQ(job["status"], c.status) << c.model;
    if (c.file.empty()) {
      EXPECT_EQ(job["error"], "生成失败，积分已退回");
      continue;
    }
    ASSERT_EQ(job["outputs"].size(), 1u);
    // The output goes in unchanged, whether it holds an address or inline data, so the save has to
    // understand both forms.
    Answer saved = call("save_generated", {{"kind", c.kind}, {"output", job["outputs"][0]}});
    ASSERT_TRUE(saved.ok()) << saved.text();
    std::ifstream in(media_dir() / saved.value["id"].get<std::string>(), std::ios::binary);
    std::string got{std::istreambuf_iterator<char>(in), {}};
    // The expected bytes are fetched straight from the fake, without the host in between.
    EXPECT_EQ(got, testing_http::request(cloud->url() + "/files/" + c.file).body) << c.model;
  }
}

TEST_F(CloudHost, SaveGeneratedSources) {
  sign_up();
  const std::string files = cloud->url() + "/files/";
  std::string local = cloud->url();
  // The same service by another name: localhost must pass the address rule just like 127.0.0.1.
  local.replace(local.find("127.0.0.1"), 9, "localhost");
  const std::string png_b64 = "iVBORw0KGgo=";  // the PNG signature
  const std::string wrong = "只能下载 https（或本机 http）地址的结果";
  struct Case {
    std::string kind;
    json output;
    std::string error;  // "" = saved
    // Zero means the size isn't checked.
    std::uint64_t size = 0;
  };
  // Inline data wins over an address, so the file "never-fetched" must not be asked for; its 12
  // characters with one "=" decode to 8 bytes. A null field counts as absent. Four redirects are
  // followed and five are too many. The 204, 206 and 304 answers are refused, as none brings a
  // whole file. At 31457280 bytes, which is 30 MiB, a file is still stored, while the larger
  // "over.png" is refused.
  const std::vector<Case> cases = {
      {"image", {{"url", files + "a.png"}}, ""},
      {"image", {{"url", files + "a.jpg"}, {"mime", "image/jpeg"}}, ""},
      {"image", {{"url", local + "/files/a.webp"}}, ""},
      {"video", {{"url", files + "a.mp4"}}, ""},
      {"video", {{"url", files + "a.mkv"}}, ""},
      {"image", {{"b64", png_b64}, {"url", files + "never-fetched"}}, "", 8},
      {"image", {{"b64", ""}}, "返回的内容不是图片"},
      {"video", {{"b64", ""}}, "返回的内容不是视频"},
      {"image", {{"b64", "iVBORw0KGgo"}}, "结果内容损坏"},
      {"image", {{"b64", " iVBORw0KGgo="}}, "结果内容损坏"},
      {"image", {{"b64", "data:image/png;base64," + png_b64}}, "结果内容损坏"},
      {"image", {{"b64", nullptr}, {"url", nullptr}}, "任务没有返回结果文件"},
      {"audio", {{"url", files + "a.png"}}, "只能保存图片或视频"},
      {"video", {{"url", files + "a.png"}}, "返回的内容不是视频"},
      {"image", {{"url", files + "page.html"}}, "返回的内容不是图片"},
      {"image", {{"url", "HTTP" + files.substr(4) + "a.png"}}, wrong},
      {"image", {{"url", "http://127.0.0.1.evil.example/files/a.png"}}, wrong},
      {"image", {{"url", "http://user@" + files.substr(7) + "a.png"}}, wrong},
      {"image", {{"url", sink->url() + "/files/a.png"}}, wrong},
      {"image", {{"url", "ftp://127.0.0.1/a.png"}}, wrong},
      {"image", {{"url", "https://"}}, wrong},
      {"image", {{"url", files + "hop/4/a.png"}}, ""},
      {"image", {{"url", files + "hop/5/a.png"}}, "下载结果失败：跳转次数太多"},
      {"image", {{"url", files + "rel/a.jpg"}}, ""},
      {"image", {{"url", files + "proto/a.png"}}, ""},
      {"image", {{"url", files + "nolocation"}}, "下载结果失败：跳转地址缺失"},
      {"image", {{"url", files + "status/204"}}, "下载结果失败（204）"},
      {"image", {{"url", files + "status/206"}}, "下载结果失败（206）"},
      {"image", {{"url", files + "status/304"}}, "下载结果失败（304）"},
      {"image", {{"url", files + "status/404"}}, "下载结果失败（404），链接可能已过期"},
      {"image", {{"url", "http://127.0.0.1:1/a.png"}}, "下载结果失败，请检查网络"},
      {"image", {{"url", files + "exact.png"}}, "", 31457280},
      {"image", {{"url", files + "over.png"}}, "素材没有存进项目目录：文件太大，不能超过 30MB"},
  };
  for (const auto& c : cases) {
    // Compared with the listing after the call: a save adds exactly one file, a failure must leave
    // the folder as it was.
    auto before = media_files();
    Answer a = call("save_generated", {{"kind", c.kind}, {"output", c.output}});
    auto after = media_files();
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok()) << c.output.dump() << ": " << a.text();
      std::string id = a.value["id"];
      // Compares the whole dump, so an extra field in the answer would fail too.
      EXPECT_EQ(a.value.dump(), json({{"id", id}, {"kind", c.kind}}).dump());
      EXPECT_TRUE(id.starts_with("gen-")) << id;
      ASSERT_EQ(after.size(), before.size() + 1) << c.output.dump();
      EXPECT_TRUE(std::binary_search(after.begin(), after.end(), id));
      if (c.size) {
        EXPECT_EQ(fs::file_size(media_dir() / id), c.size);
      }
    } else {
      EXPECT_EQ(a.text(), c.error) << c.output.dump();
      EXPECT_EQ(after, before) << "a failed save leaves nothing: " << c.output.dump();
    }
  }
  // Checked over the whole log of the test, since the request could have been made at some other
  // point than last.
  for (const auto& logged : cloud->log()) EXPECT_NE(logged["path"], "/files/never-fetched");
  EXPECT_TRUE(sink->log().empty()) << sink->log().dump();
}

namespace {

// Standard Base64 with "=" fill, for inline results made here.
std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every three bytes begun: 8 bytes need 12.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Goes through uint8_t first, because a plain char above 0x7F may be negative and would fill
    // the upper bits with ones.
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    // A last group of two bytes gets one "=", and a group of one byte gets two.
    out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? abc[n & 63] : '=';
  }
  return out;
}

}  // namespace

// Inline images up to the image limit reach the save; only past it does the size rule answer, and
// the command's body bound sits above the largest Base64 text the rule lets through.
TEST_F(CloudHost, InlineImagesUpToTheirLimit) {
  const std::string png_head = "\x89PNG\r\n\x1a\n";
  // The signature is enough for the content to count as a PNG, so the rest can be zeros up to the
  // wanted size.
  auto png = [&](std::size_t size) { return png_head + std::string(size - png_head.size(), '\0'); };
  const std::string b64_25 = base64(png(25u << 20));
  // 26214400 bytes make 8738134 groups of four characters. This is already above the 32 MB that
  // other commands accept.
  ASSERT_EQ(b64_25.size(), 34952536u);
  Answer a = call("save_generated", {{"kind", "image"}, {"output", {{"b64", b64_25}}}});
  ASSERT_TRUE(a.ok()) << a.text().substr(0, 200);
  EXPECT_EQ(fs::file_size(media_dir() / a.value["id"].get<std::string>()), 25u << 20);
  const std::string b64_30 = base64(png(30u << 20));
  // 31457280 bytes make 10485760 groups, which is 40 MiB of text. The command's bound of 41 MB
  // leaves room for the JSON around it.
  ASSERT_EQ(b64_30.size(), 41943040u);
  Answer full = call("save_generated", {{"kind", "image"}, {"output", {{"b64", b64_30}, {"mime", "image/png"}}}});
  ASSERT_TRUE(full.ok()) << full.text().substr(0, 200);
  EXPECT_EQ(fs::file_size(media_dir() / full.value["id"].get<std::string>()), 30u << 20);
  // Eight characters past the limit: the size sentence, not the body bound.
  auto before = media_files();
  // 30 MiB divide evenly by three, so the text has no "=" at its end and can be extended: eight
  // more characters are six more bytes and still valid Base64.
  EXPECT_EQ(fails("save_generated", {{"kind", "image"}, {"output", {{"b64", b64_30 + "AAAAAAAA"}}}}),
            "结果太大，图片不能超过 30MB");
  EXPECT_EQ(media_files(), before);
  // Past its own bound the body is refused unread; every other command keeps 32 MB.
  EXPECT_EQ(fails("save_generated", {{"kind", "image"}, {"output", {{"b64", std::string(41u << 20, 'A')}}}}),
            "命令 save_generated 的请求内容太大：JSON 内容不能超过 41 MB");
  // The digits alone fill 32 MiB and the JSON around them takes the body past the bound, so the
  // size is reported and not the form of the id.
  EXPECT_EQ(fails("generation_job", {{"id", std::string(32u << 20, '7')}}),
            "命令 generation_job 的请求内容太大：JSON 内容不能超过 32 MB");
}

TEST_F(CloudHost, BrokenDownloadLeavesNoFile) {
  sign_up();
  auto before = media_files();
  std::string text =
      fails("save_generated", {{"kind", "image"}, {"output", {{"url", cloud->url() + "/files/short.png"}}}});
  // Pins just the failure and not its wording.
  EXPECT_FALSE(text.starts_with("<ok>")) << text;
  // What had arrived before the break must not stay behind in the media folder.
  EXPECT_EQ(media_files(), before);
}

TEST_F(CloudHost, LocalResultsNeedALocalService) {
  sign_out();
  // Signed out after a sign-in the address stays; a data folder without settings has none.
  fs::remove(data() / "ai-settings.json");
  // With no service address stored, a plain http result is refused even when it is on this
  // machine.
  EXPECT_EQ(fails("save_generated", {{"kind", "image"}, {"output", {{"url", cloud->url() + "/files/a.png"}}}}),
            "只能下载 https（或本机 http）地址的结果");
  sign_up();
  // The very same address is accepted once the sign-in has stored a local service.
  EXPECT_TRUE(call("save_generated", {{"kind", "image"}, {"output", {{"url", cloud->url() + "/files/a.png"}}}}).ok());
}

TEST_F(CloudHost, HttpsResultsNeedATrustedCertificate) {
  sign_up();
  // The address rule lets any https address through; the certificate check still holds (this
  // peer's certificate is self-signed), so nothing is stored.
  support::FakePeer tls("127.0.0.1", {"--tls", "--routes", ORVANE_FAKE_CLOUD});
  // Makes sure the peer really speaks TLS; otherwise the save below could fail for another reason
  // and the test would prove nothing.
  ASSERT_TRUE(tls.url().starts_with("https://")) << tls.first_line();
  auto before = media_files();
  EXPECT_EQ(fails("save_generated", {{"kind", "image"}, {"output", {{"url", tls.url() + "/files/a.png"}}}}),
            "下载结果失败，请检查网络");
  EXPECT_EQ(media_files(), before);
}

TEST_F(CloudHost, ConcurrentSavesGetTheirOwnFiles) {
  sign_up();
  auto before = media_files();
  std::vector<std::future<Answer>> saves;
  const std::vector<std::string> names = {"a.png", "a.jpg", "a.webp", "a.png", "a.jpg", "a.webp", "a.png", "a.jpg"};
  // The name is captured by value, as the loop variable is gone by the time a thread runs. The
  // other captures outlive the threads, because the futures are waited for inside this test.
  for (const auto& n : names)
    saves.push_back(std::async(std::launch::async, [&, n] {
      return call("save_generated", {{"kind", "image"}, {"output", {{"url", cloud->url() + "/files/" + n}}}});
    }));
  std::set<std::string> ids;
  // saves[i] belongs to names[i] whichever finishes first, so mixed-up contents would show in the
  // comparison below.
  for (std::size_t i = 0; i < saves.size(); ++i) {
    Answer a = saves[i].get();
    ASSERT_TRUE(a.ok()) << a.text();
    std::string id = a.value["id"];
    ids.insert(id);
    auto want = testing_http::request(cloud->url() + "/files/" + names[i]).body;
    std::ifstream in(media_dir() / id, std::ios::binary);
    std::string got{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(got, want) << names[i];
  }
  // A set drops duplicates, so eight entries mean that no two saves were given the same id.
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(media_files().size(), before.size() + 8);
}

// A save repeated for the same job and output (the page saving again after it left before the
// first save answered) answers the medium the first one made, and stores and fetches nothing.
TEST_F(CloudHost, OneOutputIsStoredOnce) {
  sign_up();
  const json png = {{"url", cloud->url() + "/files/a.png"}};
  // Counts downloads of this one file in the fake's log; each comparison adds 0 or 1.
  auto fetches = [&] {
    std::size_t n = 0;
    for (const auto& logged : cloud->log()) n += logged["path"] == "/files/a.png";
    return n;
  };
  // The extra keys are merged beside "kind" and "output", so "job" and "index" are arguments of
  // the command and not part of the output.
  auto save = [&](const json& extra, const json& output) {
    json args = {{"kind", "image"}, {"output", output}};
    args.update(extra);
    return call("save_generated", args);
  };
  auto before = media_files();
  Answer first = save({{"job", 41}, {"index", 0}}, png);
  ASSERT_TRUE(first.ok()) << first.text();
  const std::string id = first.value["id"];
  const std::size_t fetched = fetches();
  // All three mean the same output: the job may come as a number or as its text, and a missing
  // index counts as 0.
  for (const json& again : {json{{"job", 41}, {"index", 0}}, json{{"job", "41"}, {"index", 0}}, json{{"job", 41}}}) {
    Answer a = save(again, png);
    ASSERT_TRUE(a.ok()) << a.text();
    EXPECT_EQ(a.value.dump(), json({{"id", id}, {"kind", "image"}}).dump()) << again.dump();
  }
  EXPECT_EQ(fetches(), fetched) << "a repeat downloads nothing";
  EXPECT_EQ(media_files().size(), before.size() + 1);

  // Another output, another job, or no job at all: a medium of its own each.
  std::set<std::string> ids = {id};
  // The empty object appears twice on purpose: without a job there is nothing to recognise a
  // repeat by, so both saves make a medium. A null job counts as none.
  for (const json& other : {json{{"job", 41}, {"index", 1}}, json{{"job", 42}, {"index", 0}}, json::object(),
                            json::object(), json{{"job", nullptr}}}) {
    Answer a = save(other, png);
    ASSERT_TRUE(a.ok()) << a.text();
    // insert reports false for an id that was already there, so this fails if a save is answered
    // with an earlier medium.
    EXPECT_TRUE(ids.insert(a.value["id"].get<std::string>()).second) << other.dump();
  }
  // The first medium and the five just made.
  EXPECT_EQ(media_files().size(), before.size() + 6);

  // Inline results too; and two saves of one output at once make one medium.
  const json inline_png = {{"b64", "iVBORw0KGgo="}};
  // Both threads may start before either has stored anything, so looking for an earlier result
  // isn't enough: the second save has to wait for the first or share its outcome.
  auto one = std::async(std::launch::async, [&] { return save({{"job", "j-7"}, {"index", 2}}, inline_png); });
  auto two = std::async(std::launch::async, [&] { return save({{"job", "j-7"}, {"index", 2}}, inline_png); });
  Answer a1 = one.get(), a2 = two.get();
  ASSERT_TRUE(a1.ok() && a2.ok()) << a1.text() << " / " << a2.text();
  EXPECT_EQ(a1.value["id"], a2.value["id"]);
  // One more than before, although two saves ran.
  EXPECT_EQ(media_files().size(), before.size() + 7);

  // A medium that is gone is made again.
  fs::remove(media_dir() / id);
  Answer remade = save({{"job", 41}, {"index", 0}}, png);
  ASSERT_TRUE(remade.ok()) << remade.text();
  // The new medium has a new id, so the remembered one must be checked against the folder before
  // it is answered.
  EXPECT_NE(remade.value["id"], id);
  EXPECT_TRUE(fs::exists(media_dir() / remade.value["id"].get<std::string>()));

  // The job number follows the same rule here as in generation_job, where this text is refused
  // too.
  EXPECT_EQ(fails("save_generated", {{"kind", "image"}, {"output", png}, {"job", "a_b"}}), "任务编号无效");
  std::string bad_index = fails("save_generated", {{"kind", "image"}, {"output", png}, {"job", 41}, {"index", -1}});
  EXPECT_NE(bad_index.find("index"), std::string::npos) << bad_index;
}

TEST_F(CloudHost, HugeAndDeepAnswersAreRefused) {
  sign_up();
  cloud->config({{"big", "templates"}});
  EXPECT_EQ(fails("server_data", {{"kind", "templates"}}), "后台返回的内容不对");
  // Null turns the oversized answer off again, so it doesn't reach later requests.
  cloud->config({{"big", nullptr}});
  // Nesting this deep can exhaust the stack of a reader that calls itself for each level, and that
  // would take the whole host down and not just this call.
  script(*cloud, "/api/client/models", {{"deep", 100000}});
  EXPECT_EQ(fails("server_data", {{"kind", "models"}}), "后台返回的内容不对");
  script(*cloud, "/api/client/ai/jobs/42", {{"deep", 100000}});
  EXPECT_EQ(fails("generation_job", {{"id", 42}}), "后台返回的内容不对");
  // The host is still there and answers the next call.
  EXPECT_TRUE(call("server_data", {{"kind", "models"}}).ok());
}

// Sets no sign-in state of its own, so the argument errors have to come out the same whether or
// not an account is signed in.
TEST_F(CloudHost, ArgumentErrorsNameCommandAndKey) {
  struct Case {
    std::string name;
    json args;
    std::string key;
  };
  // For a fault inside "order", "req" or "output" the outer argument is the key that must be
  // named. Numbers are strict: 1.0 is no valid pack id and 5.0 no valid duration.
  const std::vector<Case> cases = {
      {"server_register", {{"url", "u"}, {"account", "a"}}, "password"},
      {"server_login", {{"url", 1}, {"account", "a"}, {"password", "p"}}, "url"},
      {"server_data", {{"kind", nullptr}}, "kind"},
      {"server_order", {{"order", json::array({1})}}, "order"},
      {"server_order", {{"order", {{"type", "x"}}}}, "order"},
      {"server_order", {{"order", {{"type", "pack"}, {"id", 1.0}}}}, "order"},
      {"generate", {{"req", 5}}, "req"},
      {"generate", {{"req", {{"model", "m"}, {"prompt", "p"}}}}, "req"},
      {"generate", {{"req", {{"model", "m"}, {"prompt", "p"}, {"ratio", "r"}, {"duration", 5.0}}}}, "req"},
      {"generation_job", json::object(), "id"},
      {"save_generated", {{"kind", "video"}}, "output"},
      {"save_generated", {{"kind", "video"}, {"output", {{"url", 5}}}}, "output"},
  };
  for (const auto& c : cases) {
    std::string text = fails(c.name, c.args);
    EXPECT_NE(text.find(c.name), std::string::npos) << text;
    EXPECT_NE(text.find(c.key), std::string::npos) << text;
  }
  // The store path is resolved first, then the kind is checked.
  EXPECT_EQ(fails("save_generated", {{"kind", "audio"}, {"output", json::object()}}), "只能保存图片或视频");
}
