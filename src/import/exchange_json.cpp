/*
 * Walks the text once with a single cursor, `pos_`, and hands back C++ values as it goes. The
 * typed readers look at the next character with `peek()`, then let a token function consume and
 * check the bytes. Open containers are kept on a stack of levels, which `enter()` and `leave()`
 * move through and the next-element and next-key steps count. A failed read returns its message as
 * an error and leaves the offset and path in the reader, where `describe_fault` later gets its
 * numbers. After a fault the cursor may stand mid-value, so reading is not resumed.
 */
#include "import/exchange_json.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/error.hpp"

namespace marvolt::import {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Appends one code point in one to four bytes, six bits to each continuation byte. U+00E9 falls in
// the second branch: 0xC0 | 3 gives C3, then 0x80 | 0x29 gives A9. Surrogates must be paired
// before they come here, since this function does not test for them.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a number that a double cannot hold is too close to zero rather than too large: told
// by the wider type, or by the exponent's sign where even that cannot hold it.
bool too_close_to_zero(std::string_view number) {
  // 1e-400 is out of range for a double; where `long double` is wider it parses to a value below
  // 1, so the answer is true, while 1e400 gives false. Where the wider type fails as well, the `-`
  // after the `e` decides.
  long double wide = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), wide);
  if (ec == std::errc()) return std::fabs(wide) < 1.0L;
  const size_t e = number.find_first_of("eE");
  return e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
}

}  // namespace

std::string describe_fault(std::string_view text, const JsonFault& fault) {
  // An offset past the end is held to the text's size, which keeps the loop in bounds.
  const size_t at = std::min(fault.at, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < at; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  const size_t column = at - line_start + 1;
  if (fault.path.empty()) return fmt::format("{} at line {} column {}", fault.message, line, column);
  return fmt::format("`{}`: {} at line {} column {}", fault.path, fault.message, line, column);
}

std::unexpected<AppError> JsonReader::fault(std::string message) { return fault_at(std::move(message), pos_); }

// The message travels in the returned error while the place stays in the reader, and a later fault
// overwrites it. While `path_here()` is rereading keys nothing is recorded; otherwise a bad key
// would replace the real place and call `path_here()` again without end.
std::unexpected<AppError> JsonReader::fault_at(std::string message, size_t at, std::string_view member) {
  if (!naming_) {
    fault_at_ = at;
    fault_path_ = path_here();
    // A member of the document itself needs no path: the message names it.
    if (!member.empty() && !fault_path_.empty()) fault_path_ += "." + std::string(member);
  }
  return fail(AppError::validation(std::move(message)));
}

// Only faults pay for the path: each open object's current key is read again from the text.
std::string JsonReader::path_here() {
  // Rereading goes through `string_token()`, which moves the cursor and may fault, so the cursor
  // is saved and restored and `naming_` is raised around the loop. A container with no element
  // begun ends the path at its parent. Key `items`, then a list with count 4, then key `titulo`
  // give `items[3].titulo`.
  naming_ = true;
  const size_t resume = pos_;
  std::string out;
  for (size_t d = 1; d <= depth_ && levels_[d].count > 0; ++d) {
    const Level& level = levels_[d];
    if (!level.object) {
      out += fmt::format("[{}]", level.count - 1);
      continue;
    }
    pos_ = level.key_at;
    auto key = string_token();
    // The key itself may be what is malformed; the path then stops at the container that holds it.
    if (!key) break;
    if (!out.empty()) out += '.';
    out += *key;
  }
  pos_ = resume;
  naming_ = false;
  return out;
}

void JsonReader::ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Skips white space first, so after a call `pos_` is the start of the next token. Callers rely on
// that when they save `pos_` as the place of a fault.
char JsonReader::peek() {
  ws();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

Result<void> JsonReader::finish() {
  if (peek() != '\0') return fault("trailing characters");
  return {};
}

Result<void> JsonReader::expect(char c) {
  if (peek() != c) {
    // `peek()` gives '\0' at the end of the text, so the position is what tells a cut-off document
    // from a wrong character.
    if (pos_ >= text_.size()) return fault("EOF while parsing a value");
    return fault(fmt::format("expected `{}`", c));
  }
  ++pos_;
  return {};
}

// Compares just the word's length and does not look at what follows: in `[truex]` the word is
// accepted and the `x` is refused by the next step, which expects a comma.
Result<void> JsonReader::literal(std::string_view word) {
  ws();
  if (text_.substr(pos_, word.size()) != word) return fault("expected value");
  pos_ += word.size();
  return {};
}

// Levels are used from index 1, which is why the array has one slot more than the limit. The test
// before the increment keeps the index inside it and also bounds the recursion of `skip_value()`.
// The fresh `Level` clears what an earlier sibling container left in the slot.
Result<void> JsonReader::enter(bool object) {
  if (depth_ >= kMaxJsonDepth) return fault("recursion limit exceeded");
  ++depth_;
  levels_[depth_] = Level{object, 0, 0};
  return {};
}

// Returns the decoded content, without quotes and with escapes resolved, and leaves the cursor
// after the closing quote. It serves both keys and values.
Result<std::string> JsonReader::string_token() {
  ws();
  if (pos_ >= text_.size() || text_[pos_] != '"') return fault("expected a string");
  ++pos_;
  std::string out;
  auto hex4 = [&]() -> Result<uint32_t> {
    if (pos_ + 4 > text_.size()) return fault("EOF while parsing a string");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      v <<= 4;
      if (is_digit(h)) v |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<uint32_t>(h - 'A' + 10);
      else return fault("invalid escape");
    }
    return v;
  };
  for (;;) {
    // Plain bytes are copied in runs; the text was checked as UTF-8 before reading.
    const size_t run = pos_;
    while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
           static_cast<unsigned char>(text_[pos_]) >= 0x20)
      ++pos_;
    out.append(text_.substr(run, pos_ - run));
    if (pos_ >= text_.size()) return fault("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c != '\\') return fault("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= text_.size()) return fault("EOF while parsing a string");
    switch (text_[pos_++]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp = MV_TRY(hex4());
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fault("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") return fault("unexpected end of hex escape");
          pos_ += 2;
          const uint32_t low = MV_TRY(hex4());
          if (low < 0xDC00 || low > 0xDFFF) return fault("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return fault("invalid escape");
    }
  }
}

// Checks the JSON grammar without converting; the returned text is a view into the document.
// `integer` tells how the number is written, not its value, so `1.0` and `1e2` are not integers.
Result<JsonReader::Number> JsonReader::number_token() {
  ws();
  const size_t start = pos_;
  bool integer = true;
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fault("invalid number");
  // A leading zero ends the integer part, so `012` reads as `0` and the following `1` is refused
  // by whatever comes next.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fault("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fault("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  return Number{text_.substr(start, pos_ - start), integer};
}

// Names the value that starts here, as the type faults word it; reading it moves on, which
// does not matter since a fault follows.
std::unexpected<AppError> JsonReader::invalid_type_here(std::string_view expected) {
  // The start is saved before the value is read, so the fault points at the value and not behind
  // it. If the value is itself malformed, its own fault is returned instead of the type fault.
  const size_t at = (ws(), pos_);
  std::string what;
  switch (peek()) {
    case '"': what = "string " + debug_quote(MV_TRY(string_token())); break;
    case '{': what = "map"; break;
    case '[': what = "sequence"; break;
    case 't':
    case 'f': what = fmt::format("boolean `{}`", MV_TRY(boolean())); break;
    case 'n':
      MV_TRYV(literal("null"));
      what = "null";
      break;
    case '\0': return fault("EOF while parsing a value");
    default: {
      if (peek() != '-' && !is_digit(peek())) return fault("expected value");
      const Number n = MV_TRY(number_token());
      if (n.integer) {
        what = fmt::format("integer `{}`", n.text);
      } else {
        double d = 0;
        std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
        // Whole numbers below 1e16 keep one decimal, so `3.0` is not shown as `3` and mistaken for
        // an integer.
        what = std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16 ? fmt::format("floating point `{:.1f}`", d)
                                                                               : fmt::format("floating point `{}`", d);
      }
    }
  }
  return fault_at(fmt::format("invalid type: {}, expected {}", what, expected), at);
}

std::string JsonReader::length_text(size_t got, std::string_view name, size_t want) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", got, name, want);
}

Result<std::string> JsonReader::text() {
  if (peek() != '"') return invalid_type_here("a string");
  return string_token();
}

Result<bool> JsonReader::boolean() {
  const char c = peek();
  if (c == 't') {
    MV_TRYV(literal("true"));
    return true;
  }
  if (c == 'f') {
    MV_TRYV(literal("false"));
    return false;
  }
  return invalid_type_here("a boolean");
}

// `name` is the type as the message words it, and both bounds are inclusive. For `u8`, `300` gives
// "invalid value: integer `300`, expected u8"; digits too many for 64 bits end in the same
// message, which quotes the text as written.
Result<int64_t> JsonReader::integer(std::string_view name, int64_t min, int64_t max) {
  const char c = peek();
  const size_t at = pos_;
  if (c != '-' && !is_digit(c)) return invalid_type_here(name);
  const Number n = MV_TRY(number_token());
  if (!n.integer) {
    // `number_token()` has already passed the number, and `invalid_type_here()` describes what
    // starts at the cursor, so the cursor goes back first.
    pos_ = at;
    return invalid_type_here(name);
  }
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
  if (ec != std::errc() || v < min || v > max)
    return fault_at(fmt::format("invalid value: integer `{}`, expected {}", n.text, name), at);
  return v;
}

// The bounds given to `integer()` make the narrowing cast lossless.
Result<int32_t> JsonReader::i32() {
  return static_cast<int32_t>(
      MV_TRY(integer("i32", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
}

Result<uint8_t> JsonReader::u8() { return static_cast<uint8_t>(MV_TRY(integer("u8", 0, 255))); }

Result<double> JsonReader::number() {
  const char c = peek();
  if (c != '-' && !is_digit(c)) return invalid_type_here("f64");
  const size_t at = pos_;
  const Number n = MV_TRY(number_token());
  double d = 0;
  const auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
  // A number beyond a double (1e400) is refused, as the hosts' reader refuses it in a command's
  // arguments: no writer can give one, and infinity would be written back as null. One too
  // small to tell from zero reads as zero.
  if (ec == std::errc::result_out_of_range) {
    if (!too_close_to_zero(n.text)) return fault_at("number out of range", at);
    // The sign survives the rounding: `-1e-400` reads as -0.0.
    return n.text.starts_with('-') ? -0.0 : 0.0;
  }
  return d;
}

// Skipped values must still be well-formed, down to their escapes and numbers, but repeated keys
// inside them pass, since duplicates are looked for in `record` alone.
Result<void> JsonReader::skip_value() {
  switch (peek()) {
    case '"': MV_TRY(string_token()); return {};
    case '{': return members([&](const std::string&) { return skip_value(); });
    case '[': return list([&] { return skip_value(); });
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    case '\0': return fault("EOF while parsing a value");
    default:
      if (peek() != '-' && !is_digit(peek())) return fault("expected value");
      MV_TRY(number_token());
      return {};
  }
}

Result<void> JsonReader::open_list() {
  if (peek() != '[') return invalid_type_here("a sequence");
  ++pos_;
  return enter(false);
}

// Answers true with the cursor before an element, or false once the closing bracket is consumed.
// Leaving the level there means that later faults name the enclosing value.
Result<bool> JsonReader::next_element() {
  if (peek() == '\0') return fault("EOF while parsing a list");
  if (peek() == ']') {
    ++pos_;
    leave();
    return false;
  }
  if (levels_[depth_].count > 0) {
    MV_TRYV(expect(','));
    if (peek() == ']') return fault("trailing comma");
  }
  // Counted before the element is read, so that `path_here()` finds its index as `count - 1`.
  ++levels_[depth_].count;
  return true;
}

Result<void> JsonReader::open_object() {
  if (peek() != '{') return invalid_type_here("a map");
  ++pos_;
  return enter(true);
}

// Gives the key with the cursor after its colon, ready for the value, or none once the object is
// closed. A caller must read the whole value before asking again.
Result<std::optional<std::string>> JsonReader::next_key() {
  if (peek() == '\0') return fault("EOF while parsing an object");
  if (peek() == '}') {
    ++pos_;
    leave();
    return std::optional<std::string>();
  }
  Level& level = levels_[depth_];
  if (level.count > 0) {
    MV_TRYV(expect(','));
    if (peek() == '}') return fault("trailing comma");
  }
  if (peek() != '"') return fault("key must be a string");
  // The count and the key's place are set before the key is read, since a fault in the value, or a
  // duplicate key, is located through them.
  ++level.count;
  level.key_at = pos_;
  std::string key = MV_TRY(string_token());
  MV_TRYV(expect(':'));
  return std::optional<std::string>(std::move(key));
}

}  // namespace marvolt::import
