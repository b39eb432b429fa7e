// Checks a cut plan against the media it uses and the total length the user asked for.
//
// Everything found is an issue in the answer; an empty answer means the plan is sound. Shots
// with an issue do not count towards the total.
#pragma once

#include "platform/record.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace check {

// One shot of the plan: a span of one media item, seconds within the item.
struct Shot {
  std::string id;
  double in = 0;
  double out = 0;
};

// A media item the editor knows, with its length in seconds.
struct Asset {
  std::string id;
  double length = 0;
};

// `index` is the shot's 0-based position for a shot issue, none for an issue of the whole plan.
struct Issue {
  std::optional<std::size_t> index;
  std::string message;
  bool operator==(const Issue&) const = default;
};

// Shot issues in plan order (at most one per shot), then at most one issue of the whole plan.
std::vector<Issue> check(const std::vector<Shot>& shots, const std::vector<Asset>& assets,
                         std::optional<double> target);

}  // namespace check

// The page sends plan shots as [id, in, out] and media as [id, length] (or as objects).
template <>
struct record::Fields<check::Shot> {
  static constexpr std::string_view name = "PlanShot";
  static constexpr auto members = std::tuple{record::req("id", &check::Shot::id), record::req("in", &check::Shot::in),
                                             record::req("out", &check::Shot::out)};
};

template <>
struct record::Fields<check::Asset> {
  static constexpr std::string_view name = "Asset";
  static constexpr auto members =
      std::tuple{record::req("id", &check::Asset::id), record::req("length", &check::Asset::length)};
};
