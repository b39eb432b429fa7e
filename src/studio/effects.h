// Per-shot adjustments of the transform, their limits, and the FFmpeg filter chains built from
// them. Everything here is pure: the transform (tools.cpp) runs the checks and chains in the
// order the page's messages rely on, then probes and runs FFmpeg.
#pragma once

#include "platform/record.h"
#include "studio/shot.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

struct Effects {
  std::optional<double> speed;  // absent: 1
  bool reverse = false;
  std::optional<double> freeze;  // seconds of the first frame, no sound
  std::uint16_t rotate = 0;      // clockwise degrees: 0, 90, 180, 270
  bool mirror = false;
  bool flip = false;
  bool stabilize = false;
  std::uint32_t crop = 0;  // percent cut from width and height, centred
  std::int32_t brightness = 0;
  std::int32_t contrast = 0;
  std::int32_t saturation = 0;
  std::int32_t warmth = 0;
  double fade_in = 0;
  double fade_out = 0;
  std::optional<std::uint32_t> volume;  // percent
  bool denoise = false;
  bool normalize = false;
  std::uint32_t zoom_start = 0;  // extra magnification in percent at the first frame
  std::uint32_t zoom_end = 0;    // ... at the last frame

  double factor() const { return speed.value_or(1.0); }
  bool zoom() const { return zoom_start != 0 || zoom_end != 0; }
};

inline constexpr std::string_view kBadLimits = "检查变速、时长或淡入淡出范围，淡化时长不能超过处理后的镜头长度";
inline constexpr std::string_view kReverseTooLong = "倒放请先分割为不超过 10 秒的镜头";
inline constexpr std::string_view kBadRotation = "旋转角度无效";
inline constexpr std::string_view kReverseZoom = "请先单独应用倒放，再设置缩放关键帧";
inline constexpr std::string_view kNoSize = "无法读取素材尺寸";

// The effect limits for a shot of duration `d` (already span-checked). Answers L, the length of
// the new clip: the freeze time, or d / speed.
std::expected<double, std::string> limits(const Effects& fx, double d);

struct Chains {
  std::string picture;  // joined with ","; the zoom's final crop is appended later
  std::string sound;    // used only when the output carries sound
  std::string zoom;     // the per-frame magnification Z the scale uses, "" without a zoom
};

// Both chains, in one pass, with the reverse-length and rotation checks at their places.
// `d` is the shot duration, `L` the output length from `limits`.
std::expected<Chains, std::string> chains(const Effects& fx, double d, double L);

// Picture size the zoom step sees, from ffprobe's JSON answer for the first video stream:
// the probed size, shrunk to fit 1280 when the reverse step scales it, cropped exactly as the
// chain's crop filter does, and turned by the stream's rotation and "rotate".
struct Size {
  std::uint64_t w = 0;
  std::uint64_t h = 0;
};
struct ZoomSize {
  Size probed;  // cropped and turned, before any reverse scaling: what the reverse+zoom check tests
  Size seen;    // what the final crop must use
};
std::expected<ZoomSize, std::string> zoom_size(const nlohmann::json& probe, const Effects& fx);

// The zoom's closing text: ",crop=W:H:x=…:y=…,setsar=1", the offsets following the frame's
// magnification `zoom` so the crop stays centred on every frame. FFmpeg's default offsets would
// keep the box where the first frame's size put it, which drifts to the top-left corner as the
// scaled frames grow.
std::string zoom_crop(Size s, std::string_view zoom);

}  // namespace studio

template <>
struct record::Fields<studio::Effects> {
  using E = studio::Effects;
  static constexpr std::string_view name = "Effects";
  static constexpr auto members =
      std::tuple{record::def("speed", &E::speed),           record::def("reverse", &E::reverse),
                 record::def("freeze", &E::freeze),         record::def("rotate", &E::rotate),
                 record::def("mirror", &E::mirror),         record::def("flip", &E::flip),
                 record::def("stabilize", &E::stabilize),   record::def("crop", &E::crop),
                 record::def("brightness", &E::brightness), record::def("contrast", &E::contrast),
                 record::def("saturation", &E::saturation), record::def("warmth", &E::warmth),
                 record::def("fade_in", &E::fade_in),       record::def("fade_out", &E::fade_out),
                 record::def("volume", &E::volume),         record::def("denoise", &E::denoise),
                 record::def("normalize", &E::normalize),   record::def("zoom_start", &E::zoom_start),
                 record::def("zoom_end", &E::zoom_end)};
};
