// The settings with the real credential store: a private gnome-keyring under its own D-Bus session,
// set up by tests/support/with-keyring.sh, which names the state in ORVANE_TEST_KEYRING:
//   unlocked                          Keyring.*
//   locked-before / locked / locked-after   LockedBefore.*, Locked.*, LockedAfter.* over one keyring
//   nobus                             NoBus.*
//   stalled                           Stalled.* (the daemon holds its bus name and never answers)
// A suite whose state is not the one set up skips, so the program never reaches the user's own
// keyring when it is run by hand.
#include "ai/address.h"
#include "ai/settings.h"
#include "platform/vault.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ai::Settings;
using vault::Entry;

std::string keyring_state() {
  const char* s = std::getenv("ORVANE_TEST_KEYRING");
  return s ? s : "";
}

#define REQUIRE_KEYRING(state)                                                           \
  do {                                                                                   \
    if (keyring_state() != (state)) GTEST_SKIP() << "needs with-keyring.sh (" state ")"; \
  } while (0)

// The private home the wrapper made; everything the program writes lands below its parent.
fs::path home() { return fs::path(std::getenv("HOME")); }
fs::path root() { return home().parent_path(); }
fs::path settings_path() { return fs::path(std::getenv("XDG_DATA_HOME")) / "app.orvane.studio" / "ai-settings.json"; }

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777u) : 0u;
}

// Every file under the private folders whose bytes hold `secret` (the keyring's own files are
// encrypted, so a clear-text copy anywhere shows up here).
std::vector<std::string> files_holding(const std::string& secret) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root(), fs::directory_options::skip_permission_denied)) {
    if (!e.is_regular_file()) continue;
    if (bytes_of(e.path()).find(secret) != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "ai-settings.json") out.push_back(e.path().filename().string());
  return out;
}

Settings key_mode(std::string key) {
  Settings s;
  s.mode = "key";
  s.provider = "openai";
  s.base_url = "https://api.example.test/v1";
  s.model = "m-1";
  s.api_key = std::move(key);
  return s;
}

// The page saving with the key field left blank and the token field showing its mask.
std::expected<Settings, std::string> blank_save(const fs::path& path) {
  return ai::update(path, [](const Settings& current) {
    Settings page = current;
    page.api_key = "";
    page.server_token = ai::mask(current.server_token);
    page.model = "m-2";
    return Settings::merge(current, page);
  });
}

// ---- unlocked keyring ----

struct Keyring : ::testing::Test {
  void SetUp() override {
    REQUIRE_KEYRING("unlocked");
    std::error_code ec;
    fs::remove_all(settings_path().parent_path(), ec);
    ASSERT_TRUE(vault::write(Entry::api_key, ""));
    ASSERT_TRUE(vault::write(Entry::server_token, ""));
  }
};

TEST_F(Keyring, EntriesRoundTripAndAnEmptySecretRemovesOne) {
  ASSERT_TRUE(vault::write(Entry::api_key, "sk-钥匙-0001"));
  ASSERT_TRUE(vault::write(Entry::server_token, "tok-0001"));
  EXPECT_EQ(vault::read(Entry::api_key).value_or("?"), "sk-钥匙-0001");
  EXPECT_EQ(vault::read(Entry::server_token).value_or("?"), "tok-0001");
  ASSERT_TRUE(vault::write(Entry::api_key, "sk-replaced-0002"));
  EXPECT_EQ(vault::read(Entry::api_key).value_or("?"), "sk-replaced-0002");
  ASSERT_TRUE(vault::write(Entry::api_key, ""));
  EXPECT_EQ(vault::read(Entry::api_key).value_or("?"), "");
  EXPECT_EQ(vault::read(Entry::server_token).value_or("?"), "tok-0001");
  // Removing what is not there is fine.
  EXPECT_TRUE(vault::write(Entry::api_key, ""));
}

TEST_F(Keyring, StoreKeepsSecretsOnlyInTheKeyring) {
  Settings s = key_mode("sk-secret-store-31415");
  s.server_url = "https://cloud.example.test";
  s.server_token = "tok-secret-store-27182";
  s.server_account = "张三";
  ASSERT_TRUE(ai::store(settings_path(), s));
  EXPECT_EQ(bytes_of(settings_path()), ai::file_text(s));
  EXPECT_EQ(mode_of(settings_path()), 0600u);
  EXPECT_EQ(vault::read(Entry::api_key).value_or("?"), s.api_key);
  EXPECT_EQ(vault::read(Entry::server_token).value_or("?"), s.server_token);
  EXPECT_EQ(files_holding(s.api_key), std::vector<std::string>{});
  EXPECT_EQ(files_holding(s.server_token), std::vector<std::string>{});
  EXPECT_EQ(leftovers(settings_path().parent_path()), std::vector<std::string>{});
  Settings back = ai::load(settings_path());
  EXPECT_EQ(back, s);
  EXPECT_TRUE(back.ready());
}

TEST_F(Keyring, OldFileSecretsMoveToTheKeyring) {
  put_file(settings_path(),
           R"({"mode":"key","model":"m","api_key":"sk-old-file-16180","server_token":"tok-old-file-14142"})");
  Settings s = ai::load(settings_path());
  EXPECT_EQ(s.api_key, "sk-old-file-16180");
  EXPECT_EQ(s.server_token, "tok-old-file-14142");
  EXPECT_TRUE(s.ready());
  EXPECT_EQ(vault::read(Entry::api_key).value_or("?"), "sk-old-file-16180");
  EXPECT_EQ(vault::read(Entry::server_token).value_or("?"), "tok-old-file-14142");
  EXPECT_EQ(bytes_of(settings_path()), ai::file_text(s));
  EXPECT_EQ(mode_of(settings_path()), 0600u);
  EXPECT_EQ(files_holding("sk-old-file-16180"), std::vector<std::string>{});
  EXPECT_EQ(files_holding("tok-old-file-14142"), std::vector<std::string>{});
  // Loading again reads them from the keyring.
  EXPECT_EQ(ai::load(settings_path()), s);
}

// A stored address that breaks the rule (the "https:" an old save made of "https://", or a hand
// edit) reads as no address: the mode is not ready, so nothing is sent there, and a save of what
// the page then shows is accepted.
TEST_F(Keyring, StoredAddressesThatBreakTheRuleReadAsAbsent) {
  ASSERT_TRUE(vault::write(Entry::api_key, "sk-stored-key-11235"));
  ASSERT_TRUE(vault::write(Entry::server_token, "tok-stored-58132"));
  struct Case {
    std::string base, server;
    std::string want_base, want_server;
  };
  const std::vector<Case> cases = {
      {"https:", "https:", "", ""},
      {"http://127.0.0.2:9/v1", "http://127.0.0.2:9", "", ""},
      {"https://", "http://evil.example", "", ""},
      {" https://api.example.test/v1 ", " http://127.0.0.1:9 ", " https://api.example.test/v1 ",
       " http://127.0.0.1:9 "},
  };
  for (const auto& c : cases) {
    put_file(settings_path(), R"({"mode":"server","model":"m","base_url":")" + c.base + R"(","server_url":")" +
                                  c.server + R"(","server_account":"acct"})");
    Settings s = ai::load(settings_path());
    EXPECT_EQ(s.base_url, c.want_base) << c.base;
    EXPECT_EQ(s.server_url, c.want_server) << c.server;
    EXPECT_EQ(s.ready(), !c.want_server.empty()) << c.server;
    auto saved = blank_save(settings_path());
    EXPECT_TRUE(saved) << c.server << ": " << saved.error();
  }
}

TEST_F(Keyring, BlankOrMaskedSaveKeepsTheSecrets) {
  Settings s = key_mode("sk-kept-secret-9999");
  s.server_token = "tok-kept-secret-8888";
  s.server_account = "acct";
  ASSERT_TRUE(ai::store(settings_path(), s));
  auto saved = blank_save(settings_path());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->to_public().api_key, "sk-****9999");
  EXPECT_EQ(saved->server_account, "acct");
  EXPECT_EQ(vault::read(Entry::api_key).value_or("?"), "sk-kept-secret-9999");
  EXPECT_EQ(vault::read(Entry::server_token).value_or("?"), "tok-kept-secret-8888");
  EXPECT_EQ(ai::load(settings_path()).model, "m-2");
  // A refused merge writes nothing at all.
  const std::string before = bytes_of(settings_path());
  auto refused = ai::update(settings_path(), [](const Settings& current) {
    Settings page = current;
    page.api_key = "sk-would-be-new-7777";
    page.base_url = "http://127.0.0.1.evil.example";
    return Settings::merge(current, page);
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ai::address_refused_text);
  EXPECT_EQ(bytes_of(settings_path()), before);
  EXPECT_EQ(vault::read(Entry::api_key).value_or("?"), "sk-kept-secret-9999");
}

// Twenty writers at once: the file always parses, no temporary is left behind, and the file and
// the keyring come from the same writer.
TEST_F(Keyring, ConcurrentWritersNeverTearTheFile) {
  const fs::path path = settings_path();
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < 20; ++i)
      writers.emplace_back([i, &path] {
        Settings s = key_mode("sk-writer-key-" + std::to_string(i));
        s.model = "m-" + std::to_string(i);
        EXPECT_TRUE(ai::store(path, s));
      });
  }
  auto file = ai::read(bytes_of(path));
  ASSERT_TRUE(file) << bytes_of(path);
  ASSERT_TRUE(file->model.starts_with("m-"));
  EXPECT_EQ(vault::read(Entry::api_key).value_or("?"), "sk-writer-key-" + file->model.substr(2));
  EXPECT_EQ(leftovers(path.parent_path()), std::vector<std::string>{});

  // Sign-ins finishing together: each replaces token and account in one step.
  {
    std::vector<std::jthread> signins;
    for (int i = 0; i < 20; ++i)
      signins.emplace_back([i, &path] {
        auto r = ai::update(path, [i](const Settings& current) -> std::expected<Settings, std::string> {
          Settings s = current;
          s.mode = "server";
          s.server_url = "https://cloud.example.test";
          s.server_token = "tok-signin-" + std::to_string(i);
          s.server_account = "acct-" + std::to_string(i);
          return s;
        });
        EXPECT_TRUE(r) << r.error();
      });
  }
  Settings last = ai::load(path);
  ASSERT_TRUE(last.server_account.starts_with("acct-")) << bytes_of(path);
  EXPECT_EQ(last.server_token, "tok-signin-" + last.server_account.substr(5));
  EXPECT_TRUE(last.ready());
  EXPECT_EQ(leftovers(path.parent_path()), std::vector<std::string>{});
}

// ---- one keyring: filled unlocked, then met locked, then unlocked again ----

const std::string locked_key = "sk-locked-keyring-24601";
const std::string locked_token = "tok-locked-keyring-42";

TEST(LockedBefore, FillTheKeyring) {
  REQUIRE_KEYRING("locked-before");
  Settings s = key_mode(locked_key);
  s.server_token = locked_token;
  ASSERT_TRUE(ai::store(settings_path(), s));
  EXPECT_TRUE(ai::load(settings_path()).ready());
}

TEST(Locked, SecretsAreUnknownNeverDropped) {
  REQUIRE_KEYRING("locked");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(vault::read(Entry::api_key).has_value());
  Settings s = ai::load(settings_path());
  EXPECT_EQ(s.api_key, "");
  EXPECT_EQ(s.model, "m-1");
  EXPECT_FALSE(s.ready());

  // A new key cannot be stored, and then the file is left as it was.
  const std::string before = bytes_of(settings_path());
  Settings changed = s;
  changed.api_key = "sk-never-stored-1234";
  changed.model = "m-changed";
  auto w = ai::store(settings_path(), changed);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().starts_with(vault::unavailable_text)) << w.error();
  EXPECT_EQ(bytes_of(settings_path()), before);

  // A save with blank secret fields goes through without touching the entries.
  auto saved = blank_save(settings_path());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(ai::load(settings_path()).model, "m-2");
  EXPECT_EQ(files_holding(locked_key), std::vector<std::string>{});
  EXPECT_EQ(files_holding("sk-never-stored-1234"), std::vector<std::string>{});
  // Each call is bounded; none of the above waited on a prompt.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(LockedAfter, TheSecretsSurvived) {
  REQUIRE_KEYRING("locked-after");
  EXPECT_EQ(vault::read(Entry::api_key).value_or("?"), locked_key);
  EXPECT_EQ(vault::read(Entry::server_token).value_or("?"), locked_token);
  Settings s = ai::load(settings_path());
  EXPECT_EQ(s.model, "m-2");
  EXPECT_TRUE(s.ready());
}

// ---- no session bus at all ----

TEST(NoBus, NotReadyAndWritesFailQuickly) {
  REQUIRE_KEYRING("nobus");
  auto start = std::chrono::steady_clock::now();
  auto r = vault::read(Entry::api_key);
  EXPECT_FALSE(r.has_value());
  Settings s = key_mode("sk-no-bus-5555");
  auto w = ai::store(settings_path(), s);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().starts_with(vault::unavailable_text)) << w.error();
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_EQ(files_holding("sk-no-bus-5555"), std::vector<std::string>{});

  // Without secrets to write the file is still saved, and the mode is not ready.
  s.api_key = "";
  ASSERT_TRUE(ai::store(settings_path(), s));
  Settings back = ai::load(settings_path());
  EXPECT_EQ(back.model, "m-1");
  EXPECT_FALSE(back.ready());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(NoBus, OldFileKeepsItsSecretsUntilTheKeyringHasThem) {
  REQUIRE_KEYRING("nobus");
  const std::string old = R"({"mode":"key","model":"m","api_key":"sk-old-no-bus-777"})";
  put_file(settings_path(), old);
  Settings s = ai::load(settings_path());
  EXPECT_EQ(s.api_key, "sk-old-no-bus-777");
  EXPECT_TRUE(s.ready());
  // The move to the keyring failed, so the file still holds the only copy.
  EXPECT_EQ(bytes_of(settings_path()), old);
}

// ---- a keyring that never answers (a prompt nobody sees looks the same) ----

TEST(Stalled, EveryCallGivesUpInAboutTenSeconds) {
  REQUIRE_KEYRING("stalled");
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  auto r = vault::read(Entry::api_key);
  auto took = clock::now() - start;
  EXPECT_FALSE(r.has_value());
  EXPECT_GT(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(14));

  start = clock::now();
  auto w = vault::write(Entry::api_key, "sk-stalled-0001");
  took = clock::now() - start;
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().starts_with(vault::unavailable_text)) << w.error();
  EXPECT_LT(took, std::chrono::seconds(14));

  // The settings wait for the store once, not once per secret.
  const std::string file = R"({"mode":"key","model":"m","provider":"openai"})";
  fs::create_directories(settings_path().parent_path());
  std::ofstream(settings_path(), std::ios::binary) << file;
  start = clock::now();
  Settings s = ai::load(settings_path());
  took = clock::now() - start;
  EXPECT_FALSE(s.ready());
  EXPECT_LT(took, std::chrono::seconds(14));
  s.api_key = "sk-stalled-0002";
  start = clock::now();
  auto stored = ai::store(settings_path(), s);
  took = clock::now() - start;
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), std::string(vault::unavailable_text) + std::string(vault::no_answer_text));
  EXPECT_LT(took, std::chrono::seconds(14));
  EXPECT_EQ(bytes_of(settings_path()), file);
}

}  // namespace
