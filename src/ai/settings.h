// The assistant's connection settings: the record, its masked view for the page, the settings
// file and the two secrets in the credential store.
//
// - The file ("ai-settings.json") holds only the six non-secret fields, indented by two spaces,
//   mode 600. The provider key and the cloud token live only in the credential store
//   (platform/vault): a file that still holds them is read once with them, they move to the
//   store, and only then is the file rewritten without them.
// - Nothing is cached: every operation loads afresh.
// - Writers are serialised in this process: `store` and `update` take one mutex around
//   load -> change -> store, and each write goes through its own temporary file (mode 600,
//   synced, renamed over the target), so two writers never tear the file. The mutex is never
//   held across a network request: a caller that signs in asks first and `update`s afterwards.
// - A secret the store could not read is unknown: `store` writes an entry only when its value
//   changed and never removes an entry it could not read.
// - Each of `load`, `store` and `update` waits for a silent credential store once at most (a
//   `vault::Patience`); a caller that makes several of them for one command opens its own
//   Patience around them all. None of them belongs on the window's thread.
#pragma once

#include "platform/record.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ai {

// What the page sees: the settings with the two secrets masked, and whether the mode is usable.
struct Public {
  std::string mode, provider, base_url, model, api_key, server_url, server_token, server_account;
  bool ready = false;
  bool operator==(const Public&) const = default;
};

// Every field starts empty, as a record read without that key; `defaults` is what a missing file
// means.
struct Settings {
  std::string mode;
  std::string provider;
  std::string base_url;
  std::string model;
  std::string api_key;  // secret
  std::string server_url;
  std::string server_token;  // secret
  std::string server_account;

  bool operator==(const Settings&) const = default;

  // Mode "off", everything else empty.
  static Settings defaults();

  // The page's settings merged into the stored ones (see the failure texts below); the stored
  // settings are never changed by a refused merge.
  static std::expected<Settings, std::string> merge(const Settings& current, const Settings& incoming);

  // True when the chosen mode has what a request needs.
  bool ready() const;
  // The provider base address requests use (the provider's public one when none is set).
  std::string base() const;
  // The masked view (`Settings::public` in the page's terms; `public` is a C++ keyword).
  Public to_public() const;
};

inline constexpr std::string_view openai_base = "https://api.openai.com/v1";
inline constexpr std::string_view anthropic_base = "https://api.anthropic.com";

inline constexpr std::string_view unknown_mode_text = "未知的接入方式";
inline constexpr std::string_view unknown_provider_text = "未知的接口类型";
inline constexpr std::string_view control_text = "密钥或令牌里不能有换行等控制字符";

// "" for no character, "****" for 1 to 8, else the first 3, "****" and the last 4 characters.
std::string mask(std::string_view secret);

// `text` without surrounding Unicode white space and without trailing "/".
std::string trim_address(std::string_view text);

// Reads a settings record from JSON text: every key optional (absent = ""), unknown keys ignored;
// a non-string value (null too), a key given twice, or anything but one object fails.
std::expected<Settings, std::string> read(std::string_view text);

// The settings file's bytes: the six non-secret fields in order, indented by two spaces, no final
// newline.
std::string file_text(const Settings& settings);

// The compact JSON answer for the page, keys in their fixed order.
std::string write(const Public& view);

// The settings at `path`, with the secrets from the credential store. Never fails: a missing or
// malformed file gives the default settings ("off").
Settings load(const std::filesystem::path& path);

// Writes the settings: the secrets to the credential store first, then the file. The error is the
// first failing step's text.
std::expected<void, std::string> store(const std::filesystem::path& path, const Settings& settings);

// load -> `change` -> store under the settings mutex; answers the stored settings. A failure of
// `change` stores nothing and is answered as it is.
using Change = std::function<std::expected<Settings, std::string>(const Settings& current)>;
std::expected<Settings, std::string> update(const std::filesystem::path& path, const Change& change);

}  // namespace ai

template <>
struct record::Fields<ai::Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto members = std::tuple{record::def("mode", &ai::Settings::mode),
                                             record::def("provider", &ai::Settings::provider),
                                             record::def("base_url", &ai::Settings::base_url),
                                             record::def("model", &ai::Settings::model),
                                             record::def("api_key", &ai::Settings::api_key),
                                             record::def("server_url", &ai::Settings::server_url),
                                             record::def("server_token", &ai::Settings::server_token),
                                             record::def("server_account", &ai::Settings::server_account)};
};
