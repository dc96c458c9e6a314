#include "music_library/library.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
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
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return std::strtod(s.c_str(), nullptr);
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
  return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'm' &&
         std::tolower(static_cast<unsigned char>(tail[2])) == '4' &&
         std::tolower(static_cast<unsigned char>(tail[3])) == 'p';
}

}  // namespace marvolt::music_library
