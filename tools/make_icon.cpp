// Makes the product logo images from icons/icon.svg, the brand mark as the page draws it (the
// still badge of web/brand.js, written there by tools/gen-icons.js), so the window, the package
// icons, the favicon and the sidebar all show one mark. Runs at build time and writes the
// 1024 × 1024 straight-alpha RGBA image and, one after another, the window's smaller sizes
// (desktop::kWindowIconSizes, scaled as the window once scaled them at every start); with
// --package it also
// writes the package icons icon.png (1024), icon.ico (256, PNG-compressed) and icon.icns (1024 and
// 256, PNG-compressed) into a folder.
//
//   make_icon MARK.svg OUT.rgba SIZES.rgba [--package DIR]
//
// The SVG is rasterised by gdk-pixbuf's SVG loader (librsvg).
#include "platform/desktop/icon_sizes.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 1024;

// The mark at 1024 × 1024 as straight-alpha RGBA rows, or nothing when it cannot be read.
std::vector<std::uint8_t> rasterise(const char* svg) {
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_size(svg, kSize, kSize, &error);
  if (!loaded) {
    std::fprintf(stderr, "make_icon: %s: %s\n", svg, error ? error->message : "cannot read");
    if (error) g_error_free(error);
    return {};
  }
  GdkPixbuf* full = gdk_pixbuf_get_has_alpha(loaded) ? GDK_PIXBUF(g_object_ref(loaded))
                                                     : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  std::vector<std::uint8_t> rgba;
  if (gdk_pixbuf_get_width(full) == kSize && gdk_pixbuf_get_height(full) == kSize &&
      gdk_pixbuf_get_bits_per_sample(full) == 8 && gdk_pixbuf_get_n_channels(full) == 4) {
    const int stride = gdk_pixbuf_get_rowstride(full);
    const guint8* pixels = gdk_pixbuf_read_pixels(full);
    rgba.reserve(static_cast<std::size_t>(kSize) * kSize * 4);
    for (int y = 0; y < kSize; ++y) {
      const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
      rgba.insert(rgba.end(), row, row + kSize * 4);
    }
  } else {
    std::fprintf(stderr, "make_icon: %s is not a square image\n", svg);
  }
  g_object_unref(full);
  return rgba;
}

}  // namespace

namespace {

// The image as PNG bytes, scaled to `size` × `size`.
std::vector<std::uint8_t> png(GdkPixbuf* full, int size) {
  GdkPixbuf* scaled =
      size == kSize ? GDK_PIXBUF(g_object_ref(full)) : gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER);
  gchar* buffer = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  std::vector<std::uint8_t> out;
  if (gdk_pixbuf_save_to_buffer(scaled, &buffer, &length, "png", &error, "compression", "9", nullptr)) {
    out.assign(buffer, buffer + length);
    g_free(buffer);
  } else {
    std::fprintf(stderr, "png: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(scaled);
  return out;
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A Windows icon with one 256 × 256 entry stored as PNG (size bytes 0 mean 256).
std::vector<std::uint8_t> ico(const std::vector<std::uint8_t>& png256) {
  std::vector<std::uint8_t> out;
  put_le(out, 0, 2);                    // reserved
  put_le(out, 1, 2);                    // type: icon
  put_le(out, 1, 2);                    // one image
  out.insert(out.end(), {0, 0, 0, 0});  // width, height (256), no palette, reserved
  put_le(out, 1, 2);                    // colour planes
  put_le(out, 32, 2);                   // bits per pixel
  put_le(out, static_cast<std::uint32_t>(png256.size()), 4);
  put_le(out, 6 + 16, 4);  // offset of the image data
  out.insert(out.end(), png256.begin(), png256.end());
  return out;
}

// A macOS icon family with PNG entries: ic10 (1024, the 512@2x slot) and ic08 (256).
std::vector<std::uint8_t> icns(const std::vector<std::uint8_t>& png1024, const std::vector<std::uint8_t>& png256) {
  std::vector<std::uint8_t> body;
  for (auto [type, data] :
       {std::pair<const char*, const std::vector<std::uint8_t>*>{"ic10", &png1024}, {"ic08", &png256}}) {
    body.insert(body.end(), type, type + 4);
    put_be(body, static_cast<std::uint32_t>(data->size() + 8));
    body.insert(body.end(), data->begin(), data->end());
  }
  std::vector<std::uint8_t> out = {'i', 'c', 'n', 's'};
  put_be(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

// The window sizes, each as straight-alpha RGBA rows without padding, one after another.
std::vector<std::uint8_t> window_sizes(GdkPixbuf* full) {
  std::vector<std::uint8_t> out;
  for (int size : desktop::kWindowIconSizes) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
    const int stride = gdk_pixbuf_get_rowstride(scaled);
    const guint8* pixels = gdk_pixbuf_read_pixels(scaled);
    for (int y = 0; y < size; ++y) {
      const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
      out.insert(out.end(), row, row + size * 4);
    }
    g_object_unref(scaled);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--package") == 0)) {
    std::fprintf(stderr, "usage: make_icon MARK.svg OUT.rgba SIZES.rgba [--package DIR]\n");
    return 2;
  }
  std::vector<std::uint8_t> rgba = rasterise(argv[1]);
  if (rgba.empty() || !write_file(argv[2], rgba)) return 1;
  GdkPixbuf* full =
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize, kSize * 4, nullptr, nullptr);
  const bool sizes_ok = write_file(argv[3], window_sizes(full));
  if (sizes_ok && argc == 6) {
    std::vector<std::uint8_t> big = png(full, kSize), small = png(full, 256);
    g_object_unref(full);
    std::string dir = argv[5];
    if (big.empty() || small.empty() || !write_file(dir + "/icon.png", big) ||
        !write_file(dir + "/icon.ico", ico(small)) || !write_file(dir + "/icon.icns", icns(big, small)))
      return 1;
    return 0;
  }
  g_object_unref(full);
  return sizes_ok ? 0 : 1;
}
