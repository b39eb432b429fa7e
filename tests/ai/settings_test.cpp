/*
 * Runs the AI settings code through tables of inputs: which addresses are accepted, how a key is
 * masked, how file text becomes a record and then the view a page gets, and how a page's edits
 * merge into what is stored. Reading yields a record or a failure, the public view masks it, and
 * merging yields a new record or an error text. The mask ties both ends together: the page
 * receives it and may send it back, and the merge has to recognise it. The tests share no changing
 * state, so their order does not matter.
 */
#include "ai/settings.h"
#include "ai/address.h"

#include <gtest/gtest.h>

namespace {

using ai::Settings;

TEST(AiAddress, OnlyHttpsOrThisMachine) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"", true},
      {"https://api.example.com/v1", true},
      {"https://h", true},
      {"https://h:8443?x", true},
      // No host after the scheme: stored as "https:", such an address never reaches a service.
      {"https://", false},
      {"https:///v1", false},
      {"https://?x", false},
      {"https://#f", false},
      {"https://:443", false},
      {"https:", false},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8080/v1", true},
      {"http://localhost", true},
      {"http://localhost:3000/api?x=1", true},
      {"http://localhost#frag", true},
      {"http://", false},
      {"http://example.com", false},
      {"HTTP://127.0.0.1", false},
      {"Https://x", false},
      {"ftp://127.0.0.1", false},
      // A prefix test lets these through and the key goes in clear text to another host.
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost.evil.example/v1", false},
      {"http://127.0.0.1@evil.example", false},
      {"http://localhost:80@evil.example", false},
      {"http://127.0.0.1\\@evil.example", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:80a", false},
      {"http://127.0.0.10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::address_allowed(c.address), c.allowed) << c.address;
}

// Up to eight characters give four asterisks, which hides the length; from nine on, the first
// three and last four stay readable. The limit counts characters, not UTF-8 bytes: the eight
// Chinese characters take 24 bytes and are still masked whole.
TEST(AiSettings, MaskCountsCharacters) {
  EXPECT_EQ(ai::mask(""), "");
  EXPECT_EQ(ai::mask("a"), "****");
  EXPECT_EQ(ai::mask("12345678"), "****");
  EXPECT_EQ(ai::mask("123456789"), "123****6789");
  EXPECT_EQ(ai::mask("一二三四五六七八九"), "一二三****六七八九");
  EXPECT_EQ(ai::mask("一二三四五六七八"), "****");
}

// Settings files and what the page sees of them.
TEST(AiSettings, FilesToPublic) {
  struct Case {
    const char* text;
    ai::Public view;
  };
  // Expected view when read fails and the loop falls back to the defaults: a null, non-string or
  // duplicated field, text after the object, a top level that is no object, or empty input. A
  // valid object without a mode differs, as its mode stays empty instead of becoming "off".
  const ai::Public off{"off", "", "", "", "", "", "", "", false};
  const Case cases[] = {
      {R"({"mode":"key"})", {"key", "", "", "", "", "", "", "", false}},
      {R"({"mode":null})", off},
      {R"({"mode":3})", off},
      {R"({"mode":"key","model":"a","model":"b"})", off},
      {R"({"provider":"openai"})", {"", "openai", "", "", "", "", "", "", false}},
      {R"(  {"mode":"server","server_url":"https://s","server_account":"me","x":1}  )",
       {"server", "", "", "", "", "https://s", "", "me", false}},
      {R"({"mode":"key"} x)", off},
      {R"([1,2])", off},
      {R"("key")", off},
      {"", off},
      {R"({"mode":"key","model":"m","api_key":"sk-1234567890"})",
       {"key", "", "", "m", "sk-****7890", "", "", "", true}},
      {R"({"mode":"key","model":"m","api_key":"sk-1234567890","provider":"other"})",
       {"key", "other", "", "m", "sk-****7890", "", "", "", false}},
      {R"({"mode":"server","server_url":" https://s ","server_token":"t"})",
       {"server", "", "", "", "", " https://s ", "****", "", true}},
  };
  for (const auto& c : cases) {
    auto s = ai::read(c.text);
    ai::Public got = s ? s->to_public() : Settings::defaults().to_public();
    EXPECT_EQ(got, c.view) << c.text;
  }
}

TEST(AiSettings, PublicAndFileBytes) {
  Settings s;
  s.mode = "key";
  s.provider = "anthropic";
  s.base_url = "http://127.0.0.1:9/x";
  s.model = "m\"1";
  s.api_key = "sk-abcdefghijk";
  s.server_url = "https://cloud";
  s.server_token = "tok";
  s.server_account = "张三";
  // Compared as an exact string, so field order, escaping and unescaped Chinese text all count.
  // The 14-character key shows as "sk-****hijk", and the three-character token as asterisks alone.
  EXPECT_EQ(ai::write(s.to_public()),
            R"({"mode":"key","provider":"anthropic","base_url":"http://127.0.0.1:9/x","model":"m\"1",)"
            R"("api_key":"sk-****hijk","server_url":"https://cloud","server_token":"****","server_account":"张三",)"
            R"("ready":true})");
  // Unlike the public form, the file is indented by two spaces, has no final line break and leaves
  // out "ready".
  EXPECT_EQ(ai::file_text(s),
            "{\n  \"mode\": \"key\",\n  \"provider\": \"anthropic\",\n  \"base_url\": \"http://127.0.0.1:9/x\",\n"
            "  \"model\": \"m\\\"1\",\n  \"server_url\": \"https://cloud\",\n  \"server_account\": \"张三\"\n}");
  // The file never holds a secret.
  EXPECT_EQ(ai::file_text(s).find("sk-"), std::string::npos);
  // This search would also hit the field name "server_token", so the name has to be absent as well
  // as the value.
  EXPECT_EQ(ai::file_text(s).find("tok"), std::string::npos);
}

TEST(AiSettings, BaseAndReady) {
  Settings s;
  s.mode = "key";
  s.model = " m ";
  s.api_key = "k";
  EXPECT_EQ(s.base(), "https://api.openai.com/v1");
  EXPECT_TRUE(s.ready());
  s.provider = "anthropic";
  EXPECT_EQ(s.base(), "https://api.anthropic.com");
  // An unknown provider has no default address, so base() is empty and a key and model are not
  // enough to be ready.
  s.provider = "mystery";
  EXPECT_EQ(s.base(), "");
  EXPECT_FALSE(s.ready());
  // An address of its own takes precedence over the provider, so even "mystery" becomes ready.
  // Outer spaces and all three trailing slashes are dropped.
  s.base_url = " http://127.0.0.1:5/v1/// ";
  EXPECT_EQ(s.base(), "http://127.0.0.1:5/v1");
  EXPECT_TRUE(s.ready());
  // U+3000 is the ideographic space; trimming must know more than ASCII blanks for this model to
  // count as empty.
  s.model = "\u3000";
  EXPECT_FALSE(s.ready());
  Settings server;
  server.mode = "server";
  server.server_url = "https://s";
  EXPECT_FALSE(server.ready());
  server.server_token = "\u00a0t";
  EXPECT_TRUE(server.ready());
  server.mode = "";
  EXPECT_FALSE(server.ready());
}

Settings stored() {
  Settings s;
  s.mode = "server";
  s.api_key = "sk-stored-key-1";
  s.server_url = "https://cloud";
  s.server_token = "token-stored-1";
  s.server_account = "acct";
  return s;
}

TEST(AiSettings, MergeTable) {
  struct Case {
    const char* name;
    // Edits a page whose mode is already "server". Some rows capture cur by reference, so it is
    // declared before the table and outlives it.
    std::function<void(Settings&)> page;
    std::string error;  // "" = accepted
    // Runs only for accepted rows, which lets refused rows pass nullptr.
    std::function<void(const Settings&)> check;
  };
  const Settings cur = stored();
  const std::string addr_error(ai::address_refused_text);
  const std::vector<Case> cases = {
      {"masked key and token keep both",
       [&](Settings& p) {
         // The page sends back the mask it was shown, here "sk-****ey-1". A value equal to the
         // mask of the stored key means "unchanged"; storing it literally would destroy the key.
         p.api_key = ai::mask(cur.api_key);
         p.server_token = ai::mask(cur.server_token);
       },
       "",
       [&](const Settings& m) {
         EXPECT_EQ(m.api_key, cur.api_key);
         EXPECT_EQ(m.server_token, cur.server_token);
         EXPECT_EQ(m.server_account, "acct");
       }},
      {"blank fields keep both", [](Settings& p) { p.api_key = " \u3000"; }, "",
       [&](const Settings& m) {
         EXPECT_EQ(m.api_key, cur.api_key);
         EXPECT_EQ(m.server_token, cur.server_token);
       }},
      {"new key trimmed", [](Settings& p) { p.api_key = "\u00a0sk-new\n"; }, "",
       [](const Settings& m) { EXPECT_EQ(m.api_key, "sk-new"); }},
      {"new token drops the account", [](Settings& p) { p.server_token = "other"; }, "",
       [](const Settings& m) {
         // The stored account "acct" must not be carried over to a different token.
         EXPECT_EQ(m.server_token, "other");
         EXPECT_EQ(m.server_account, "");
       }},
      {"the page's account name is never used", [](Settings& p) { p.server_account = "evil"; }, "",
       [](const Settings& m) { EXPECT_EQ(m.server_account, "acct"); }},
      {"addresses trimmed, trailing slashes gone",
       [](Settings& p) {
         p.base_url = "  https://x/v1/// ";
         p.server_url = "http://localhost:8/";
         p.model = " gpt ";
       },
       "",
       [](const Settings& m) {
         EXPECT_EQ(m.base_url, "https://x/v1");
         EXPECT_EQ(m.server_url, "http://localhost:8");
         EXPECT_EQ(m.model, "gpt");
       }},
      {"https:// alone as base", [](Settings& p) { p.base_url = "https://"; }, addr_error, nullptr},
      {"https:// alone as cloud address", [](Settings& p) { p.server_url = " https:/// "; }, addr_error, nullptr},
      {"mode with a space", [](Settings& p) { p.mode = " key"; }, std::string(ai::unknown_mode_text), nullptr},
      {"mode capitalised", [](Settings& p) { p.mode = "Key"; }, std::string(ai::unknown_mode_text), nullptr},
      {"mode checked before provider",
       [](Settings& p) {
         // Both fields are wrong, so the expected text pins down which check comes first.
         p.mode = "x";
         p.provider = "y";
       },
       std::string(ai::unknown_mode_text), nullptr},
      {"provider OpenAI in server mode", [](Settings& p) { p.provider = "OpenAI"; },
       std::string(ai::unknown_provider_text), nullptr},
      {"plain http elsewhere", [](Settings& p) { p.base_url = "http://example.com"; }, addr_error, nullptr},
      {"lookalike host", [](Settings& p) { p.server_url = "http://127.0.0.1.evil.example"; }, addr_error, nullptr},
      {"user part", [](Settings& p) { p.server_url = "http://127.0.0.1@evil.example"; }, addr_error, nullptr},
      {"line break inside a key", [](Settings& p) { p.api_key = "sk-1\r\nx-evil: 1"; }, std::string(ai::control_text),
       nullptr},
      {"NUL inside a token", [](Settings& p) { p.server_token = std::string("t\0k", 3); },
       std::string(ai::control_text), nullptr},
  };
  for (const auto& c : cases) {
    Settings page;
    page.mode = "server";
    c.page(page);
    auto m = Settings::merge(cur, page);
    if (c.error.empty()) {
      // Has to be an ASSERT: going on would dereference a result that holds an error.
      ASSERT_TRUE(m) << c.name << ": " << m.error();
      c.check(*m);
    } else {
      ASSERT_FALSE(m) << c.name;
      EXPECT_EQ(m.error(), c.error) << c.name;
    }
  }
}

}  // namespace
