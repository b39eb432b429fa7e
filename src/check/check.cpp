#include "check/check.h"

#include "platform/numbers.h"

#include <algorithm>
#include <cmath>

namespace check {

namespace {

// An out point may pass the media's end by this much (rounding in the editor's own times).
constexpr double kOutSlack = 0.001;
// One frame at 30 fps either way is close enough to the requested total.
constexpr double kTotalSlack = 1.0 / 30.0;

std::string two(double v) { return num::fixed(v, 2); }

}  // namespace

std::vector<Issue> check(const std::vector<Shot>& shots, const std::vector<Asset>& assets,
                         std::optional<double> target) {
  if (shots.empty()) return {Issue{std::nullopt, "方案中没有镜头"}};

  std::vector<Issue> issues;
  double sum = 0;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const Shot& s = shots[i];
    auto asset = std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.id == s.id; });
    if (asset == assets.end()) {
      issues.push_back({i, "素材缺失"});
      continue;
    }
    if (!std::isfinite(s.in) || s.in < 0 || !std::isfinite(s.out) || s.in > s.out) {
      issues.push_back({i, "入出点无效"});
      continue;
    }
    if (s.out <= asset->length + kOutSlack) {
      sum += s.out - s.in;
    } else {
      issues.push_back({i, "出点 " + two(s.out) + " 秒超出素材长度 " + two(asset->length) + " 秒"});
    }
  }

  if (target) {
    double diff = *target - sum;
    if (diff > kTotalSlack)
      issues.push_back({std::nullopt, "总时长 " + two(sum) + " 秒，距要求的 " + num::shortest(*target) + " 秒还差 " +
                                          two(diff) + " 秒，需补充素材"});
    else if (diff < -kTotalSlack)
      issues.push_back({std::nullopt, "总时长 " + two(sum) + " 秒，超出要求的 " + num::shortest(*target) + " 秒 " +
                                          two(-diff) + " 秒"});
  }
  return issues;
}

}  // namespace check
