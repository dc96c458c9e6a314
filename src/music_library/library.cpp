/*
 * Converts loose text and decimals into typed values through free functions that share no state.
 * Text that does not read gives none instead of an error, and a decimal outside the range of a
 * 64-bit count is clamped to its nearest end.
 */
#include "music_library/library.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include "core/text.hpp"

namespace marvolt::music_library {

std::optional<double> parse_decimal(std::string_view text) {
  std::string s(trim_unicode(text));
  for (char& c : s)
    if (c == ',') c = '.';
  // Only plain decimal notation: strtod alone would also take "0x1p3", "inf" and "nan".
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over makes the whole text unreadable: "1.234,5" has become "1.234.5" and stops
  // at the second point, while "1,5e3" passes and gives 1500.
  if (i != s.size()) return std::nullopt;
  // Read under the "C" locale: under the process's (German rules, say) strtod would stop at ".".
  static const locale_t c_numbers = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return ::strtod_l(s.c_str(), nullptr, c_numbers);
}

std::optional<std::string> optional_track_text(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (t.empty() || t == "missing value") return std::nullopt;
  return std::string(t);
}

uint64_t saturating_count(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // The literal is 2^64, which a double holds exactly, unlike the largest uint64_t; casting a
  // value this big would be undefined behaviour.
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

bool is_protected_location(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view tail = path.substr(path.size() - 4);
  return ascii_lower(tail) == ".m4p";
}

}  // namespace marvolt::music_library
