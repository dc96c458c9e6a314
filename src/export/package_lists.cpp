/*
 * Turns session titles into entry names and unmatched songs into a text list, and logs skipped
 * sessions. A title is first cleaned by sanitize_export_filename, and the result can then be
 * passed to EntryNames::claim as the stem.
 */
#include "export/package_lists.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "log/log.hpp"

namespace marvolt::exports {

namespace {

// The code point at the front of valid UTF-8 text and its length in bytes.
std::pair<char32_t, size_t> next_code_point(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return {b, 1};
  const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes. For
  // C3 B1, 3 shifted by six plus 0x31 gives U+00F1.
  char32_t cp = b & (0x3F >> (n - 1));
  for (size_t i = 1; i < n && i < s.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {cp, std::min(n, s.size())};
}

bool is_refused_in_names(char32_t cp) {
  switch (cp) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      // Covers the control characters below the space, DEL, and the range 0x80 to 0x9F.
      return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
  }
}

}  // namespace

std::string unmatched_line(const UnmatchedSong& song) {
  return fmt::format("{}: {} \u2014 {}", song.sesion_titulo, song.cancion_titulo, song.artistas.value_or("?"));
}

std::string unmatched_text(std::string_view header, const std::vector<std::string>& lines) {
  std::string out(header);
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string sanitize_export_filename(std::string_view title) {
  // next_code_point takes its length from the lead byte alone, so the text must be valid UTF-8
  // before the loop.
  const std::string valid = to_valid_utf8(title);
  std::string out;
  out.reserve(valid.size());
  std::string_view rest = valid;
  while (!rest.empty()) {
    const auto [cp, len] = next_code_point(rest);
    if (is_refused_in_names(cp)) out += '_';
    else out.append(rest.substr(0, len));
    rest.remove_prefix(len);
  }
  // Trimming comes after replacement, so a leading tab has already become "_" and stays.
  return std::string(trim_unicode(out));
}

std::string EntryNames::claim(std::string_view folder, std::string_view stem, std::string_view extension) {
  std::string name = fmt::format("{}{}{}", folder, stem, extension);
  // Counting restarts at 2 for each claim and stops at the first free name; the folder is part of
  // the name compared.
  for (int n = 2; taken_.contains(name); ++n) name = fmt::format("{}{} ({}){}", folder, stem, n, extension);
  taken_.insert(name);
  return name;
}

void warn_skipped_sesion(std::string_view package, std::string_view sesion_id, const AppError& cause) {
  MV_WARN(kExportLog, "session left out of the package", log::kv("package", std::string(package)),
          log::kv("sesion_id", std::string(sesion_id)), log::kv("cause", cause.display()));
}

}  // namespace marvolt::exports
