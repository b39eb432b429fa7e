// Number texts written into tool arguments, messages and JSON files.
//
// Always through std::to_chars: printf-style formatting follows the process locale, which GTK
// sets, and would write "0,5" on some systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace num {

// Shortest decimal text that reads back to the same double, never with an exponent, no decimal
// point for whole numbers ("30", "0.1", "1e21" as "1000000000000000000000"). -0 is written "0".
// Non-finite values are written "NaN", "inf" or "-inf".
std::string shortest(double v);

// Fixed-point with exactly `decimals` digits after the point ("1.500"); never "-0.000": a value
// that rounds to zero is written without its sign.
std::string fixed(double v, int decimals);

// JSON number form of a double, as the JSON writer of the system lays floats out: the shortest
// digits that read back to the same value, as a plain decimal from 1e-5 up to below 1e16 (a whole
// number keeps ".0": 100000.0, 0.0001), else with a bare exponent (1e16, 1.5e-7); non-finite
// values are written "null".
std::string json_float(double v);
// The same text appended to `out`, with no string of its own.
void append_json_float(std::string& out, double v);

// The same for a single-precision float: its own shortest digits, plain from 1e-6 up to below
// 1e13.
std::string json_float32(float v);

// Reads a figure as people type it: ASCII digits with at most one point, which may stand first or
// last (".5", "5."). Anything else, "." alone included, is no figure.
std::optional<double> plain_decimal(std::string_view run);

// A figure character as Chinese input methods type it by default, or in ASCII: the full-width
// digits U+FF10..U+FF19 and the full-width full stop U+FF0E stand for '0'..'9' and '.'. `size` is
// its length in bytes, 0 when there is none at that place.
struct Figure {
  char ascii = 0;
  std::size_t size = 0;
};
// The figure character that starts at byte `pos` of `s`.
Figure figure_at(std::string_view s, std::size_t pos);
// The figure character that ends right before byte `end` of `s`.
Figure figure_before(std::string_view s, std::size_t end);
// `s` with every full-width figure character written in ASCII; every other byte is kept.
std::string ascii_figures(std::string_view s);

// Seconds to whole milliseconds, rounding halves away from zero and saturating at the int64
// range (NaN gives 0).
std::int64_t millis(double seconds);

// The same as an unsigned count, for times that cannot be negative (timeline positions, the SRT
// clock): below zero and NaN give 0, and the count stays exact past the signed range up to the
// unsigned top, where it saturates (an infinite or absurd time is no undefined conversion).
std::uint64_t umillis(double seconds);

}  // namespace num
