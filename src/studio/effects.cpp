/*
 * Turns one shot's adjustments into FFmpeg filter text by plain arithmetic and string building;
 * nothing here starts a process or touches a file. `limits` comes first, because the length L it
 * answers is what `chains` uses for zoom progress and fade-out times. With a zoom, the picture
 * chain ends in a scaled frame that still needs a crop to a fixed size: `zoom_size` works that
 * size out from the probe, and `zoom_crop` writes the crop around the magnification text handed
 * back in `Chains::zoom`. `zoom_size` repeats in numbers what the reverse, rotate and crop steps
 * of `chains` do in filter text, so a change to one side must be made in the other.
 */
#include "studio/effects.h"

#include "platform/numbers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace studio {

namespace {

using num::shortest;

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }  // NaN fails

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

// FFmpeg's av_rescale for the small positive sizes met here: a * b / c rounded to nearest.
std::uint64_t rescale(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // A zero side in the probe ends as size 0 here instead of dividing by zero.
  if (c == 0) return 0;
  return (a * b + c / 2) / c;
}

// The crop filter's own formula, trunc(iw*c/2)*2, evaluated in doubles as FFmpeg does.
std::uint64_t crop_side(std::uint64_t side, double c) {
  // 1080 at factor 0.75 gives trunc(405)*2 = 810. Even at factor 1 an odd side loses a pixel: 1081
  // becomes 1080.
  double v = std::trunc(static_cast<double>(side) * c / 2) * 2;
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

// 25 percent gives 0.75. The cast comes before the division by a negative number, so the unsigned
// value cannot wrap.
double crop_factor(const Effects& fx) { return static_cast<double>(fx.crop) / -100.0 + 1; }

std::optional<std::uint64_t> whole(const nlohmann::json& stream, const char* key) {
  if (!stream.is_object()) return std::nullopt;
  auto it = stream.find(key);
  if (it == stream.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Parsed JSON holds non-negative integers as unsigned, but a value built in code may be signed;
  // both count, while negatives, fractions and texts do not.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::expected<double, std::string> limits(const Effects& fx, double d) {
  auto fail = [] { return std::unexpected(std::string(kBadLimits)); };
  double s = fx.factor();
  // Checked even for a freeze, and before the division below, so `s` is never zero there.
  if (!within(s, 0.25, 4)) return fail();
  double L;
  if (fx.freeze) {
    if (!within(*fx.freeze, 0.04, 60)) return fail();
    L = *fx.freeze;
  } else {
    L = d / s;
    // Written as a negated comparison so that NaN is refused too.
    if (!std::isfinite(L) || !(L >= 0.04)) return fail();
  }
  if (fx.crop > 75) return fail();
  for (std::int32_t v : {fx.brightness, fx.contrast, fx.saturation, fx.warmth})
    if (v < -100 || v > 100) return fail();
  if (fx.zoom_start > 200 || fx.zoom_end > 200) return fail();
  if (fx.volume && *fx.volume > 200) return fail();
  // Each fade is held against L by itself, not their sum, so fade-in and fade-out may overlap.
  if (!within(fx.fade_in, 0, L) || !within(fx.fade_out, 0, L)) return fail();
  return L;
}

std::expected<Chains, std::string> chains(const Effects& fx, double d, double L) {
  std::vector<std::string> pic{"setpts=PTS-STARTPTS"};
  std::vector<std::string> snd{"asetpts=PTS-STARTPTS"};
  const double s = fx.factor();

  // A freeze takes precedence over reverse, which then skips its length check as well.
  if (fx.freeze) {
    pic.push_back("trim=end_frame=1,tpad=stop_mode=clone:stop_duration=" + shortest(*fx.freeze));
  } else if (fx.reverse) {
    if (d > 10) return std::unexpected(std::string(kReverseTooLong));
    // The reverse filter holds every frame in memory: bound it by frame rate and size.
    pic.push_back(
        "fps=30,scale='min(1280,iw)':'min(1280,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2,"
        "reverse");
    snd.push_back("areverse");
  }
  if (fx.stabilize) pic.push_back("deshake");
  switch (fx.rotate) {
    case 0: break;
    case 90: pic.push_back("transpose=clock"); break;
    case 180: pic.push_back("hflip,vflip"); break;
    case 270: pic.push_back("transpose=cclock"); break;
    // `limits` does not look at the rotation, so this is where other angles are refused.
    default: return std::unexpected(std::string(kBadRotation));
  }
  if (fx.mirror) pic.push_back("hflip");
  if (fx.flip) pic.push_back("vflip");
  const std::string c = shortest(crop_factor(fx));
  // Added even without a crop, since it also makes both sides even. `crop_side` must keep to the
  // same formula.
  pic.push_back("crop=trunc(iw*" + c + "/2)*2:trunc(ih*" + c + "/2)*2");
  if (fx.brightness != 0 || fx.contrast != 0 || fx.saturation != 0)
    pic.push_back("eq=brightness=" + shortest(fx.brightness / 200.0) + ":contrast=" +
                  shortest(1 + fx.contrast / 100.0) + ":saturation=" + shortest(1 + fx.saturation / 100.0));
  if (fx.warmth != 0)
    pic.push_back("colorbalance=rm=" + shortest(fx.warmth / 300.0) + ":bm=" + shortest(-(fx.warmth / 300.0)));
  // A frozen picture is already L seconds long; retiming it would shorten the freeze.
  if (s != 1 && !fx.freeze) {
    pic.push_back("setpts=PTS/" + shortest(s));
    const std::string root = shortest(std::sqrt(s));
    snd.push_back("atempo=" + root + ",atempo=" + root);  // each atempo stage is bounded; two meet 0.25..4
  }
  // Comes after the retiming, so the zoom's frame counter below runs at 30 per second of the
  // output.
  pic.push_back("fps=30");
  std::string zoom;
  if (fx.zoom()) {
    const std::string zs = shortest(1 + fx.zoom_start / 100.0);
    const std::string ze = shortest(1 + fx.zoom_end / 100.0);
    // Index of the last frame: L = 2 gives 59, so the zoom reaches its end value exactly there.
    // The floor of 1 keeps the divisor positive for very short clips, such as L = 0.04.
    const std::string n = shortest(std::max(L * 30 - 1, 1.0));
    const std::string z = "(" + zs + "+(" + ze + "-" + zs + ")*min(n/" + n + ",1))";
    pic.push_back("scale=w='ceil(iw*" + z + "/2)*2':h='ceil(ih*" + z + "/2)*2':eval=frame");
    zoom = z;
  }
  if (fx.denoise) snd.push_back("afftdn=nf=-25");
  if (fx.normalize) snd.push_back("loudnorm=I=-16:TP=-1.5:LRA=11");
  if (fx.volume) snd.push_back("volume=" + shortest(*fx.volume / 100.0));
  if (fx.fade_in > 0) {
    pic.push_back("fade=t=in:st=0:d=" + shortest(fx.fade_in));
    snd.push_back("afade=t=in:st=0:d=" + shortest(fx.fade_in));
  }
  if (fx.fade_out > 0) {
    // Times count on the finished clip: L = 5 with a 1 second fade starts at 4. `limits` keeps the
    // start from going negative.
    const std::string st = shortest(L - fx.fade_out), du = shortest(fx.fade_out);
    pic.push_back("fade=t=out:st=" + st + ":d=" + du);
    snd.push_back("afade=t=out:st=" + st + ":d=" + du);
  }
  // `apad` adds silence without end, so the output's length has to be bounded elsewhere in the
  // command.
  snd.push_back("aresample=48000,apad");
  return Chains{join(pic), join(snd), std::move(zoom)};
}

std::expected<ZoomSize, std::string> zoom_size(const nlohmann::json& probe, const Effects& fx) {
  nlohmann::json stream;
  if (probe.is_object()) {
    auto it = probe.find("streams");
    if (it != probe.end() && it->is_array() && !it->empty()) stream = it->front();
  }
  auto w = whole(stream, "width");
  if (!w) return std::unexpected(std::string(kNoSize));
  auto h = whole(stream, "height");
  if (!h) return std::unexpected(std::string(kNoSize));

  // Taken from the first entry with an integer rotation, else 0. It may be negative; the remainder
  // tests below compare with zero only, so -90 counts as a quarter turn.
  std::int64_t r = 0;
  if (stream.is_object()) {
    auto list = stream.find("side_data_list");
    if (list != stream.end() && list->is_array()) {
      for (const auto& e : *list) {
        if (!e.is_object()) continue;
        auto rot = e.find("rotation");
        if (rot == e.end() || !rot->is_number_integer()) continue;
        if (rot->is_number_unsigned() && rot->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
        r = rot->get<std::int64_t>();
        break;
      }
    }
  }
  // FFmpeg turns the decoded picture by the stream's rotation before any filter runs; the
  // chain's transpose turns it again after the reverse step.
  const bool auto_turn = r % 90 == 0 && r % 180 != 0;
  const bool own_turn = fx.rotate % 180 != 0;
  const double c = crop_factor(fx);

  ZoomSize out;
  out.probed = {crop_side(*w, c), crop_side(*h, c)};
  // Two quarter turns cancel out: 1920x1080 with stream rotation 90 and `rotate` 90 stays
  // landscape.
  if (auto_turn != own_turn) std::swap(out.probed.w, out.probed.h);

  Size seen{*w, *h};
  if (auto_turn) std::swap(seen.w, seen.h);
  if (fx.reverse && !fx.freeze) {
    // scale='min(1280,iw)':'min(1280,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2
    std::uint64_t tw = std::min<std::uint64_t>(1280, seen.w), th = std::min<std::uint64_t>(1280, seen.h);
    // 1920x1080 has the box 1280x1080: the width is min(1920, 1280) = 1280 and the height min(720,
    // 1080) = 720. Smaller pictures are not enlarged, only rounded down to even sides.
    std::uint64_t fw = std::min(rescale(th, seen.w, seen.h), tw);
    std::uint64_t fh = std::min(rescale(tw, seen.h, seen.w), th);
    seen = {fw / 2 * 2, fh / 2 * 2};
  }
  // Must follow the reverse scaling and precede the crop, the order the filters have in `chains`.
  if (own_turn) std::swap(seen.w, seen.h);
  out.seen = {crop_side(seen.w, c), crop_side(seen.h, c)};
  return out;
}

std::string zoom_crop(Size s, std::string_view zoom) {
  const std::string w = std::to_string(s.w);
  const std::string h = std::to_string(s.h);
  const std::string z(zoom);
  // The scaled frame is ceil(W*Z/2)*2 wide (the scale's own rounding); half the excess on each side.
  return ",crop=" + w + ":" + h + ":x='(ceil(" + w + "*" + z + "/2)*2-" + w + ")/2':y='(ceil(" + h + "*" + z +
         "/2)*2-" + h + ")/2',setsar=1";
}

}  // namespace studio
