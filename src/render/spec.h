// The export request as the page sends it: canvas, main-track clips, music and layers.
// Read only, never written; reading applies no range limits (the builder and the export job do).
#pragma once

#include "platform/record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace render {

struct Clip {
  std::string path;
  double start = 0;
  double end = 0;
  bool mute = false;
  std::optional<std::string> caption;  // a staged caption picture laid over the clip
};

struct Layer {
  std::string path;
  double at = 0;
  double start = 0;
  double end = 0;
  double volume = 100;
  bool mute = false;
  std::optional<std::array<std::uint32_t, 4>> rect;  // x, y, width, height
  std::uint8_t mask = 0;                             // 0 none, 1 circle, 2 ellipse
  double opacity = 100;
  bool image = false;
  bool temp = false;
};

struct Music {
  std::string path;
  double volume = 0;
};

struct Spec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::vector<Clip> clips;
  std::optional<Music> music;
  std::vector<Layer> overlays;
  std::vector<Layer> audios;
};

// The media paths of a request in probe order: every clip, then every overlay, then every audio
// layer (caption pictures and music are not probed).
std::vector<std::string> paths(const Spec& spec);

}  // namespace render

template <>
struct record::Fields<render::Clip> {
  static constexpr std::string_view name = "Clip";
  static constexpr auto members =
      std::tuple{record::req("path", &render::Clip::path), record::req("start", &render::Clip::start),
                 record::req("end", &render::Clip::end), record::req("mute", &render::Clip::mute),
                 record::opt("caption", &render::Clip::caption)};
};

template <>
struct record::Fields<render::Layer> {
  static constexpr std::string_view name = "Layer";
  static constexpr auto members =
      std::tuple{record::req("path", &render::Layer::path),       record::req("at", &render::Layer::at),
                 record::req("start", &render::Layer::start),     record::req("end", &render::Layer::end),
                 record::def("volume", &render::Layer::volume),   record::def("mute", &render::Layer::mute),
                 record::def("rect", &render::Layer::rect),       record::def("mask", &render::Layer::mask),
                 record::def("opacity", &render::Layer::opacity), record::def("image", &render::Layer::image),
                 record::def("temp", &render::Layer::temp)};
};

template <>
struct record::Fields<render::Music> {
  static constexpr std::string_view name = "Music";
  static constexpr auto members =
      std::tuple{record::req("path", &render::Music::path), record::req("volume", &render::Music::volume)};
};

template <>
struct record::Fields<render::Spec> {
  static constexpr std::string_view name = "Spec";
  static constexpr auto members =
      std::tuple{record::req("width", &render::Spec::width),  record::req("height", &render::Spec::height),
                 record::req("fps", &render::Spec::fps),      record::req("clips", &render::Spec::clips),
                 record::opt("music", &render::Spec::music),  record::def("overlays", &render::Spec::overlays),
                 record::def("audios", &render::Spec::audios)};
};
