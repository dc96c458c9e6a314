#include "core/text.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace marvolt {

bool is_unicode_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

namespace {

// Decodes the code point at byte offset i; invalid bytes read as U+FFFD one at a time.
char32_t next_code_point(std::string_view s, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(pos);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(buf, static_cast<size_t>(len));
}

// Latin-1 letters U+00E0..U+00FF to one ASCII letter; 0 leaves the character as it is.
constexpr char kLatin1Fold[32] = {
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'c',  // à á â ã ä å æ ç
    'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // è é ê ë ì í î ï
    'd', 'n', 'o', 'o', 'o', 'o', 'o', 0,    // ð ñ ò ó ô õ ö ÷
    'o', 'u', 'u', 'u', 'u', 'y', 0,   'y',  // ø ù ú û ü ý þ ÿ
};

}  // namespace

bool is_valid_utf8(std::string_view s) {
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    // A U+FFFD read is either the replacement or one the text held: the same bytes.
    if (next_code_point(s, i) == 0xFFFD)
      out += "\xEF\xBF\xBD";
    else
      out.append(s, at, i - at);
  }
  return out;
}

std::string_view trim_unicode(std::string_view s) {
  // An ASCII byte is always a code point of its own: a text that begins and ends with one that
  // is not white space has nothing to trim, and is not walked.
  if (!s.empty() && static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80 &&
      !is_unicode_whitespace(static_cast<char32_t>(s.front())) && !is_unicode_whitespace(static_cast<char32_t>(s.back())))
    return s;
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!is_unicode_whitespace(next_code_point(s, next))) break;
    start = next;
  }
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    if (!is_unicode_whitespace(next_code_point(s, i))) end = i;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  size_t piece = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const bool ws = is_unicode_whitespace(next_code_point(s, i));
    if (ws && piece != std::string_view::npos) {
      out.push_back(s.substr(piece, at - piece));
      piece = std::string_view::npos;
    } else if (!ws && piece == std::string_view::npos) {
      piece = at;
    }
  }
  if (piece != std::string_view::npos) out.push_back(s.substr(piece));
  return out;
}

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

std::string to_lower_unicode(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string normalize_name(std::string_view name) {
  const std::string lower = to_lower_unicode(name);

  std::string folded;
  folded.reserve(lower.size());
  for (size_t i = 0; i < lower.size();) {
    const char32_t c = next_code_point(lower, i);
    if (c >= 0xE0 && c <= 0xFF && kLatin1Fold[c - 0xE0] != 0) {
      folded.push_back(kLatin1Fold[c - 0xE0]);
    } else {
      append_utf8(folded, c);
    }
  }

  std::string swapped;
  if (const size_t comma = folded.find(','); comma != std::string::npos) {
    const std::string_view before = trim_unicode(std::string_view(folded).substr(0, comma));
    const std::string_view after = trim_unicode(std::string_view(folded).substr(comma + 1));
    swapped.append(after).append(" ").append(before);
  } else {
    swapped = std::move(folded);
  }

  std::string out;
  for (const std::string_view piece : split_unicode_whitespace(swapped)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

std::string errno_text(int err) { return std::strerror(err); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string bounded_quote(std::string_view s, size_t limit) { return bounded_quote(s, limit, s.size()); }

std::string bounded_quote(std::string_view s, size_t limit, size_t total) {
  if (s.size() <= limit && total <= limit) return std::string(s);
  size_t cut = std::min(limit, s.size());
  // Back to the start of a character: never half a UTF-8 sequence.
  while (cut > 0 && cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes)", s.substr(0, cut), total);
}

std::string_view without_bom(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

}  // namespace marvolt
