/*
 * Turns the cloud records into JSON for sending and reads a purchase order back from it. The
 * order's "type" tag is checked first and decides which other keys must be there. The first
 * problem met comes back as a record error, so a caller gets a whole order or none.
 */
#include "ai/cloud_records.h"

#include <array>
#include <string_view>

namespace ai {

namespace {

// An absent key and a value of the wrong type both come back as an error, never as a default.
template <class T>
record::Result<T> field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(record::missing(key));
  return record::read<T>(*it);
}

}  // namespace

json GenReq::to_json() const {
  json out = json::object();
  out["model"] = model;
  out["prompt"] = prompt;
  out["ratio"] = ratio;
  if (resolution) out["resolution"] = *resolution;
  if (duration) out["duration"] = *duration;
  if (n) out["n"] = *n;
  // An empty list counts as an absent one, so the body never carries an empty "refs".
  if (refs && !refs->empty()) {
    json list = json::array();
    for (const auto& r : *refs) list.push_back({{"data", r.data}, {"role", r.role}});
    out["refs"] = std::move(list);
  }
  return out;
}

json Saved::to_json() const { return {{"id", id}, {"kind", kind}}; }

record::Result<Order> Order::from_json(const json& v) {
  static constexpr std::array<std::string_view, 2> tags = {"pack", "plan"};
  if (!v.is_object()) return std::unexpected(record::wrong_type(v, "enum Order"));
  auto tag = v.find("type");
  if (tag == v.end()) return std::unexpected(record::missing("type"));
  if (!tag->is_string()) return std::unexpected(record::wrong_type(*tag, "字符串"));
  const auto& t = tag->get_ref<const std::string&>();
  if (t == "pack") {
    auto id = field<std::int64_t>(v, "id");
    if (!id) return std::unexpected(id.error());
    return Order{PackOrder{*id}};
  }
  if (t == "plan") {
    auto code = field<std::string>(v, "code");
    if (!code) return std::unexpected(code.error());
    auto interval = field<std::string>(v, "interval");
    if (!interval) return std::unexpected(interval.error());
    return Order{PlanOrder{std::move(*code), std::move(*interval)}};
  }
  return std::unexpected(record::unknown_variant(t, tags));
}

json Order::to_json() const {
  // nlohmann's objects keep their keys in byte order, which is the order the service gets.
  if (const auto* p = std::get_if<PackOrder>(&item)) return {{"id", p->id}, {"type", "pack"}};
  // Holds only while the variant has these two alternatives: std::get throws for a third one.
  const auto& p = std::get<PlanOrder>(item);
  return {{"code", p.code}, {"interval", p.interval}, {"type", "plan"}};
}

}  // namespace ai
