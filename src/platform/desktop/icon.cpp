#include "platform/desktop/icon.h"

// The image file is assembled straight into read-only data; a 4 MiB byte array in C++ source
// would cost far more to compile.
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl orvane_icon_rgba_begin\n.hidden orvane_icon_rgba_begin\n.globl orvane_icon_rgba_end\n.hidden orvane_icon_rgba_end\n"
    "orvane_icon_rgba_begin:\n"
    ".incbin \"" ORVANE_ICON_RGBA "\"\n"
    "orvane_icon_rgba_end:\n"
    ".previous\n");

extern "C" const unsigned char orvane_icon_rgba_begin[];
extern "C" const unsigned char orvane_icon_rgba_end[];

namespace desktop {

Image icon() {
  return Image{kIconSize, kIconSize,
               std::span<const std::uint8_t>(orvane_icon_rgba_begin,
                                             static_cast<std::size_t>(orvane_icon_rgba_end - orvane_icon_rgba_begin))};
}

}  // namespace desktop
