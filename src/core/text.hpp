// Text keys shared by the whole back end.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt {

// The search key of a person's or group's name: full Unicode lower case, Latin-1 letters folded
// to their base letter, "Surname, Given" turned into "given surname", white space collapsed.
std::string normalize_name(std::string_view name);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The text with each ill-formed sequence (the longest start of a sequence that cannot be
// completed, or a byte that starts none) replaced by one U+FFFD; well-formed text is unchanged.
std::string to_valid_utf8(std::string_view s);

// True for a code point with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view s);

// The pieces between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_unicode_whitespace(std::string_view s);

// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view s);

// Full Unicode lower-case mapping (a capital sigma ending a word becomes the final sigma).
std::string to_lower_unicode(std::string_view s);

// What the system says an errno value means.
std::string errno_text(int err);

// ASCII case mapping and classes, the same under every locale (the C functions follow the
// process's locale, which the window takes from the environment: under Turkish rules "I" has
// no lower case of one byte).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The text with A to Z mapped to a to z, every other byte unchanged.
std::string ascii_lower(std::string_view s);
// Whether every byte of the text is an ASCII one.
bool is_ascii(std::string_view s);

// Outside text as a log line or a message may quote it: whole when it has at most `limit`
// bytes, else its first bytes (cut at a character boundary) followed by "…" and the full
// length, "(61440 bytes)".
inline constexpr size_t QUOTE_LIMIT = 256;
std::string bounded_quote(std::string_view s, size_t limit = QUOTE_LIMIT);
// The same for a text of which `s` is the start (or the whole): `total` is the whole text's
// length, which the quote names when it is more than the limit.
std::string bounded_quote(std::string_view s, size_t limit, size_t total);

// The string made the text, in the room it has when that is enough: the library's assign takes
// the general path, for a text that lies within the string itself, at every call. `text` must
// lie elsewhere. (The size handed to the operation is not used: this library's string may pass
// its capacity there.)
inline void assign_text(std::string& out, std::string_view text) {
  out.clear();
  out.resize_and_overwrite(text.size(), [text](char* p, size_t) {
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    return text.size();
  });
}

// The text without a leading UTF-8 byte-order mark.
std::string_view without_bom(std::string_view s);

}  // namespace marvolt
