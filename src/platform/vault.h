// The operating system's credential store (the Secret Service through libsecret; gnome-keyring
// on this desktop), holding the assistant's two secrets: the provider key and the cloud token.
//
// - One schema, "app.orvane.studio.Credential", with the attribute "entry" naming the secret
//   ("api_key" or "server_token"); items live in the default collection.
// - There is no other place for a secret: no file, variable or cache. A store that cannot be
//   reached makes a read come back unknown and a write fail with its reason.
// - Every call is bounded (about ten seconds): it runs libsecret's asynchronous call on a private
//   main context of the calling thread and cancels it when the time is up, so a keyring prompt
//   that nobody answers never blocks a thread for good. Callers still keep these calls off the
//   window's thread: ten seconds of a frozen window is too long.
// - One wait per piece of work: while a `Patience` lives on a thread, a store that once gave no
//   answer in time is not asked again there; every later call fails at once with
//   `no_answer_text`. A command that reads and then writes both secrets waits once, not four times.
// - A locked entry (the item exists, its collection is locked and nobody unlocks it) reads as
//   unknown, not as absent, so callers never take "locked" for "no key" and delete it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vault {

enum class Entry { api_key, server_token };

// The attribute value naming the entry: "api_key" or "server_token".
std::string_view name(Entry entry);

// The prefix of every write failure (followed by the store's own words).
inline constexpr std::string_view unavailable_text = "系统钥匙串不可用：";

// The store's words when a call was given up after its time limit (nothing answered).
inline constexpr std::string_view no_answer_text = "等了 10 秒仍没有回应";

// Scopes the calls of one piece of work (one command) on this thread; see the header. Scopes
// nest: an inner one shares the outer one's memory of a silent store.
class Patience {
 public:
  Patience();
  ~Patience();
  Patience(const Patience&) = delete;
  Patience& operator=(const Patience&) = delete;

 private:
  Patience* outer_;
  bool silent_ = false;
  friend struct Scope;
};

// The entry's secret: its text, or "" when there is no entry. The error (the store's own words)
// means the secret is unknown: the store could not be asked, or the entry is locked.
std::expected<std::string, std::string> read(Entry entry);

// Stores `secret` under the entry, replacing what was there; an empty secret removes the entry.
// The error is `unavailable_text` followed by the store's words.
std::expected<void, std::string> write(Entry entry, std::string_view secret);

}  // namespace vault
