/*
 * Builds a code from a name: compatibility decomposition splits accented letters into base letter
 * and mark, the ASCII filter keeps the base letter, and four random digits are appended.
 */
#include "audio/artist_code.hpp"

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "core/digest.hpp"
#include "core/text.hpp"

namespace marvolt::audio {

std::string slugify_ascii(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  std::string decomposed;
  if (U_SUCCESS(status)) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString d = nfkd->normalize(u, status);
    if (U_SUCCESS(status)) d.toUTF8String(decomposed);
  }
  // If decomposition fails, the raw text is filtered instead, and accented letters vanish whole.
  if (decomposed.empty()) decomposed = std::string(text);
  std::string out;
  bool pending_separator = false;
  for (unsigned char c : decomposed) {
    if (c >= 128) continue;  // outside ASCII: dropped, not a separator
    const char l = ascii_lower(static_cast<char>(c));
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      // The hyphen waits for the next kept character, so "  Café -- Ñandú!" becomes "cafe-nandu"
      // with none at either end or doubled.
      if (pending_separator && !out.empty()) out.push_back('-');
      pending_separator = false;
      out.push_back(l);
    } else {
      pending_separator = true;
    }
  }
  return out;
}

std::string generate_artista_code(std::string_view name) {
  std::string stem = slugify_ascii(name);
  if (stem.empty()) stem = "artista";
  // Four hex digits allow 65536 endings, so equal names can still collide.
  return fmt::format("{}-{}", stem, new_uuid_v4().substr(0, 4));
}

}  // namespace marvolt::audio
