// Speech on the timeline to SRT subtitles, offline: FFmpeg mixes the sound of the given shots,
// each at its place on the timeline, into one 16 kHz mono WAV file, and whisper-cli with the
// multilingual small model turns it into captions. Both runs happen in a private scratch folder
// that is removed whenever the call returns.
#pragma once

#include "studio/shot.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace studio {

namespace fs = std::filesystem;

// The language codes whisper-cli is asked for, exactly as written.
inline constexpr std::array<std::string_view, 8> kSpeechLangs = {"en", "zh", "ja", "ko", "fr", "es", "de", "auto"};

// The model files searched, in order: the store's own models folder, whisper's cache, and the
// cache of a companion tool.
std::array<fs::path, 3> model_places(const fs::path& root, const fs::path& home);

// One shot's part of the mix: its file as handed to FFmpeg, where to start reading, how long,
// and its delay on the timeline in milliseconds.
struct SpeechInput {
  std::string input;
  double start = 0;
  double length = 0;
  std::uint64_t delay_ms = 0;
};

// Timeline seconds to the whole milliseconds of FFmpeg's delay: halves away from zero, and
// saturating instead of overflowing for absurd positions.
std::uint64_t delay_ms(double at);

// The mixing run's arguments: every input cut and delayed, all mixed into `wav` at 16 kHz mono.
std::vector<std::string> mix_args(const std::vector<SpeechInput>& inputs, const fs::path& wav);

// whisper-cli's arguments, run in the scratch folder (it writes captions.srt there).
std::vector<std::string> whisper_args(const fs::path& model, std::string_view lang, bool translate);

// The scratch folder "orvane-speech-PID-NANOS" in the system's temporary folder, made new with
// mode 0700 (the temporary folder is shared between users). Removed with its contents when the
// guard ends; a failure to remove is ignored.
class Scratch {
 public:
  static std::expected<Scratch, std::string> make();
  Scratch(Scratch&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  Scratch& operator=(Scratch&&) = delete;
  Scratch(const Scratch&) = delete;
  ~Scratch();
  const fs::path& path() const { return path_; }

 private:
  explicit Scratch(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// The lookup of a shot's media file by id: a path, none (no such file), or an error text.
using FindMedia = std::function<std::expected<std::optional<fs::path>, std::string>(const std::string& id)>;

// The subtitles of `shots` on a timeline of `duration` seconds, as the SRT text whisper-cli
// wrote. `root` and `staging` are the store and staging folders (media and the first model
// place), `home` the user's home folder (the model caches).
std::expected<std::string, std::string> transcribe(const fs::path& root, const fs::path& staging, const fs::path& home,
                                                   const std::vector<Shot>& shots, double duration,
                                                   std::string_view lang, bool translate);

// The same with the media lookup given.
std::expected<std::string, std::string> transcribe(const FindMedia& find, const fs::path& root, const fs::path& home,
                                                   const std::vector<Shot>& shots, double duration,
                                                   std::string_view lang, bool translate);

}  // namespace studio
