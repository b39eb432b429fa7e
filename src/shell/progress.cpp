#include "shell/progress.h"

#include "platform/numbers.h"

#include <charconv>

namespace shell {

std::string write(const Progress& p) {
  char id[24];
  auto end = std::to_chars(id, id + sizeof id, p.id).ptr;
  std::string out = "{\"id\":";
  out.append(id, end);
  out += ",\"seconds\":";
  out += num::json_float(p.seconds);
  out += '}';
  return out;
}

nlohmann::json to_json(const Progress& p) {
  // Keys sort "id" < "seconds", so the tree keeps the record's order.
  return nlohmann::json{{"id", p.id}, {"seconds", p.seconds}};
}

}  // namespace shell
