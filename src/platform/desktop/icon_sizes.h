// The sizes the window offers its window manager, made from the logo at build time
// (tools/make_icon.cpp) so that start-up does not scale a 1024-pixel image seven times.
#pragma once

#include <array>
#include <cstddef>

namespace desktop {

inline constexpr std::array<int, 7> kWindowIconSizes = {16, 24, 32, 48, 64, 128, 256};

// Bytes of all sizes one after another, each size × size × 4.
constexpr std::size_t window_icon_bytes() {
  std::size_t n = 0;
  for (int s : kWindowIconSizes) n += static_cast<std::size_t>(s) * static_cast<std::size_t>(s) * 4;
  return n;
}

}  // namespace desktop
