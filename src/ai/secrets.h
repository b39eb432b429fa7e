// The secrets that must never come back to the page in clear: the stored provider key, the stored
// cloud token and the password of a sign-in. A peer's error text is shown to the user, and a
// service may well echo what it was sent ("invalid key sk-..."), so every peer text passes
// through `hide` before it becomes part of a message.
#pragma once

#include "ai/settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace ai {

class Secrets {
 public:
  Secrets() = default;

  // The key and the token the settings hold.
  static Secrets of(const Settings& settings);

  // These secrets and one more (the password a sign-in sends).
  Secrets with(std::string_view secret) const;

  // `text` with every occurrence of each secret replaced by its mask (`ai::mask`). Longer secrets
  // go first, so a secret that holds a shorter one is still replaced whole.
  std::string hide(std::string_view text) const;

 private:
  std::vector<std::string> values_;
};

}  // namespace ai
