// Times `chat::parse`: every worked example of the request table (the mean time of one request),
// then pastes of 10,000 and 100,000 characters of several shapes, each of which a scan that starts
// again at every "第", "字幕" or clause would make quadratic. Run: bench/chat/run
#include "chat/parse.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The table's [parse] rows as (clip count, request); escapes are left as written, which only
// changes a few requests' text, not their cost.
std::vector<std::pair<std::uint64_t, std::string>> examples() {
  std::ifstream in(CHAT_REQUESTS_TABLE);
  std::vector<std::pair<std::uint64_t, std::string>> out;
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    if (section != "[parse]") continue;
    auto tab = line.find('\t'), next = line.find('\t', tab + 1);
    if (tab == std::string::npos || next == std::string::npos) continue;
    out.emplace_back(std::stoull(line.substr(0, tab)), line.substr(tab + 1, next - tab - 1));
  }
  return out;
}

// `unit` repeated until the text holds `chars` characters (UTF-8 counted by lead bytes).
std::string paste(const std::string& unit, std::size_t chars) {
  std::size_t per = 0;
  for (unsigned char c : unit) per += (c & 0xC0) != 0x80;
  std::string s;
  for (std::size_t n = 0; n + per <= chars; n += per) s += unit;
  return s;
}

double seconds_of(const std::string& text, std::uint64_t count, int rounds) {
  auto t0 = clock_type::now();
  std::size_t sink = 0;
  for (int i = 0; i < rounds; ++i) {
    auto r = chat::parse(text, count);
    sink += r ? r->size() : r.error().size();
  }
  auto t1 = clock_type::now();
  if (sink == 0) std::cerr << "";
  return std::chrono::duration<double>(t1 - t0).count() / rounds;
}

}  // namespace

int main() {
  const auto rows = examples();
  const int rounds = 2000;
  auto t0 = clock_type::now();
  std::size_t sink = 0;
  for (int i = 0; i < rounds; ++i)
    for (const auto& [count, text] : rows) {
      auto r = chat::parse(text, count);
      sink += r ? r->size() : r.error().size();
    }
  double total = std::chrono::duration<double>(clock_type::now() - t0).count();
  std::cout << rows.size() << " worked examples: " << total / rounds / static_cast<double>(rows.size()) * 1e6
            << " µs per request (" << sink % 10 << ")\n";

  const std::pair<const char*, std::string> shapes[] = {
      {"第", "第"},
      {"第 1 段", "第 1 段"},
      {"第一", "第一"},
      {"字幕", "字幕"},
      {"删掉字幕", "删掉字幕"},
      {"第 1 段字幕：你好，", "第 1 段字幕：你好，"},
      {"删掉第 2 段，", "删掉第 2 段，"},
      {"第 1 段放到第 3 段，", "第 1 段放到第 3 段，"},
      {"画中画往后挪 2 秒，", "画中画往后挪 2 秒，"},
      {"不要删掉", "不要删掉"},
      {"静音", "静音"},
      {"1", "1"},
      {"３", "３"},
  };
  for (std::size_t chars : {10000u, 100000u})
    for (const auto& [name, unit] : shapes) {
      const std::string text = paste(unit, chars);
      const int n = chars > 10000 ? 3 : 10;
      std::cout << chars << " characters of \"" << name << "\": " << seconds_of(text, 5, n) * 1000 << " ms\n";
    }
  return 0;
}
