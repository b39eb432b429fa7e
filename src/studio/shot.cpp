#include "studio/shot.h"

#include "platform/utf8.h"

#include <cmath>
#include <system_error>

namespace studio {

namespace {

bool not_negative(double v) { return std::isfinite(v) && v >= 0; }  // -0.0 >= 0 holds

}  // namespace

std::expected<double, std::string> span(const Shot& shot) {
  if (!not_negative(shot.start) || !not_negative(shot.at)) return std::unexpected(std::string(kBadSpan));
  double d = shot.end - shot.start;
  if (!std::isfinite(d) || !(d > 0.01)) return std::unexpected(std::string(kBadSpan));
  return d;
}

std::expected<std::string, std::string> source_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!utf8::valid(text)) return std::unexpected(std::string(kBadPath));
  return text;
}

std::expected<void, std::string> destination_free(const std::filesystem::path& dest) {
  std::error_code ec;
  auto st = std::filesystem::status(dest, ec);
  // Only a clean answer counts as present: a missing file, a dangling link or a refused look-up
  // all leave the name free for the new clip.
  if (!ec && st.type() != std::filesystem::file_type::not_found && st.type() != std::filesystem::file_type::none)
    return std::unexpected(std::string(kDestExists));
  return {};
}

}  // namespace studio
