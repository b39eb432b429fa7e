#include "ai/settings.h"

#include "ai/address.h"
#include "platform/fileio.h"
#include "platform/json_read.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "platform/vault.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace ai {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Serialises every load -> change -> store of this process (see the header).
std::mutex settings_mutex;

void put_string(std::string& out, std::string_view s) {
  out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The incoming secret when it is a new one, else the stored one: a blank field or the masked
// text the page was shown keeps what is stored.
std::expected<std::string, std::string> pick_secret(std::string_view incoming, const std::string& current) {
  std::string_view t = utf8::trim(incoming);
  if (t.empty() || t.find("****") != std::string_view::npos) return current;
  if (has_control(t)) return std::unexpected(std::string(control_text));
  return std::string(t);
}

// Writes one secret unless the store already holds it; never removes an entry that could not be
// read (it may be locked, not absent).
std::expected<void, std::string> put_secret(vault::Entry entry, const std::string& value) {
  auto now = vault::read(entry);
  // A store that did not answer in time will not answer a write either: fail now, not ten
  // seconds later.
  if (!now && now.error() == vault::no_answer_text)
    return std::unexpected(std::string(vault::unavailable_text) + now.error());
  if (now && *now == value) return {};
  if (!now && value.empty()) return {};
  return vault::write(entry, value);
}

std::string fs_text(int err) { return proc::error_text(err); }

// The file through a temporary of its own (created 600 by mkostemps), synced, renamed over the
// target, the folder synced.
std::expected<void, std::string> write_file(const fs::path& path, const std::string& bytes) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
  }
  std::string pattern = (dir / (path.stem().string() + "-XXXXXX.part")).string();
  int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
  if (fd < 0) return std::unexpected(fs_text(errno));
  os::Fd file(fd);
  const fs::path temp = pattern;
  auto fail = [&](int err) -> std::expected<void, std::string> {
    file = os::Fd();
    ::unlink(temp.c_str());
    return std::unexpected(fs_text(err));
  };
  if (auto w = fileio::write_all(fd, bytes.data(), bytes.size()); !w) return fail(w.error());
  (void)::fchmod(fd, 0600);  // mkostemps already made it 600; a refusal here changes nothing
  if (auto s = fileio::sync(fd); !s) return fail(s.error());
  file = os::Fd();
  if (auto r = fileio::rename(temp, path); !r) {
    int err = r.error();
    ::unlink(temp.c_str());
    return std::unexpected(fs_text(err));
  }
  (void)fileio::sync_dir(dir);
  return {};
}

std::expected<void, std::string> store_locked(const fs::path& path, const Settings& s) {
  // Secrets first: a file may only lose a secret once the credential store holds it.
  if (auto k = put_secret(vault::Entry::api_key, s.api_key); !k) return k;
  if (auto t = put_secret(vault::Entry::server_token, s.server_token); !t) return t;
  return write_file(path, file_text(s));
}

Settings load_locked(const fs::path& path) {
  auto text = fileio::read_all(path);
  if (!text) return Settings::defaults();
  auto file = read(*text);
  if (!file) return Settings::defaults();
  Settings s = *file;
  // A stored address that breaks the rule (an old "https:", a hand edit) is as good as none:
  // nothing is sent there, and the page shows an empty field that a save can fill again.
  if (!address_allowed(utf8::trim(s.base_url))) s.base_url.clear();
  if (!address_allowed(utf8::trim(s.server_url))) s.server_url.clear();
  const bool migrate = !file->api_key.empty() || !file->server_token.empty();
  // Under the caller's `vault::Patience`, a store that kept the key's read waiting is not asked
  // for the token as well.
  if (file->api_key.empty()) s.api_key = vault::read(vault::Entry::api_key).value_or("");
  if (file->server_token.empty()) s.server_token = vault::read(vault::Entry::server_token).value_or("");
  // An old file's secrets move to the credential store; the file keeps them until both are there.
  if (migrate) (void)store_locked(path, s);
  return s;
}

}  // namespace

Settings Settings::defaults() {
  Settings s;
  s.mode = "off";
  return s;
}

std::string trim_address(std::string_view text) {
  std::string_view t = utf8::trim(text);
  while (t.ends_with('/')) t.remove_suffix(1);
  return std::string(t);
}

std::string mask(std::string_view secret) {
  auto chars = utf8::decode(secret);
  if (chars.empty()) return "";
  if (chars.size() <= 8) return "****";
  std::vector<char32_t> head(chars.begin(), chars.begin() + 3);
  std::vector<char32_t> tail(chars.end() - 4, chars.end());
  return utf8::encode(head) + "****" + utf8::encode(tail);
}

std::expected<Settings, std::string> Settings::merge(const Settings& current, const Settings& incoming) {
  if (incoming.mode != "server" && incoming.mode != "off" && incoming.mode != "key")
    return std::unexpected(std::string(unknown_mode_text));
  if (!incoming.provider.empty() && incoming.provider != "openai" && incoming.provider != "anthropic")
    return std::unexpected(std::string(unknown_provider_text));
  Settings out;
  auto key = pick_secret(incoming.api_key, current.api_key);
  if (!key) return std::unexpected(key.error());
  auto token = pick_secret(incoming.server_token, current.server_token);
  if (!token) return std::unexpected(token.error());
  out.api_key = std::move(*key);
  out.server_token = std::move(*token);
  out.server_account = out.server_token == current.server_token ? current.server_account : "";
  std::string_view base = utf8::trim(incoming.base_url);
  std::string_view server = utf8::trim(incoming.server_url);
  if (!address_allowed(base) || !address_allowed(server)) return std::unexpected(std::string(address_refused_text));
  out.base_url = trim_address(base);
  out.server_url = trim_address(server);
  out.model = std::string(utf8::trim(incoming.model));
  out.mode = incoming.mode;
  out.provider = incoming.provider;
  return out;
}

std::string Settings::base() const {
  std::string b = trim_address(base_url);
  if (!b.empty()) return b;
  if (provider.empty() || provider == "openai") return std::string(openai_base);
  if (provider == "anthropic") return std::string(anthropic_base);
  return "";
}

bool Settings::ready() const {
  if (mode == "key") return !utf8::trim(model).empty() && !utf8::trim(api_key).empty() && !base().empty();
  if (mode == "server") return !utf8::trim(server_url).empty() && !utf8::trim(server_token).empty();
  return false;
}

Public Settings::to_public() const {
  return Public{mode,           provider, base_url, model, ai::mask(api_key), server_url, ai::mask(server_token),
                server_account, ready()};
}

std::expected<Settings, std::string> read(std::string_view text) {
  auto tree = json_read::parse(text);
  if (!tree) return std::unexpected(std::string("设置文件不是有效的 JSON"));
  if (!tree->is_object()) return std::unexpected(record::wrong_type(*tree, "struct Settings"));
  if (auto dup = record::first_duplicate_key(text)) return std::unexpected(record::duplicate(*dup));
  return record::read<Settings>(*tree);
}

std::string file_text(const Settings& s) {
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"mode", &s.mode},   {"provider", &s.provider},     {"base_url", &s.base_url},
      {"model", &s.model}, {"server_url", &s.server_url}, {"server_account", &s.server_account}};
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    put_string(out, key);
    out += ": ";
    put_string(out, *value);
  }
  out += "\n}";
  return out;
}

std::string write(const Public& p) {
  const std::pair<std::string_view, const std::string*> fields[] = {{"mode", &p.mode},
                                                                    {"provider", &p.provider},
                                                                    {"base_url", &p.base_url},
                                                                    {"model", &p.model},
                                                                    {"api_key", &p.api_key},
                                                                    {"server_url", &p.server_url},
                                                                    {"server_token", &p.server_token},
                                                                    {"server_account", &p.server_account}};
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    put_string(out, key);
    out += ':';
    put_string(out, *value);
    out += ',';
  }
  out += p.ready ? "\"ready\":true}" : "\"ready\":false}";
  return out;
}

Settings load(const fs::path& path) {
  vault::Patience one_wait;
  std::lock_guard lock(settings_mutex);
  return load_locked(path);
}

std::expected<void, std::string> store(const fs::path& path, const Settings& settings) {
  vault::Patience one_wait;
  std::lock_guard lock(settings_mutex);
  return store_locked(path, settings);
}

std::expected<Settings, std::string> update(const fs::path& path, const Change& change) {
  vault::Patience one_wait;  // the load and the store wait once between them
  std::lock_guard lock(settings_mutex);
  auto next = change(load_locked(path));
  if (!next) return next;
  if (auto s = store_locked(path, *next); !s) return std::unexpected(s.error());
  return next;
}

}  // namespace ai
