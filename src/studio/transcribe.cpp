/*
 * Mixes the sound of the timeline's shots into one WAV file with FFmpeg and has whisper-cli turn
 * it into SRT text. The request, programs and model are checked first, then the shots, and the two
 * long runs come last. Those runs meet through fixed file names in a Scratch folder: mix_args is
 * told to write speech.wav, whisper_args reads it and names the captions, and read_text loads
 * captions.srt. The Scratch object must therefore live until that text is in memory.
 */
#include "studio/transcribe.h"

#include "media/library.h"
#include "platform/numbers.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "platform/wall_clock.h"
#include "render/tools.h"
#include "studio/tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

namespace studio {

namespace {

constexpr std::string_view kBadRequest = "语言或时间范围无效";
constexpr std::string_view kNoWhisper = "本地字幕需要 whisper-cli，请安装 whisper.cpp";
constexpr std::string_view kNoSound = "没有可识别的声音，请检查片段原声或配音轨";
constexpr std::string_view kWhisperFailed = "Whisper 识别失败，请检查模型和语言设置";
constexpr std::string_view kNoSpeech = "未识别到人声";
// A shot must reach at least this far into the timeline to be heard.
constexpr double kMinLength = 0.01;

std::string text(std::string_view s) { return std::string(s); }

std::string decimal(std::uint64_t v) { return std::to_string(v); }

// If the look-up fails, status answers a type that is not a regular file, so an unreadable place
// simply counts as having no model.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

std::expected<std::string, std::string> read_text(const fs::path& p) {
  proc::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(proc::error_text(errno));
  std::string s;
  char buf[65536];
  // A read may return fewer bytes than asked, so the loop goes on until 0 marks the end; one
  // interrupted by a signal is retried.
  while (true) {
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(proc::error_text(errno));
    if (got == 0) break;
    s.append(buf, static_cast<std::size_t>(got));
  }
  // The check waits for the whole text, because a character of several bytes may be split between
  // two reads.
  if (!utf8::valid(s)) return std::unexpected(std::string("字幕文件不是有效的 UTF-8 文本"));
  return s;
}

}  // namespace

std::array<fs::path, 3> model_places(const fs::path& root, const fs::path& home) {
  return {root / "models/ggml-small.bin", home / ".cache/whisper/ggml-small.bin",
          home / ".cache/quillan/whisper/models/ggml-small.bin"};
}

std::uint64_t delay_ms(double at) {
  // Halves away from zero; a far-off position saturates instead of overflowing the conversion.
  return num::umillis(at);
}

// With two inputs delayed by 0 and 2500 ms, the graph makes [a0] and [a1], then mixes them with
// "[a0][a1]amix=inputs=2". Timestamps are reset before the delay so that it counts from the start
// of the cut. `inputs` must not be empty, as amix needs something to mix; transcribe returns
// before that.
std::vector<std::string> mix_args(const std::vector<SpeechInput>& inputs, const fs::path& wav) {
  std::vector<std::string> args = {"-nostdin", "-v", "error"};
  std::string graph, labels;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const auto& in = inputs[k];
    args.insert(args.end(), {"-ss", num::shortest(in.start), "-t", num::shortest(in.length), "-i", in.input});
    const std::string n = decimal(k);
    graph += "[" + n +
             ":a:0]asetpts=PTS-STARTPTS,aresample=16000,aformat=channel_layouts=mono,adelay=" + decimal(in.delay_ms) +
             ":all=1[a" + n + "];";
    labels += "[a" + n + "]";
  }
  // "normalize=0" keeps shots at their own level instead of lowering them by the number of inputs;
  // the limiter then holds down the peaks where shots overlap.
  graph += labels + "amix=inputs=" + decimal(inputs.size()) + ":normalize=0,alimiter=limit=0.95[out]";
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[out]", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le",
                           wav.string()});
  return args;
}

std::vector<std::string> whisper_args(const fs::path& model, std::string_view lang, bool translate) {
  // "speech.wav" and "captions" are relative names, so the program must be started in the scratch
  // folder; whisper-cli adds ".srt" to the "-of" name.
  std::vector<std::string> args = {"-m", model.string(), "-l", std::string(lang), "-osrt", "-of", "captions", "-ml",
                                   "36", "-ng",          "-f", "speech.wav"};
  if (translate) args.push_back("-tr");
  return args;
}

std::expected<Scratch, std::string> Scratch::make() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  fs::path p = tmp / ("orvane-speech-" + std::to_string(::getpid()) + "-" + decimal(wall::now_ns()));
  // Non-recursive and new: the temporary folder must exist, and an existing name is refused
  // rather than shared. Private to this user.
  if (::mkdir(p.c_str(), 0700) != 0) return std::unexpected(proc::error_text(errno));
  // The guard is made after mkdir succeeds, so its destructor does not delete a folder that was
  // already there.
  return Scratch(std::move(p));
}

Scratch::~Scratch() {
  // A moved-from guard has an empty path and must leave the folder to its new owner.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::expected<std::string, std::string> transcribe(const FindMedia& find, const fs::path& root, const fs::path& home,
                                                   const std::vector<Shot>& shots, double duration,
                                                   std::string_view lang, bool translate) {
  // 1. The request itself.
  if (std::find(kSpeechLangs.begin(), kSpeechLangs.end(), lang) == kSpeechLangs.end() || !std::isfinite(duration) ||
      !(duration > 0))
    return std::unexpected(text(kBadRequest));

  // 2-4. The transcriber, its model and FFmpeg.
  auto whisper = render::locate("whisper-cli", std::nullopt);
  if (!whisper) return std::unexpected(text(kNoWhisper));
  const auto places = model_places(root, home);
  auto model = std::find_if(places.begin(), places.end(), regular_file);
  if (model == places.end()) return std::unexpected("请将 Whisper 多语言模型放到 " + places[0].string());
  auto tools = Tools::make(std::nullopt);
  if (!tools) return std::unexpected(tools.error());

  // 5. From here on the scratch folder goes away with every return.
  auto scratch = Scratch::make();
  if (!scratch) return std::unexpected(scratch.error());

  // 6. The shots inside the timeline that have sound.
  std::vector<SpeechInput> inputs;
  for (const Shot& shot : shots) {
    // A bad span ends the whole call, even for a shot beyond the timeline's end.
    auto length = span(shot);
    if (!length) return std::unexpected(length.error());
    // On a 30 s timeline, an 8 s shot at 25 is cut to 5 s. One at 31 gives -1 and is skipped
    // before its file is looked up, so missing media there is no error.
    double d = std::min(*length, duration - shot.at);
    if (!(d > kMinLength)) continue;

    auto found = find(shot.id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(text(kSourceMissing));
    std::error_code ec;
    fs::path file = fs::absolute(**found, ec);
    if (ec) file = **found;
    auto path_text = source_text(file);
    if (!path_text) return std::unexpected(path_text.error());

    auto sound = render::has_audio(tools->ffprobe, *path_text);
    if (!sound) return std::unexpected(sound.error());
    // mix_args takes sound stream 0 of its inputs, so a file without sound must be left out. Its
    // numbering follows `inputs`, not `shots`, so skipped shots leave no gap.
    if (!*sound) continue;
    inputs.push_back({render::input_name(*path_text), shot.start, d, delay_ms(shot.at)});
  }
  // 7.
  if (inputs.empty()) return std::unexpected(text(kNoSound));

  // 8-9. One mixing run for the whole timeline.
  auto mixed = proc::collect(tools->ffmpeg, mix_args(inputs, scratch->path() / "speech.wav"));
  if (!mixed) return std::unexpected(mixed.error());
  if (!mixed->exit.success()) return std::unexpected("提取人声失败：" + utf8::lossy(mixed->err));

  // 10. whisper-cli in the scratch folder; its output is drained and not looked at. A relative
  // program or model path (an empty PATH entry, a relative home folder) would resolve against
  // the new working folder, so both are made absolute first.
  auto absolute = [](const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
  };
  auto heard = proc::collect(absolute(*whisper), whisper_args(absolute(*model), lang, translate), scratch->path());
  if (!heard) return std::unexpected(heard.error());
  if (!heard->exit.success()) return std::unexpected(text(kWhisperFailed));

  // 11. The subtitles exactly as written.
  auto srt = read_text(scratch->path() / "captions.srt");
  if (!srt) return std::unexpected(srt.error());
  // Trimming serves this test alone; the text is returned with its white space.
  if (utf8::trim(*srt).empty()) return std::unexpected(text(kNoSpeech));
  return std::move(*srt);
}

std::expected<std::string, std::string> transcribe(const fs::path& root, const fs::path& staging, const fs::path& home,
                                                   const std::vector<Shot>& shots, double duration,
                                                   std::string_view lang, bool translate) {
  // The lambda holds references, which is enough because `find` is not used after this call
  // returns.
  FindMedia find = [&](const std::string& id) { return media::find(root, staging, id); };
  return transcribe(find, root, home, shots, duration, lang, translate);
}

}  // namespace studio
