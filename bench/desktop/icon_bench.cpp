// What the window icon costs at start-up: the pixbufs handed to the window manager, made from the
// sizes drawn at build time, against scaling the 1024-pixel logo into the same seven sizes.
//
//   build-bench/bench/desktop/icon_bench
#include "platform/desktop/icon.h"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

GdkPixbuf* wrap(const desktop::Image& image) {
  GBytes* bytes = g_bytes_new_static(image.rgba.data(), image.rgba.size());
  GdkPixbuf* p =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return p;
}

void BM_IconSizesAtStartUp(benchmark::State& state) {
  for (auto _ : state) {
    GList* list = nullptr;
    for (const desktop::Image& image : desktop::window_icons()) list = g_list_append(list, wrap(image));
    benchmark::DoNotOptimize(list);
    g_list_free_full(list, g_object_unref);
  }
}
BENCHMARK(BM_IconSizesAtStartUp)->Unit(benchmark::kMillisecond);

void BM_IconScaledAtStartUp(benchmark::State& state) {
  for (auto _ : state) {
    GdkPixbuf* full = wrap(desktop::icon());
    GList* list = nullptr;
    for (int size : desktop::kWindowIconSizes)
      list = g_list_append(list, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR));
    benchmark::DoNotOptimize(list);
    g_list_free_full(list, g_object_unref);
    g_object_unref(full);
  }
}
BENCHMARK(BM_IconScaledAtStartUp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
