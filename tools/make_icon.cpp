// Draws the product logo: two flowing strokes (amber over teal) on a dark rounded tile, the same
// mark as the page's favicon. Runs at build time and writes the 1024 × 1024 straight-alpha RGBA
// image that the window icon is made from; with --package it also writes the package icons
// icon.png (1024), icon.ico (256, PNG-compressed) and icon.icns (1024 and 256, PNG-compressed)
// into a folder.
//
//   make_icon OUT.rgba [--package DIR]
//
// Everything is computed from signed distances, so edges are anti-aliased without supersampling
// and the output is the same on every machine.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <numbers>
#include <vector>

namespace {

constexpr int kSize = 1024;

struct Rgb {
  double r, g, b;
};

// Coverage of a shape at a pixel whose distance to the shape's edge is `d` (negative inside).
double coverage(double d) { return std::clamp(0.5 - d, 0.0, 1.0); }

// Distance to a rounded square centred on the image.
double tile_distance(double x, double y) {
  const double half = kSize / 2.0 - 24.0, radius = 224.0;
  double qx = std::abs(x - kSize / 2.0) - (half - radius);
  double qy = std::abs(y - kSize / 2.0) - (half - radius);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// One stroke: a full sine period (a rise and a fall) from x0 to x1 around the line y = base,
// drawn with round caps. The curve is sampled every pixel; a pixel only looks at the samples
// that could lie within the stroke's reach.
struct Wave {
  double x0, x1, base, amplitude, width;
  std::vector<double> ys;  // centre line at x0, x0 + 1, ..., x1

  Wave(double x0_, double x1_, double base_, double amplitude_, double width_)
      : x0(x0_), x1(x1_), base(base_), amplitude(amplitude_), width(width_) {
    for (double x = x0; x <= x1; x += 1) ys.push_back(base - amplitude * std::sin(2 * std::numbers::pi * (x - x0) / (x1 - x0)));
  }
  double distance(double x, double y) const {
    const double half = width / 2, reach = half + 2;
    if (y < base - amplitude - reach || y > base + amplitude + reach) return reach;
    long first = std::max(0L, static_cast<long>(std::floor(x - reach - x0)));
    long last = std::min(static_cast<long>(ys.size()) - 1, static_cast<long>(std::ceil(x + reach - x0)));
    double best = reach + half;
    for (long i = first; i < last; ++i) {
      // Distance to the segment from sample i to sample i + 1.
      double ax = x0 + i, ay = ys[i], bx = ax + 1, by = ys[i + 1];
      double dx = bx - ax, dy = by - ay;
      double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      best = std::min(best, std::hypot(x - (ax + t * dx), y - (ay + t * dy)));
    }
    return best - half;
  }
};

void over(Rgb& dst, double& alpha, Rgb src, double a) {
  // Source-over onto straight-alpha RGB.
  double out = a + alpha * (1 - a);
  if (out <= 0) return;
  dst.r = (src.r * a + dst.r * alpha * (1 - a)) / out;
  dst.g = (src.g * a + dst.g * alpha * (1 - a)) / out;
  dst.b = (src.b * a + dst.b * alpha * (1 - a)) / out;
  alpha = out;
}

std::vector<std::uint8_t> draw() {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kSize) * kSize * 4);
  const Rgb top{0x1f / 255.0, 0x24 / 255.0, 0x30 / 255.0}, bottom{0x12 / 255.0, 0x14 / 255.0, 0x1a / 255.0};
  const Rgb amber{0xf2 / 255.0, 0xb8 / 255.0, 0x4b / 255.0}, teal{0x66 / 255.0, 0xe0 / 255.0, 0xc2 / 255.0};
  const Wave upper{232, 792, 404, 112, 84}, lower{232, 792, 628, 112, 84};
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      double x = px + 0.5, y = py + 0.5;
      double t = y / kSize;
      Rgb c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t};
      double alpha = coverage(tile_distance(x, y));
      if (alpha > 0) {
        over(c, alpha, teal, coverage(lower.distance(x, y)) * alpha);
        over(c, alpha, amber, coverage(upper.distance(x, y)) * alpha);
      }
      auto* p = &rgba[(static_cast<std::size_t>(py) * kSize + px) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(std::clamp(c.r, 0.0, 1.0) * 255));
      p[1] = static_cast<std::uint8_t>(std::lround(std::clamp(c.g, 0.0, 1.0) * 255));
      p[2] = static_cast<std::uint8_t>(std::lround(std::clamp(c.b, 0.0, 1.0) * 255));
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return rgba;
}

}  // namespace

namespace {

// The image as PNG bytes, scaled to `size` × `size`.
std::vector<std::uint8_t> png(GdkPixbuf* full, int size) {
  GdkPixbuf* scaled = size == kSize ? GDK_PIXBUF(g_object_ref(full))
                                    : gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER);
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
  put_le(out, 0, 2);  // reserved
  put_le(out, 1, 2);  // type: icon
  put_le(out, 1, 2);  // one image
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
  for (auto [type, data] : {std::pair<const char*, const std::vector<std::uint8_t>*>{"ic10", &png1024}, {"ic08", &png256}}) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--package") == 0)) {
    std::fprintf(stderr, "usage: make_icon OUT.rgba [--package DIR]\n");
    return 2;
  }
  std::vector<std::uint8_t> rgba = draw();
  if (!write_file(argv[1], rgba)) return 1;
  if (argc == 4) {
    GdkPixbuf* full = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize, kSize * 4,
                                               nullptr, nullptr);
    std::vector<std::uint8_t> big = png(full, kSize), small = png(full, 256);
    g_object_unref(full);
    std::string dir = argv[3];
    if (big.empty() || small.empty() || !write_file(dir + "/icon.png", big) ||
        !write_file(dir + "/icon.ico", ico(small)) || !write_file(dir + "/icon.icns", icns(big, small)))
      return 1;
  }
  return 0;
}
