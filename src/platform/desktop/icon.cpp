/*
 * Embeds two image files in read-only data and hands them out as Image views. Labels before and
 * after each file give its length by subtraction. The spans point straight at that data, which
 * lasts as long as the program.
 */
#include "platform/desktop/icon.h"

// The image file is assembled straight into read-only data; a 4 MiB byte array in C++ source
// would cost far more to compile.
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl orvane_icon_rgba_begin\n.hidden orvane_icon_rgba_begin\n.globl orvane_icon_rgba_end\n.hidden "
    "orvane_icon_rgba_end\n"
    "orvane_icon_rgba_begin:\n"
    ".incbin \"" ORVANE_ICON_RGBA
    "\"\n"
    "orvane_icon_rgba_end:\n"
    ".balign 16\n"
    ".globl orvane_icon_sizes_begin\n.hidden orvane_icon_sizes_begin\n.globl orvane_icon_sizes_end\n.hidden "
    "orvane_icon_sizes_end\n"
    "orvane_icon_sizes_begin:\n"
    ".incbin \"" ORVANE_ICON_SIZES
    "\"\n"
    "orvane_icon_sizes_end:\n"
    ".previous\n");

// C linkage keeps these names unmangled, so they match the assembler labels above.
extern "C" const unsigned char orvane_icon_rgba_begin[];
extern "C" const unsigned char orvane_icon_rgba_end[];
extern "C" const unsigned char orvane_icon_sizes_begin[];
extern "C" const unsigned char orvane_icon_sizes_end[];

namespace desktop {

Image icon() {
  return Image{kIconSize, kIconSize,
               std::span<const std::uint8_t>(orvane_icon_rgba_begin,
                                             static_cast<std::size_t>(orvane_icon_rgba_end - orvane_icon_rgba_begin))};
}

std::vector<Image> window_icons() {
  const std::size_t total = static_cast<std::size_t>(orvane_icon_sizes_end - orvane_icon_sizes_begin);
  // The slices below rely on kWindowIconSizes, so a file of another length yields no icons instead
  // of misplaced spans.
  if (total != window_icon_bytes()) return {};
  std::vector<Image> out;
  std::size_t at = 0;
  for (int size : kWindowIconSizes) {
    // Four bytes a pixel: size 16 takes 1024 bytes, so 24 starts at offset 1024 and 32 at 1024 +
    // 2304 = 3328.
    const std::size_t n = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
    out.push_back(Image{size, size, std::span<const std::uint8_t>(orvane_icon_sizes_begin + at, n)});
    at += n;
  }
  return out;
}

}  // namespace desktop
