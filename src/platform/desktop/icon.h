// The product logo as the window icon: 1024 × 1024 straight-alpha RGBA, drawn at build time
// (tools/make_icon.cpp) and embedded in the binary.
#pragma once

#include "platform/desktop/window.h"

namespace desktop {

inline constexpr int kIconSize = 1024;

// The embedded logo (kIconSize × kIconSize × 4 bytes).
Image icon();

}  // namespace desktop
