// The records the cloud and generation commands take and answer: a generation request with its
// reference images, one result of a finished job, the saved library item, and a purchase order.
//
// They are read with the shared record reader (so argument errors read like every other
// command's), and written as the service and the page expect them: keys in ascending byte order
// for everything sent to the service, "id" before "kind" for `Saved`.
#pragma once

#include "platform/record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ai {

using json = nlohmann::json;

// A reference image: a data URL and what it stands for ("reference", "first_frame", "last_frame").
struct Ref {
  std::string role;
  std::string data;
};

// A generation request as the page sends it and as it goes on to the service.
struct GenReq {
  std::string model;
  std::string prompt;
  std::string ratio;
  std::optional<std::string> resolution;
  std::optional<std::uint32_t> duration;
  std::optional<std::uint32_t> n;
  std::optional<std::vector<Ref>> refs;  // absent and null both mean none

  // The body for the service: the present fields only, `refs` only when it holds any.
  json to_json() const;
};

// One result of a succeeded job, exactly as the service listed it.
struct Output {
  std::optional<std::string> url;
  std::optional<std::string> b64;
  std::optional<std::string> mime;  // accepted and not used
};

// The library item a saved result became.
struct Saved {
  std::string id;
  std::string kind;

  json to_json() const;
};

// A purchase order: a credit pack by id, or a plan by code and payment interval.
struct PackOrder {
  std::int64_t id = 0;
};
struct PlanOrder {
  std::string code;
  std::string interval;  // checked when the order is placed, not when it is read
};

struct Order {
  std::variant<PackOrder, PlanOrder> item;

  // Tagged by "type" ("pack" or "plan"); the variant's fields are required, other keys ignored.
  static record::Result<Order> from_json(const json& value);
  // {"id","type"} or {"code","interval","type"}.
  json to_json() const;
};

}  // namespace ai

template <>
struct record::Fields<ai::Ref> {
  static constexpr std::string_view name = "Ref";
  static constexpr auto members = std::tuple{record::req("role", &ai::Ref::role), record::req("data", &ai::Ref::data)};
};

template <>
struct record::Fields<ai::GenReq> {
  static constexpr std::string_view name = "GenReq";
  static constexpr auto members =
      std::tuple{record::req("model", &ai::GenReq::model),       record::req("prompt", &ai::GenReq::prompt),
                 record::req("ratio", &ai::GenReq::ratio),       record::def("resolution", &ai::GenReq::resolution),
                 record::def("duration", &ai::GenReq::duration), record::def("n", &ai::GenReq::n),
                 record::def("refs", &ai::GenReq::refs)};
};

template <>
struct record::Fields<ai::Output> {
  static constexpr std::string_view name = "Output";
  static constexpr auto members = std::tuple{record::def("url", &ai::Output::url), record::def("b64", &ai::Output::b64),
                                             record::def("mime", &ai::Output::mime)};
};

template <>
struct record::Read<ai::Order> {
  static record::Result<ai::Order> from(const nlohmann::json& v) { return ai::Order::from_json(v); }
};
