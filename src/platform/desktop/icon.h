// The product logo as the window icon: 1024 × 1024 straight-alpha RGBA, drawn at build time
// (tools/make_icon.cpp) and embedded in the binary.
#pragma once

#include "platform/desktop/icon_sizes.h"
#include "platform/desktop/window.h"

#include <vector>

namespace desktop {

inline constexpr int kIconSize = 1024;

// The embedded logo (kIconSize × kIconSize × 4 bytes).
Image icon();

// The window's icon sizes (kWindowIconSizes, smallest first), drawn at build time.
std::vector<Image> window_icons();

}  // namespace desktop
