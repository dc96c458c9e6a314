#include "core/json_codec.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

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

// How many leading bytes the text carries as they are: ASCII from the space on, other than the
// quote and the backslash. Eight bytes are looked at together; a word that holds any byte that
// needs a look (0x80 or more, below 0x20, '"' or '\\') ends the fast scan and its bytes are
// looked at one by one.
size_t plain_ascii_prefix(const unsigned char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  // A high bit in each byte of `w` that is zero; at least one when any byte is zero.
  auto zero_bytes = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    // Below 0x20, for bytes under 0x80: the subtraction borrows into the byte's high bit.
    const uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
    const uint64_t attention = (w & kHighs) | control | zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\'));
    if (attention != 0) break;
  }
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

// The value written by the tree's own writer.
void serialized(std::string& out, json::error_handler_t invalid_utf8, const json& v) {
  ::nlohmann::detail::serializer<json> writer(::nlohmann::detail::output_adapter<char>(out), ' ', invalid_utf8);
  writer.dump(v, false, false, 0);
}
}  // namespace

void TextWriter::integer(int64_t i) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, i);
  out_.append(buffer, r.ptr);
}

void TextWriter::integer(uint64_t u) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, u);
  out_.append(buffer, r.ptr);
}

void TextWriter::number(double d) {
  if (!std::isfinite(d)) {
    null();
    return;
  }
  std::array<char, 64> buffer{};
  char* end = ::nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
  out_.append(buffer.data(), end);
}

bool TextWriter::quoted_plain(std::string_view lead, std::string_view s, std::string_view tail) {
  constexpr size_t kRoom = 128;
  if (lead.size() + s.size() + tail.size() + 2 > kRoom ||
      plain_ascii_prefix(reinterpret_cast<const unsigned char*>(s.data()), s.size()) != s.size())
    return false;
  char buffer[kRoom];
  char* at = std::copy(lead.begin(), lead.end(), buffer);
  *at++ = '"';
  at = std::copy(s.begin(), s.end(), at);
  *at++ = '"';
  at = std::copy(tail.begin(), tail.end(), at);
  out_.append(buffer, static_cast<size_t>(at - buffer));
  return true;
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
  // Short texts that need no escape (names, ids, dates) go in with one append of their quoted
  // copy; so do keys, with what comes around them.
  if (quoted_plain({}, s, {})) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  // Most longer texts (names, base64) need no escape at all either: they go in with one append.
  const size_t plain = plain_ascii_prefix(bytes, s.size());
  if (plain == s.size()) {
    out_.reserve(out_.size() + s.size() + 2);
    out_.push_back('"');
    out_.append(s);
    out_.push_back('"');
    return;
  }
  for (size_t i = plain; i < s.size(); ++i) {
    if (bytes[i] < 0x80) continue;
    // A text that is not UTF-8 is written as the tree writes it, whatever that makes of it.
    if (!is_valid_utf8_text(bytes + i, s.size() - i)) {
      serialized(out_, invalid_utf8_, json(std::string(s)));
      return;
    }
    break;
  }
  out_.push_back('"');
  size_t run = 0;
  for (size_t i = plain; i < s.size(); ++i) {
    const unsigned char c = bytes[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case 0x08: out_.append("\\b"); break;
      case 0x09: out_.append("\\t"); break;
      case 0x0A: out_.append("\\n"); break;
      case 0x0C: out_.append("\\f"); break;
      case 0x0D: out_.append("\\r"); break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(escaped, sizeof escaped);
      }
    }
  }
  out_.append(s.data() + run, s.size() - run);
  out_.push_back('"');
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

}  // namespace marvolt::codec
