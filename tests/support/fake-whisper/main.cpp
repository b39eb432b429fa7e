// A stand-in for whisper-cli, for tests (the real transcriber and its model cannot be installed
// here). It behaves as the real program does at the boundary the system relies on:
//
//   whisper-cli -m MODEL -l LANG -osrt -of captions -ml 36 -ng -f speech.wav [-tr]
//
// run in the scratch folder: it checks that it got exactly these arguments (MODEL a regular
// file, LANG one of the eight codes), that ./speech.wav is 16 kHz mono 16-bit PCM, writes
// ./captions.srt and exits 0. The subtitle names the language, the task and the length of the
// sound in milliseconds, so a test can see what reached it.
//
// Switches (environment):
//   FAKE_WHISPER_FAIL=1    exit 1 without writing anything
//   FAKE_WHISPER_BLANK=1   write a captions.srt of blank lines only
//   FAKE_WHISPER_MODEL=T   refuse unless the model file holds exactly T (which place was taken)
//   FAKE_WHISPER_NOISE=N   first write N bytes to standard output and N to standard error, in
//                          alternating pieces (a caller that drains one pipe only stalls us)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

int refuse(const std::string& why) {
  std::fprintf(stderr, "fake whisper-cli: %s\n", why.c_str());
  return 2;
}

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

void noise(std::size_t n) {
  const std::string piece(4096, 'x');
  std::size_t out = n, err = n;
  while (out || err) {
    std::size_t a = std::min(out, piece.size()), b = std::min(err, piece.size());
    if (a) out -= std::fwrite(piece.data(), 1, a, stdout);
    if (b) err -= std::fwrite(piece.data(), 1, b, stderr);
    std::fflush(stdout);
    std::fflush(stderr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  const std::set<std::string> langs = {"en", "zh", "ja", "ko", "fr", "es", "de", "auto"};
  bool translate = a.size() == 13 && a[12] == "-tr";
  if (a.size() != 12 && !translate) return refuse("expected 12 or 13 arguments");
  const std::vector<std::string> fixed = {"-m",       "",    "-l", "",    "-osrt", "-of",
                                          "captions", "-ml", "36", "-ng", "-f",    "speech.wav"};
  for (std::size_t i = 0; i < fixed.size(); ++i)
    if (!fixed[i].empty() && a[i] != fixed[i]) return refuse("argument " + std::to_string(i + 1) + " is " + a[i]);
  struct stat st {};
  if (::stat(a[1].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("no model file " + a[1]);
  if (!langs.count(a[3])) return refuse("unknown language " + a[3]);
  if (const char* want = std::getenv("FAKE_WHISPER_MODEL")) {
    std::ifstream m(a[1], std::ios::binary);
    std::string held((std::istreambuf_iterator<char>(m)), std::istreambuf_iterator<char>());
    if (held != want) return refuse("model " + a[1] + " holds " + held);
  }

  if (const char* n = std::getenv("FAKE_WHISPER_NOISE")) noise(std::strtoull(n, nullptr, 10));

  std::ifstream in("speech.wav", std::ios::binary);
  std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0)
    return refuse("speech.wav is no WAV file");
  std::uint32_t format = 0, channels = 0, rate = 0, bits = 0, data = 0;
  bool have_fmt = false, have_data = false;
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    std::string id = wav.substr(at, 4);
    std::uint32_t size = le(wav, at + 4, 4);
    if (id == "fmt " && at + 8 + 16 <= wav.size()) {
      format = le(wav, at + 8, 2);
      channels = le(wav, at + 10, 2);
      rate = le(wav, at + 12, 4);
      bits = le(wav, at + 22, 2);
      if (format == 0xFFFE && size >= 40) format = le(wav, at + 8 + 24, 2);  // extensible: sub-format
      have_fmt = true;
    } else if (id == "data") {
      data = static_cast<std::uint32_t>(std::min<std::size_t>(size, wav.size() - at - 8));
      have_data = true;
      break;
    }
    at += 8 + size + (size & 1);
  }
  if (!have_fmt || !have_data) return refuse("speech.wav lacks its format or data");
  if (format != 1 || channels != 1 || rate != 16000 || bits != 16)
    return refuse("speech.wav is not 16 kHz mono s16: format " + std::to_string(format) + ", " +
                  std::to_string(channels) + " channels, " + std::to_string(rate) + " Hz, " + std::to_string(bits) +
                  " bits");

  if (std::getenv("FAKE_WHISPER_FAIL")) return 1;

  std::ofstream srt("captions.srt", std::ios::binary | std::ios::trunc);
  if (std::getenv("FAKE_WHISPER_BLANK")) {
    srt << "\n \r\n\t\n";
    return 0;
  }
  const std::uint64_t ms = data / 2 / 16;
  srt << "1\n00:00:00,000 --> 00:00:01,000\n[" << a[3] << "] " << (translate ? "translate" : "transcribe") << ' ' << ms
      << " ms\n\n";
  return srt ? 0 : 1;
}
