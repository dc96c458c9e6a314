#include "core/json_codec.hpp"
#include "core/json_list_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/digest.hpp"

namespace marvolt::codec {

namespace {
// The innermost path open on this thread.
thread_local FailurePath* t_open_path = nullptr;
}  // namespace

FailurePath::FailurePath() : outer_(t_open_path) { t_open_path = this; }

FailurePath::~FailurePath() { t_open_path = outer_; }

std::string FailurePath::below(std::string_view root) const {
  std::string out(root);
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) out += *it;
  return out;
}

void note_failed_key(std::string_view key) {
  if (t_open_path) t_open_path->segments_.push_back(fmt::format(".{}", key));
}

void note_failed_index(size_t index) {
  if (t_open_path) t_open_path->segments_.push_back(fmt::format("[{}]", index));
}

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_float: {
      const double d = v.get<double>();
      // Whole floats keep their point, as in "floating point `1000.0`".
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16)
        return fmt::format("floating point `{:.1f}`", d);
      return fmt::format("floating point `{}`", d);
    }
    case json::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string unknown_variant(std::string_view got, const std::vector<std::string_view>& names) {
  std::string list;
  if (names.empty()) {
    list = "no variants";
  } else if (names.size() == 1) {
    list = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    list = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    list = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) list += ", ";
      list += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", got, list);
}

ReadResult<VariantName> variant_name(const json& v, std::string_view enum_name) {
  if (v.is_string()) return VariantName{&v.get_ref<const std::string&>(), nullptr};
  // Counted as parsed, so a name given twice is two keys and refused.
  if (v.is_object() && v.size() == 1) return VariantName{&v.begin().key(), &v.begin().value()};
  return mismatch(invalid_type(v, fmt::format("enum {}", enum_name)));
}

namespace detail {

bool find_member(const json& object, std::string_view key, const json*& found, std::string& error) {
  const auto& members = static_cast<const json::object_t::Container&>(object.get_ref<const json::object_t&>());
  const auto matches = [&](const auto& m) { return m.first == key; };
  const auto it = std::find_if(members.begin(), members.end(), matches);
  if (it == members.end()) {
    found = nullptr;
    return true;
  }
  if (std::any_of(std::next(it), members.end(), matches)) {
    note_failed_key(key);
    error = fmt::format("duplicate field `{}`", key);
    return false;
  }
  found = &it->second;
  return true;
}

bool missing_field(std::string_view key, std::string& error) {
  note_failed_key(key);
  error = fmt::format("missing field `{}`", key);
  return false;
}

bool failed_member(std::string_view key, std::string&& reason, std::string& error) {
  note_failed_key(key);
  error = std::move(reason);
  return false;
}

bool failed_element(size_t index, std::string&& reason, std::string& error) {
  note_failed_index(index);
  error = std::move(reason);
  return false;
}

bool short_record(size_t index, std::string_view record, size_t count, std::string& error) {
  error = fmt::format("invalid length {}, expected {} with {} element{}", index, record_expected(record), count,
                      count == 1 ? "" : "s");
  return false;
}

std::string long_record(size_t size) { return fmt::format("invalid length {}, expected fewer elements in array", size); }

std::string record_expected(std::string_view record) { return fmt::format("struct {}", record); }

void append_member(json& object, std::string_view key, json&& value) {
  auto& members = static_cast<json::object_t::Container&>(object.get_ref<json::object_t&>());
  members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(std::move(value)));
}

json object_with_room(size_t count) {
  json out = json::object();
  static_cast<json::object_t::Container&>(out.get_ref<json::object_t&>()).reserve(count);
  return out;
}

}  // namespace detail

// ---- the text writer -----------------------------------------------------------------------

namespace {
// Whether the bytes are UTF-8 as the tree's writer accepts it: no overlong form, no surrogate,
// nothing above U+10FFFF, no sequence cut short.
bool is_valid_utf8_text(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c == 0xE0) {
      len = 3;
      lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      len = 3;
    } else if (c == 0xED) {
      len = 3;
      hi = 0x9F;
    } else if (c == 0xF0) {
      len = 4;
      lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      len = 4;
    } else if (c == 0xF4) {
      len = 4;
      hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

// Whether any of eight bytes is 0x80 or more, below 0x20, a quote or a backslash. A borrow
// only carries up from a byte that is such a byte itself, so there are no false alarms.
bool word_needs_look(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  // A high bit in each byte of `x` that is zero; at least one when any byte is zero.
  auto zero_bytes = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // Below 0x20, for bytes under 0x80: the subtraction borrows into the byte's high bit.
  const uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
  return ((w & kHighs) | control | zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\'))) != 0;
}

// How many leading bytes need no look: none below 0x20, no quote, no backslash and, when
// `kHighToo`, none of 0x80 or more. Sixteen bytes are looked at together (eight where SSE2 is
// missing, for the plain ASCII scan); the first byte that needs a look ends the scan.
template <bool kHighToo>
size_t prefix_without_look(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // As signed bytes, those of 0x80 and more are negative: one comparison finds them with the
    // controls; unsigned, the controls are the bytes that stay as they are under min(v, 0x1f).
    const __m128i control = kHighToo ? _mm_cmplt_epi8(v, _mm_set1_epi8(0x20))
                                     : _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const __m128i attention = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(attention));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  if constexpr (kHighToo) {
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, sizeof w);
      if (word_needs_look(w)) break;
    }
  }
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if ((kHighToo && c >= 0x80) || c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

// The bytes a JSON text carries as they are: ASCII from the space on, other than the quote and
// the backslash.
size_t plain_ascii_prefix(const unsigned char* p, size_t n) { return prefix_without_look<true>(p, n); }

// The bytes that go into a JSON text without an escape: all but the controls, the quote and the
// backslash (bytes of 0x80 and more are checked as UTF-8 before).
size_t unescaped_prefix(const unsigned char* p, size_t n) { return prefix_without_look<false>(p, n); }

size_t plain_prefix(std::string_view s) {
  return plain_ascii_prefix(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Copies the text and answers where it ends. Keys, literals and most values are short: up to 32
// bytes are moved as two overlapping words of the largest size that fits, with no call to the
// library's copy.
[[gnu::always_inline]] inline char* put_text(char* at, std::string_view s) {
  const char* from = s.data();
  const size_t n = s.size();
  const auto two = [&]<size_t kWord>() {
    char head[kWord], tail[kWord];
    std::memcpy(head, from, kWord);
    std::memcpy(tail, from + n - kWord, kWord);
    std::memcpy(at, head, kWord);
    std::memcpy(at + n - kWord, tail, kWord);
  };
  if (n > 32) std::memcpy(at, from, n);
  else if (n >= 16) two.template operator()<16>();
  else if (n >= 8) two.template operator()<8>();
  else if (n >= 4) two.template operator()<4>();
  else if (n > 0) {
    at[0] = from[0];
    at[n / 2] = from[n / 2];
    at[n - 1] = from[n - 1];
  }
  return at + n;
}

// The value written by the tree's own writer.
void serialized(std::string& out, json::error_handler_t invalid_utf8, const json& v) {
  ::nlohmann::detail::serializer<json> writer(::nlohmann::detail::output_adapter<char>(out), ' ', invalid_utf8);
  writer.dump(v, false, false, 0);
}
}  // namespace

namespace detail {

KeyTexts::KeyTexts(std::initializer_list<std::string_view> keys) {
  size_t size = 0;
  for (std::string_view k : keys) size += k.size() + 4;
  char* text = new char[size];
  auto* texts = new std::string_view[keys.size()];
  size_t i = 0;
  for (std::string_view k : keys) {
    if (plain_prefix(k) == k.size()) {
      char* p = text;
      *p++ = ',';
      *p++ = '"';
      p = put_text(p, k);
      *p++ = '"';
      *p++ = ':';
      texts[i] = std::string_view(text, static_cast<size_t>(p - text));
      text = p;
    }
    ++i;
  }
  texts_ = texts;
}

}  // namespace detail

namespace {
// Copies a short text (up to 32 bytes) when none of its bytes needs a look, in two overlapping
// pieces that cover it without reading past it: sixteen bytes each with SSE2, else eight at a
// time; false when one does, with some bytes copied by then.
bool copy_if_plain(char* to, const char* from, size_t n) {
#if defined(__SSE2__)
  // As signed bytes, those of 0x80 and more are negative: one comparison finds them with the
  // controls.
  const auto attention = [](__m128i v) {
    return _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  };
  if (n >= 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
    if (_mm_movemask_epi8(_mm_or_si128(attention(head), attention(tail))) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), tail);
    return true;
  }
  if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    if (_mm_movemask_epi8(attention(_mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head)))) != 0)
      return false;
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
    return true;
  }
#endif
  if (n >= 8) {
    uint64_t w;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&w, from + i, 8);
      if (word_needs_look(w)) return false;
      std::memcpy(to + i, &w, 8);
    }
    std::memcpy(&w, from + n - 8, 8);
    if (word_needs_look(w)) return false;
    std::memcpy(to + n - 8, &w, 8);
    return true;
  }
  if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    if (word_needs_look(head | (uint64_t{tail} << 32))) return false;
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(from[i]);
    if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\') return false;
    to[i] = from[i];
  }
  return true;
}

// A text of up to this many bytes is checked as it is copied.
constexpr size_t kShort = 32;

// Appends lead, the text quoted and tail in one write when the text needs no escape (false, and
// nothing written, when it does); tail is one character or none ('\0'). A short text is checked
// as it is copied; a longer one is looked at sixteen bytes at a time first.
bool write_plain_quoted(std::string& out, std::string_view lead, std::string_view s, char tail) {
  const size_t at = out.size();
  const size_t n = s.size();
  if (n > kShort && plain_prefix(s) != n) return false;
  bool plain = true;
  out.resize_and_overwrite(at + lead.size() + n + 3, [&](char* text, size_t) {
    char* p = put_text(text + at, lead);
    *p++ = '"';
    if (n > kShort) {
      put_text(p, s);
    } else if (!copy_if_plain(p, s.data(), n)) {
      plain = false;
      return at;
    }
    p += n;
    *p++ = '"';
    if (tail != '\0') *p++ = tail;
    return static_cast<size_t>(p - text);
  });
  return plain;
}

// The escape of a byte that needs one (a control, the quote or the backslash), as the tree's
// writer writes it; answers where it ends.
char* put_escape(char* p, unsigned char c) {
  *p++ = '\\';
  switch (c) {
    case '"': *p++ = '"'; break;
    case '\\': *p++ = '\\'; break;
    case 0x08: *p++ = 'b'; break;
    case 0x09: *p++ = 't'; break;
    case 0x0A: *p++ = 'n'; break;
    case 0x0C: *p++ = 'f'; break;
    case 0x0D: *p++ = 'r'; break;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char code[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(p, code, sizeof code);
      p += sizeof code;
    }
  }
  return p;
}

// Appends lead and a short text quoted with its escapes in one write, into room for its longest
// form, byte by byte; false, with nothing written, when the text is not UTF-8 (the long way
// writes it as the tree's writer does).
bool write_short_escaped(std::string& out, std::string_view lead, std::string_view s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const size_t at = out.size();
  bool written = true;
  out.resize_and_overwrite(at + lead.size() + 6 * n + 2, [&](char* text, size_t) {
    char* p = put_text(text + at, lead);
    *p++ = '"';
    bool checked = false;  // whether the rest is known to be UTF-8
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = bytes[i];
      if (c >= 0x80 && !checked) {
        if (!is_valid_utf8_text(bytes + i, n - i)) {
          written = false;
          return at;
        }
        checked = true;
      }
      if (c >= 0x20 && c != '"' && c != '\\') *p++ = static_cast<char>(c);
      else p = put_escape(p, c);
    }
    *p++ = '"';
    return static_cast<size_t>(p - text);
  });
  return written;
}

// The text quoted with its escapes, written as the tree writes it; its first `plain` bytes
// need none.
void write_escaped(std::string& out, json::error_handler_t invalid_utf8, std::string_view s, size_t plain) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = plain; i < s.size(); ++i) {
    if (bytes[i] < 0x80) continue;
    // A text that is not UTF-8 is written as the tree writes it, whatever that makes of it.
    if (!is_valid_utf8_text(bytes + i, s.size() - i)) {
      serialized(out, invalid_utf8, json(std::string(s)));
      return;
    }
    break;
  }
  out.push_back('"');
  // A piece at a time, each written into room for its longest escaped form (six bytes a byte).
  constexpr size_t kPiece = 4096;
  for (size_t from = 0; from < s.size(); from += kPiece) {
    const size_t to = std::min(s.size(), from + kPiece);
    const size_t at = out.size();
    out.resize_and_overwrite(at + 6 * (to - from), [&](char* text, size_t) {
      char* p = text + at;
      size_t i = from;
      while (true) {
        const size_t run = unescaped_prefix(bytes + i, to - i);
        std::memcpy(p, bytes + i, run);
        p += run;
        i += run;
        if (i == to) break;
        p = put_escape(p, bytes[i++]);
      }
      return static_cast<size_t>(p - text);
    });
  }
  out.push_back('"');
}

// The key given, then the integer.
template <class I>
void write_integer(std::string& out, std::string_view key, I i) {
  constexpr size_t kDigits = 20;  // "-9223372036854775808", "18446744073709551615"
  const size_t at = out.size();
  out.resize_and_overwrite(at + key.size() + kDigits, [&](char* text, size_t) {
    char* p = put_text(text + at, key);
    return static_cast<size_t>(std::to_chars(p, p + kDigits, i).ptr - text);
  });
}
}  // namespace

void TextWriter::integer(int64_t i) { write_integer(out_, {}, i); }

void TextWriter::integer(uint64_t u) { write_integer(out_, {}, u); }

void TextWriter::number(double d) {
  if (!std::isfinite(d)) {
    null();
    return;
  }
  std::array<char, 64> buffer{};
  char* end = ::nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
  out_.append(buffer.data(), end);
}

// Names, ids, dates, keys and base64 mostly need no escape at all: they go in with one write,
// keys with the comma before and the colon behind them (a tail is one character at most).
bool TextWriter::quoted_plain(std::string_view lead, std::string_view s, std::string_view tail) {
  return write_plain_quoted(out_, lead, s, tail.empty() ? '\0' : tail.front());
}

void TextWriter::key(std::string_view k) {
  if (quoted_plain({}, k, ":")) return;
  string(k);
  out_.push_back(':');
}

void TextWriter::member_key(std::string_view k, bool first) {
  if (quoted_plain(first ? std::string_view() : std::string_view(","), k, ":")) return;
  if (!first) out_.push_back(',');
  key(k);
}

void TextWriter::string(std::string_view s) {
  if (write_plain_quoted(out_, {}, s, '\0')) return;
  if (s.size() <= kShort && write_short_escaped(out_, {}, s)) return;
  write_escaped(out_, invalid_utf8_, s, plain_prefix(s));
}

void TextWriter::keyed_string(std::string_view key, std::string_view s) {
  if (write_plain_quoted(out_, key, s, '\0')) return;
  if (s.size() <= kShort && write_short_escaped(out_, key, s)) return;
  out_.append(key);
  write_escaped(out_, invalid_utf8_, s, plain_prefix(s));
}

void TextWriter::keyed_integer(std::string_view key, int64_t i) { write_integer(out_, key, i); }

void TextWriter::keyed_integer(std::string_view key, uint64_t u) { write_integer(out_, key, u); }

void TextWriter::keyed_literal(std::string_view key, std::string_view literal) {
  const size_t at = out_.size();
  const size_t end = at + key.size() + literal.size();
  out_.resize_and_overwrite(end, [&](char* text, size_t) {
    put_text(put_text(text + at, key), literal);
    return end;
  });
}

void TextWriter::base64(const uint8_t* bytes, size_t size) {
  const size_t at = out_.size();
  const size_t length = base64_length(size);
  const size_t end = at + length + 2;
  // The encoder's closing NUL lands where the closing quote goes. The size passed to the
  // operation is not used: this library's string may pass its new capacity there instead.
  out_.resize_and_overwrite(end, [&](char* text, size_t) {
    text[at] = '"';
    base64_encode_into(text + at + 1, bytes, size);
    text[end - 1] = '"';
    return end;
  });
}

ReadResult<Base64Bytes> Codec<Base64Bytes>::read(const json& v) {
  if (!v.is_string()) return mismatch(invalid_type(v, "a base64 string"));
  auto decoded = base64_decode_strict(v.get_ref<const std::string&>());
  if (!decoded) return mismatch(std::move(decoded).error());
  return Base64Bytes{std::vector<uint8_t>(decoded->begin(), decoded->end())};
}

json Codec<Base64Bytes>::write(const Base64Bytes& b) {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size()));
}

// The tree's own writer goes through a character buffer and writes every string byte by byte;
// this walk writes the same text with the writer's own pieces, and hands the tree's writer only
// what those do not cover.
void TextWriter::value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: null(); return;
    case json::value_t::boolean: boolean(v.get_ref<const json::boolean_t&>()); return;
    case json::value_t::number_integer: integer(static_cast<int64_t>(v.get_ref<const json::number_integer_t&>())); return;
    case json::value_t::number_unsigned:
      integer(static_cast<uint64_t>(v.get_ref<const json::number_unsigned_t&>()));
      return;
    case json::value_t::number_float: number(v.get_ref<const json::number_float_t&>()); return;
    case json::value_t::string: string(v.get_ref<const json::string_t&>()); return;
    case json::value_t::array: {
      put('[');
      bool first = true;
      for (const json& item : v.get_ref<const json::array_t&>()) {
        if (!first) put(',');
        first = false;
        value(item);
      }
      put(']');
      return;
    }
    case json::value_t::object: {
      put('{');
      bool first = true;
      for (const auto& [k, item] : static_cast<const json::object_t::Container&>(v.get_ref<const json::object_t&>())) {
        if (!first) put(',');
        first = false;
        key(k);
        value(item);
      }
      put('}');
      return;
    }
    default: serialized(out_, invalid_utf8_, v);  // binary and discarded values
  }
}

// ---- list texts ----------------------------------------------------------------------------

namespace {

// A list text's piece is full once it holds a mebibyte; it is made with room for elements of up
// to 64 KiB beyond that, so that an element rarely makes its piece copy itself into a larger
// buffer.
constexpr size_t kListPieceFull = size_t{1} << 20;
constexpr size_t kListPieceRoom = kListPieceFull + (size_t{64} << 10);

}  // namespace

std::string& ListText::open_element() {
  if (pieces_.empty() || pieces_.back().size() >= kListPieceFull) {
    pieces_.emplace_back();
    pieces_.back().reserve(kListPieceRoom);
  }
  opened_at_ = pieces_.back().size();
  return pieces_.back();
}

void ListText::close_element() {
  elements_.push_back(Span{pieces_.size() - 1, opened_at_, pieces_.back().size() - opened_at_});
}

std::string_view ListText::text_of(const Span& s) const {
  return std::string_view(pieces_[s.piece]).substr(s.offset, s.size);
}

void ListText::reorder(const std::vector<size_t>& places) {
  std::vector<Span> ordered;
  ordered.reserve(places.size());
  for (size_t p : places) ordered.push_back(elements_[p]);
  elements_ = std::move(ordered);
}

void ListText::write_to(TextWriter& w) const {
  w.put('[');
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (i > 0) w.put(',');
    w.raw(text_of(elements_[i]));
    w.element_end();
  }
  w.put(']');
}

json Codec<ListText>::write(const ListText& list) { return json::parse(to_text(list)); }

}  // namespace marvolt::codec
