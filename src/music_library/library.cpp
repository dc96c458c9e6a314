#include "music_library/library.hpp"

#include <charconv>
#include <cmath>
#include <limits>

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
  if (i != s.size()) return std::nullopt;
  // from_chars reads the point whatever the process's locale (strtod would stop at "." under
  // German rules); it takes no "+", and a value no double holds is no decimal.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  double value = 0;
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::string> optional_track_text(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (t.empty() || t == "missing value") return std::nullopt;
  return std::string(t);
}

uint64_t saturating_count(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

bool is_protected_location(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view tail = path.substr(path.size() - 4);
  return ascii_lower(tail) == ".m4p";
}

}  // namespace marvolt::music_library
