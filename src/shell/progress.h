// The payload of "render-progress", the one event the back end sends to the page: which export
// job (the number the page chose) and how many seconds of output are encoded so far.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace shell {

inline constexpr const char* progress_event = "render-progress";

struct Progress {
  std::uint64_t id = 0;
  double seconds = 0;
};

// {"id":<integer>,"seconds":<shortest float, whole numbers keep ".0", non-finite is null>}
std::string write(const Progress& p);
// The same as a JSON tree for `App::emit` (its compact dump is byte-equal to `write`).
nlohmann::json to_json(const Progress& p);

}  // namespace shell
