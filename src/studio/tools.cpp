/*
 * Builds FFmpeg argument lists for stills, transforms and transitions and runs them, and reads cut
 * points out of an analysis run. The three rendering methods share one course: refuse bad input
 * and an occupied destination, assemble the input and filter arguments, probe the encoders, then
 * hand the list to render::run with the job id. Filter text and limits come from helpers such as
 * chains, limits and join_graph, while the order of checks and arguments is fixed here. A finished
 * render answers the clip's length in seconds.
 */
#include "studio/tools.h"

#include "platform/numbers.h"
#include "platform/process.h"
#include "platform/wall_clock.h"
#include "render/run.h"
#include "render/tools.h"
#include "studio/transition.h"

namespace studio {

namespace {

using num::shortest;

void ignore_progress(double) {}

// The encoder set chosen from a fresh probe of the installed FFmpeg.
std::expected<std::vector<std::string>, std::string> encoders(const fs::path& ffmpeg) {
  auto listing = render::probe_encoders(ffmpeg);
  if (!listing) return std::unexpected(listing.error());
  return render::encoder_args(*listing);
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

NewId new_id(std::string_view prefix) {
  // One clock reading serves both fields, so the number at the end of the id equals the job
  // number; a second reading could differ.
  const std::uint64_t n = wall::now_ns();
  return {std::string(prefix) + std::to_string(n), n};
}

std::expected<Tools, std::string> Tools::make(const std::optional<fs::path>& tool_dir,
                                              std::span<const fs::path> fixed) {
  auto ffmpeg = render::locate("ffmpeg", tool_dir, fixed);
  if (!ffmpeg) return std::unexpected(std::string(kNoFfmpeg));
  auto ffprobe = render::locate("ffprobe", tool_dir, fixed);
  if (!ffprobe) return std::unexpected(std::string(kNoFfprobe));
  return Tools{*ffmpeg, *ffprobe};
}

std::expected<double, std::string> Tools::still(const fs::path& src, const fs::path& dest, render::Jobs& jobs,
                                                std::uint64_t id, double seconds) const {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(seconds >= 0.1 && seconds <= 60)) return std::unexpected(std::string(kBadStill));
  if (auto free = destination_free(dest); !free) return std::unexpected(free.error());
  auto text = source_text(src);
  if (!text) return std::unexpected(text.error());
  // "-loop 1" repeats the one picture without end, so the later "-t" is what stops the output. The
  // scale box is capped at 1920 on both sides and does not enlarge: 4000x3000 becomes 1920x1440.
  // Even sides are needed by yuv420p, which halves the colour planes in both directions.
  std::vector<std::string> args{"-v",
                                "error",
                                "-y",
                                "-loop",
                                "1",
                                "-framerate",
                                "30",
                                "-i",
                                render::input_name(*text),
                                "-vf",
                                "scale='min(1920,iw)':'min(1920,ih)':force_original_aspect_ratio=decrease:"
                                "force_divisible_by=2,setsar=1"};
  auto enc = encoders(ffmpeg);
  if (!enc) return std::unexpected(enc.error());
  append(args, *enc);
  append(args, {"-pix_fmt", "yuv420p", "-t", shortest(seconds), "-movflags", "+faststart"});
  auto run = render::run(ffmpeg, std::move(args), dest, jobs, id, ignore_progress);
  if (!run) return std::unexpected(run.error());
  return seconds;
}

std::expected<double, std::string> Tools::transform(const fs::path& src, const Shot& shot, const Effects& fx,
                                                    const fs::path& dest, render::Jobs& jobs, std::uint64_t id) const {
  if (auto free = destination_free(dest); !free) return std::unexpected(free.error());
  auto d = span(shot);
  if (!d) return std::unexpected(d.error());
  // *d is the length read from the source and *L the length written and answered; with effects the
  // two may differ.
  auto L = limits(fx, *d);
  if (!L) return std::unexpected(L.error());
  auto ch = chains(fx, *d, *L);
  if (!ch) return std::unexpected(ch.error());
  auto text = source_text(src);
  if (!text) return std::unexpected(text.error());
  const std::string input = render::input_name(*text);

  // ffprobe is run here for a zoom alone, whose crop depends on the picture size. The crop must
  // join ch->picture before that text is copied into args below.
  if (fx.zoom()) {
    auto probe = proc::collect(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=width,height:stream_side_data=rotation", "-of", "json", input});
    if (!probe) return std::unexpected(probe.error());
    nlohmann::json answer;
    try {
      answer = nlohmann::json::parse(probe->out);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    auto size = zoom_size(answer, fx);
    if (!size) return std::unexpected(size.error());
    // The reverse filter keeps every frame; with a zoom on a large picture that is refused.
    if (fx.reverse && (size->probed.w > 1280 || size->probed.h > 1280))
      return std::unexpected(std::string(kReverseZoom));
    ch->picture += zoom_crop(size->seen, ch->zoom);
  }

  // This "-ss" and "-t" stand before "-i", so they limit what is read from the source; the "-t"
  // added later limits the output.
  std::vector<std::string> args{"-v",  "error", "-y",    "-ss", shortest(shot.start), "-t", shortest(*d), "-i",
                                input, "-map",  "0:v:0", "-vf", ch->picture};
  // A frozen clip gets no audio map and so has no sound. Otherwise the file is asked first,
  // because mapping "0:a:0" from a file without sound makes FFmpeg fail.
  if (!fx.freeze) {
    auto audio = render::has_audio(ffprobe, *text);
    if (!audio) return std::unexpected(audio.error());
    if (*audio) append(args, {"-map", "0:a:0", "-af", ch->sound, "-c:a", "aac"});
  }
  auto enc = encoders(ffmpeg);
  if (!enc) return std::unexpected(enc.error());
  append(args, *enc);
  // The output length also ends the silence that "apad" adds without end.
  append(args, {"-pix_fmt", "yuv420p", "-t", shortest(*L), "-movflags", "+faststart"});
  auto run = render::run(ffmpeg, std::move(args), dest, jobs, id, ignore_progress);
  if (!run) return std::unexpected(run.error());
  return *L;
}

std::expected<double, std::string> Tools::join(const std::array<fs::path, 2>& paths, const Shot& shot, const Join& join,
                                               const fs::path& dest, render::Jobs& jobs, std::uint64_t id) const {
  auto d = join_checks(shot, join);
  if (!d) return std::unexpected(d.error());
  if (auto free = destination_free(dest); !free) return std::unexpected(free.error());
  std::vector<std::string> args{"-v", "error", "-y"};
  std::array<bool, 2> audio{};
  const std::array<const Shot*, 2> shots{&shot, &join.next};
  // The inputs must be added in this order, since join_graph refers to them by number. A muted
  // shot is not probed and keeps audio[k] false, which makes the graph use generated silence for
  // it.
  for (int k = 0; k < 2; ++k) {
    auto text = source_text(paths[k]);
    if (!text) return std::unexpected(text.error());
    auto dk = span(*shots[k]);
    if (!dk) return std::unexpected(dk.error());
    append(args, {"-ss", shortest(shots[k]->start), "-t", shortest(*dk), "-i", render::input_name(*text)});
    if (!join.muted[k]) {
      auto has = render::has_audio(ffprobe, *text);
      if (!has) return std::unexpected(has.error());
      audio[k] = *has;
    }
  }
  append(args, {"-filter_complex", join_graph(join, *d, audio), "-map", "[v]", "-map", "[a]", "-c:a", "aac"});
  auto enc = encoders(ffmpeg);
  if (!enc) return std::unexpected(enc.error());
  append(args, *enc);
  auto run = render::run(ffmpeg, std::move(args), dest, jobs, id, ignore_progress);
  if (!run) return std::unexpected(run.error());
  // The shots share the overlap: 5 s and 4 s with a 1 s overlap give 8 s.
  return (*d)[0] + (*d)[1] - join.overlap;
}

std::expected<std::vector<Segment>, std::string> Tools::cuts(const fs::path& src, const Shot& shot,
                                                             bool silence) const {
  auto d = span(shot);
  if (!d) return std::unexpected(d.error());
  auto out = proc::collect(ffmpeg, cut_args(render::input_name(src.native()), shot.start, *d, silence));
  if (!out) return std::unexpected(out.error());
  if (!out->exit.success()) return std::unexpected(std::string(kAnalysisFailed));
  // The findings are read from the error output, where FFmpeg writes its log.
  return read_cuts(out->err, *d, silence);
}

}  // namespace studio
