/*
 * Turns titles and artist names into comparison keys and cuts an artist text into single names.
 * The cutting is a chain of four stages, each taking one name and appending its pieces to a list
 * that feeds the next stage. Positions are byte offsets into UTF-8, and the helpers decode whole
 * code points around them, so that Unicode white space is recognised and no character is split.
 * Nothing is shared between calls.
 */
#include "song_pool/match_keys.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace marvolt::song_pool {

namespace {

// The code point starting at byte i (advancing i), or U+FFFD for an ill-formed byte.
char32_t next_code_point(std::string_view s, size_t& i) {
  // Needs i < s.size(), which the callers check first. At least one byte is consumed even when it
  // is ill-formed, so the scanning loops end.
  UChar32 c = 0;
  int32_t at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool whitespace_at(std::string_view s, size_t i) {
  // The end of the text is not white space, so a final ";" or "&" is no separator. The index is a
  // copy: this only peeks.
  if (i >= s.size()) return false;
  return is_unicode_whitespace(next_code_point(s, i));
}

// Whether the code point ending just before byte `end` is white space.
bool whitespace_before(std::string_view s, size_t end) {
  if (end == 0) return false;
  // Continuation bytes have the form 10xxxxxx, so stepping back over them finds the lead byte: for
  // U+3000 (E3 80 80) with end 3, start goes from 2 to 0.
  size_t start = end - 1;
  while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
  return whitespace_at(s, start);
}

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && whitespace_before(s, s.size())) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    s = s.substr(0, start);
  }
  return s;
}

void split_semicolons(std::string_view text, std::vector<std::string>& out) {
  const std::string_view s = trim_unicode(text);
  std::string current;
  bool collected = false;
  size_t i = 0;
  while (i < s.size()) {
    // The white space after ";" is required: "A;B" stays one name. "A; ; B" gives "A", "" and "B",
    // and the empty piece is dropped later by split_commas.
    if (s[i] == ';' && whitespace_at(s, i + 1)) {
      out.push_back(trimmed(current));
      current.clear();
      collected = false;
      ++i;
      while (i < s.size() && whitespace_at(s, i)) next_code_point(s, i);
      continue;
    }
    const size_t start = i;
    next_code_point(s, i);
    current.append(s.substr(start, i - start));
    collected = true;
  }
  if (collected) out.push_back(trimmed(current));
}

// ASCII case-insensitive match of `sep` at byte i of s.
bool matches_at(std::string_view s, size_t i, std::string_view sep) {
  if (i + sep.size() > s.size()) return false;
  for (size_t k = 0; k < sep.size(); ++k) {
    char a = s[i + k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    // Only the text is folded, so `sep` must be given in lower case.
    if (a != sep[k]) return false;
  }
  return true;
}

void split_featuring(const std::string& name, std::vector<std::string>& out) {
  static constexpr std::array<std::string_view, 3> kSeparators = {" feat. ", " ft. ", " featuring "};
  const std::string_view s = name;
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    for (const auto sep : kSeparators) {
      if (matches_at(s, i, sep)) {
        out.emplace_back(s.substr(from, i - from));
        from = i + sep.size();
        // The loop's ++i then lands on the first byte after the separator. Its closing space is
        // used up, so "A feat. ft. B" gives "A" and "ft. B".
        i = from - 1;
        break;
      }
    }
  }
  out.emplace_back(s.substr(from));
}

void split_ampersands(const std::string& name, std::vector<std::string>& out) {
  const std::string_view s = name;
  size_t from = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '&' && i > 0 && i + 1 < s.size() && whitespace_before(s, i) && whitespace_at(s, i + 1)) {
      out.emplace_back(trim_end(s.substr(from, i - from)));
      ++i;
      while (i < s.size() && whitespace_at(s, i)) next_code_point(s, i);
      from = i;
      continue;
    }
    next_code_point(s, i);
  }
  out.emplace_back(s.substr(from));
}

void split_commas(const std::string& name, std::vector<std::string>& out) {
  const std::string_view s = name;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(", ", from);
    std::string piece = trimmed(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    // This is the one stage that drops empty pieces, so it has to run last to clear those left by
    // the earlier cuts.
    if (!piece.empty()) out.push_back(std::move(piece));
    if (at == std::string_view::npos) break;
    from = at + 2;
  }
}

template <class Stage>
std::vector<std::string> each(const std::vector<std::string>& names, Stage stage) {
  std::vector<std::string> out;
  for (const auto& n : names) stage(n, out);
  return out;
}

}  // namespace

std::string normalize_match_text(std::string_view text) {
  // ASCII text has nothing to decompose and no mark to drop: only the grave accent and the
  // letter case change (the root locale's lower case of ASCII is ASCII), and the trim is the
  // same. Nearly every title and name compared is ASCII, and the look-ups are many.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Both paths must give the same key for equal text; a rule changed here has to change below
    // too, or "Cafe" and "Café" stop matching.
    std::string out(trim_unicode(text));
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      else if (c == '`') c = '\'';
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // If the normalizer is unavailable the text goes on undecomposed, so precomposed accents stay in
  // the key.
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(u, status) : u;
  if (U_FAILURE(status)) decomposed = u;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    const int8_t category = u_charType(c);
    if (category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK || category == U_ENCLOSING_MARK)
      continue;
    if (c == 0x2018 || c == 0x2019 || c == 0x60) c = 0x27;
    kept.append(c);
  }
  std::string out;
  kept.toUTF8String(out);
  // The trim comes last because dropping a mark can expose a space: "a", a space and U+0301 leave
  // "a ", which becomes "a".
  return trimmed(to_lower_unicode(out));
}

std::vector<std::string> split_artist_credits(std::string_view text) {
  std::vector<std::string> names;
  split_semicolons(text, names);
  // "A feat. B & C; D, E" arrives as "A feat. B & C" and "D, E"; this stage frees "A", the next
  // parts "B" from "C", and the last parts "D" from "E".
  names = each(names, split_featuring);
  names = each(names, split_ampersands);
  names = each(names, split_commas);
  // Blank text ends here and gives one empty name.
  if (names.empty()) names.push_back(trimmed(text));
  return names;
}

}  // namespace marvolt::song_pool
