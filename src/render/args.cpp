#include "render/args.h"

#include "platform/numbers.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

// Three-decimal text of max(x, 0): times in the graph never carry a sign.
std::string t3(double x) { return num::fixed(std::max(x, 0.0), 3); }
std::string t2(double x) { return num::fixed(x, 2); }
std::string itext(std::uint64_t v) { return std::to_string(v); }

// Joins the parts into one text (one allocation, and no chain of temporaries).
template <class... P>
std::string cat(const P&... parts) {
  std::string out;
  out.reserve((std::string_view(parts).size() + ...));
  (out.append(std::string_view(parts)), ...);
  return out;
}

bool flag(const std::vector<bool>& audio, std::size_t i) { return i < audio.size() && audio[i]; }

const char* mask_expr(std::uint8_t mask) {
  switch (mask) {
    case 1: return "lte(hypot(X-W/2,Y-H/2),min(W,H)/2)";
    case 2: return "lte(hypot(2*X/W-1,2*Y/H-1),1)";
    default: return nullptr;
  }
}

}  // namespace

std::vector<std::string> paths(const Spec& spec) {
  std::vector<std::string> out;
  out.reserve(spec.clips.size() + spec.overlays.size() + spec.audios.size());
  for (const auto& c : spec.clips) out.push_back(c.path);
  for (const auto& l : spec.overlays) out.push_back(l.path);
  for (const auto& l : spec.audios) out.push_back(l.path);
  return out;
}

namespace {

// The list under construction, shared by the stages: arguments, filter chains, the next input's
// number, the picture label the next overlay draws on, and the sound labels to be mixed.
struct Graph {
  std::vector<std::string> args = {"-hide_banner", "-y", "-nostats", "-progress", "pipe:1"};
  std::vector<std::string> chains;
  std::size_t input = 0;
  std::string picture = "[main]";
  std::string mix = "[mix]";
  std::size_t mixed = 1;
  std::vector<std::size_t> pictures;  // where each still picture's "-i" stands in args
};

// Past this many inputs a graph runs on few threads. FFmpeg gives every decoder and every filter
// one thread per core, so 500 caption pictures ask for some 14,000 threads: the system runs out
// of them (pid_max, a per-process thread limit) and FFmpeg fails with "Resource temporarily
// unavailable" part-way through. A still picture gains nothing from decoder threads, and the
// encoder keeps its own.
constexpr std::size_t many_inputs = 16;

void add_picture(Graph& g, std::initializer_list<std::string> input) {
  g.args.insert(g.args.end(), input);
  g.pictures.push_back(g.args.size() - 2);
}

// Clips: one input each (and its caption picture), scaled onto the canvas, padded to length,
// with their own sound or silence; concatenated into [main] and [mix].
void add_clips(Graph& g, const Spec& spec, const std::vector<bool>& audio, const std::string& W, const std::string& H,
               const std::string& F) {
  std::string concat;
  std::size_t k = 0;
  for (std::size_t i = 0; i < spec.clips.size(); ++i) {
    const Clip& c = spec.clips[i];
    if (!(c.end - c.start > min_clip)) continue;
    const std::string D = t3(c.end - c.start), S = t3(c.start), K = itext(k);
    const std::size_t n = g.input++;
    g.args.insert(g.args.end(), {"-ss", S, "-t", D, "-i", c.path});
    std::string picture =
        cat("[", itext(n), ":v]setpts=PTS-STARTPTS,scale=", W, ":", H, ":force_original_aspect_ratio=decrease,pad=", W,
            ":", H, ":(ow-iw)/2:(oh-ih)/2:black,setsar=1,fps=", F, ",format=yuv420p");
    if (c.caption) {
      add_picture(g, {"-i", *c.caption});
      const std::size_t m = g.input++;
      g.chains.push_back(cat(picture, "[base", K, "]"));
      picture = cat("[base", K, "][", itext(m), ":v]overlay=0:0:format=auto,format=yuv420p");
    }
    g.chains.push_back(cat(picture, ",tpad=stop_mode=clone:stop_duration=", D, ",trim=duration=", D, "[v", K, "]"));
    std::string sound =
        !c.mute && flag(audio, i)
            ? cat("[", itext(n), ":a]asetpts=PTS-STARTPTS,aresample=48000,aformat=channel_layouts=stereo,apad,",
                  "atrim=duration=", D)
            : cat("anullsrc=r=48000:cl=stereo,atrim=duration=", D);
    g.chains.push_back(cat(sound, "[a", K, "]"));
    concat += cat("[v", K, "][a", K, "]");
    ++k;
  }
  g.chains.push_back(cat(concat, "concat=n=", itext(k), ":v=1:a=1[main][mix]"));
}

// Music: looped for the whole film at its volume, as [bgm].
void add_music(Graph& g, const Spec& spec, const std::string& T) {
  if (!spec.music) return;
  g.args.insert(g.args.end(), {"-stream_loop", "-1", "-i", spec.music->path});
  double v = std::clamp(spec.music->volume / 100.0, 0.0, 1.0);
  if (std::isnan(v)) v = 0;
  g.chains.push_back(cat("[", itext(g.input), ":a]aresample=48000,aformat=channel_layouts=stereo,volume=", t2(v),
                         ",atrim=duration=", T, "[bgm]"));
  ++g.input;
  g.mix += "[bgm]";
  ++g.mixed;
}

// Layers: overlays drawn over the picture in their order, then their sound and the audio layers',
// each delayed to its place. Error: "未知的蒙版形状".
std::expected<void, std::string> add_layers(Graph& g, const Spec& spec, const std::vector<bool>& audio,
                                            const std::string& F, double total) {
  const std::size_t layers = spec.overlays.size() + spec.audios.size();
  for (std::size_t p = 0; p < layers; ++p) {
    const bool overlay = p < spec.overlays.size();
    const Layer& l = overlay ? spec.overlays[p] : spec.audios[p - spec.overlays.size()];
    const double len = std::min(l.end - l.start, total - l.at);
    if (l.at < 0 || !(len > min_clip)) continue;
    const std::string from = t3(l.at), to = t3(l.at + len), P = itext(p);
    const std::size_t q = g.input;
    if (l.image)
      add_picture(g, {"-loop", "1", "-framerate", F, "-t", t3(len), "-i", l.path});
    else
      g.args.insert(g.args.end(), {"-ss", t3(l.start), "-t", t3(len), "-i", l.path});

    if (overlay && l.rect) {
      const auto& [x, y, w, h] = *l.rect;
      std::string extras;
      if (l.mask != 0) {
        const char* expr = mask_expr(l.mask);
        if (!expr) return std::unexpected("未知的蒙版形状");
        extras += cat(",format=gbrap,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='alpha(X,Y)*", expr, "'");
      }
      if (l.opacity < 100)
        extras += cat(",format=rgba,colorchannelmixer=aa=", num::shortest(std::max(l.opacity, 0.0) / 100));
      g.chains.push_back(cat("[", itext(q), ":v]setpts=PTS-STARTPTS+", from, "/TB,scale=", itext(w), ":", itext(h),
                             ":force_original_aspect_ratio=decrease,setsar=1", extras, "[ov", P, "]"));
      g.chains.push_back(cat(g.picture, "[ov", P, "]overlay=x=", itext(x), "+(", itext(w), "-overlay_w)/2:y=", itext(y),
                             "+(", itext(h), "-overlay_h)/2:eof_action=pass:enable='between(t,", from, ",", to,
                             ")',format=yuv420p[lv", P, "]"));
      g.picture = cat("[lv", P, "]");
    }
    if (!l.image && flag(audio, p + spec.clips.size()) && !l.mute && l.volume > 0) {
      g.chains.push_back(
          cat("[", itext(q), ":a]asetpts=PTS-STARTPTS,aresample=48000,aformat=channel_layouts=stereo,volume=",
              t2(std::min(l.volume / 100, 2.0)), ",adelay=", std::to_string(num::millis(l.at)), ":all=1[la", P, "]"));
      g.mix += cat("[la", P, "]");
      ++g.mixed;
    }
    ++g.input;
  }
  return {};
}

// Mix: every sound label into [aout] (when there is more than the clips' own), then the graph,
// the maps, the length and the encoders.
std::vector<std::string> finish(Graph g, const std::string& T, const std::vector<std::string>& encoder) {
  std::string sound = "[mix]";
  if (g.mixed > 1) {
    g.chains.push_back(cat(g.mix, "amix=inputs=", itext(g.mixed), ":duration=first:normalize=0[aout]"));
    sound = "[aout]";
  }
  std::string graph;
  for (std::size_t i = 0; i < g.chains.size(); ++i) {
    if (i) graph += ';';
    graph += g.chains[i];
  }
  if (g.input > many_inputs) {
    for (auto at = g.pictures.rbegin(); at != g.pictures.rend(); ++at)
      g.args.insert(g.args.begin() + static_cast<std::ptrdiff_t>(*at), {"-threads", "1"});
    g.args.insert(g.args.end(), {"-filter_complex_threads", "1"});
  }
  g.args.insert(g.args.end(), {"-filter_complex", graph, "-map", g.picture, "-map", sound, "-t", T});
  g.args.insert(g.args.end(), encoder.begin(), encoder.end());
  g.args.insert(g.args.end(), {"-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart"});
  return std::move(g.args);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> build_args(const Spec& spec, const std::vector<bool>& audio,
                                                                const std::vector<std::string>& encoder) {
  bool any =
      std::any_of(spec.clips.begin(), spec.clips.end(), [](const Clip& c) { return c.end - c.start > min_clip; });
  if (!any) return std::unexpected("没有可导出的片段");
  // A rate beyond 240 is no film rate: FFmpeg would write for minutes, or no picture at all.
  if (spec.width == 0 || spec.height == 0 || spec.fps < min_fps || spec.fps > max_fps)
    return std::unexpected("画布尺寸或帧率无效");

  const std::string W = itext(spec.width), H = itext(spec.height), F = itext(spec.fps);
  double total = 0;
  for (const auto& c : spec.clips) total += std::max(c.end - c.start, 0.0);
  const std::string T = t3(total);

  Graph g;
  add_clips(g, spec, audio, W, H, F);
  add_music(g, spec, T);
  if (auto r = add_layers(g, spec, audio, F, total); !r) return std::unexpected(r.error());
  return finish(std::move(g), T, encoder);
}

}  // namespace render
