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

}  // namespace

std::string describe_fault(std::string_view text, const JsonFault& fault) {
  const size_t at = std::min(fault.at, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < at; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return fmt::format("{} at line {} column {}", fault.message, line, at - line_start + 1);
}

void JsonReader::fail(std::string message) const { throw JsonFault{std::move(message), pos_}; }
void JsonReader::fail_at(std::string message, size_t at) const { throw JsonFault{std::move(message), at}; }

void JsonReader::ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

char JsonReader::peek() {
  ws();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

void JsonReader::finish() {
  if (peek() != '\0') fail("trailing characters");
}

void JsonReader::expect(char c) {
  if (peek() != c) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    fail(fmt::format("expected `{}`", c));
  }
  ++pos_;
}

void JsonReader::literal(std::string_view word) {
  ws();
  if (text_.substr(pos_, word.size()) != word) fail("expected value");
  pos_ += word.size();
}

void JsonReader::enter() {
  if (depth_ >= kMaxJsonDepth) fail("recursion limit exceeded");
  ++depth_;
  started_[depth_] = false;
}

std::string JsonReader::string_token() {
  ws();
  if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected a string");
  ++pos_;
  std::string out;
  auto hex4 = [&]() -> uint32_t {
    if (pos_ + 4 > text_.size()) fail("EOF while parsing a string");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      v <<= 4;
      if (is_digit(h)) v |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<uint32_t>(h - 'A' + 10);
      else fail("invalid escape");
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
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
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
        uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") fail("unexpected end of hex escape");
          pos_ += 2;
          const uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: fail("invalid escape");
    }
  }
}

JsonReader::Number JsonReader::number_token() {
  ws();
  const size_t start = pos_;
  bool integer = true;
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number");
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  return {text_.substr(start, pos_ - start), integer};
}

// Names the value that starts here, as the type faults word it; reading it moves on, which
// does not matter since a fault follows.
std::string JsonReader::invalid_type_here(std::string_view expected) {
  const size_t at = (ws(), pos_);
  std::string what;
  switch (peek()) {
    case '"': what = "string " + debug_quote(string_token()); break;
    case '{': what = "map"; break;
    case '[': what = "sequence"; break;
    case 't':
    case 'f': what = fmt::format("boolean `{}`", boolean()); break;
    case 'n':
      literal("null");
      what = "null";
      break;
    case '\0': fail("EOF while parsing a value");
    default: {
      if (peek() != '-' && !is_digit(peek())) fail("expected value");
      const Number n = number_token();
      if (n.integer) {
        what = fmt::format("integer `{}`", n.text);
      } else {
        double d = 0;
        std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
        what = std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16 ? fmt::format("floating point `{:.1f}`", d)
                                                                               : fmt::format("floating point `{}`", d);
      }
    }
  }
  fail_at(fmt::format("invalid type: {}, expected {}", what, expected), at);
}

std::string JsonReader::length_text(size_t got, std::string_view name, size_t want) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", got, name, want);
}

std::string JsonReader::text() {
  if (peek() != '"') fail(invalid_type_here("a string"));
  return string_token();
}

bool JsonReader::boolean() {
  const char c = peek();
  if (c == 't') {
    literal("true");
    return true;
  }
  if (c == 'f') {
    literal("false");
    return false;
  }
  fail(invalid_type_here("a boolean"));
}

int64_t JsonReader::integer(std::string_view name, int64_t min, int64_t max) {
  const char c = peek();
  const size_t at = pos_;
  if (c != '-' && !is_digit(c)) fail(invalid_type_here(name));
  const Number n = number_token();
  if (!n.integer) {
    pos_ = at;
    fail(invalid_type_here(name));
  }
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
  if (ec != std::errc() || v < min || v > max)
    fail_at(fmt::format("invalid value: integer `{}`, expected {}", n.text, name), at);
  return v;
}

int32_t JsonReader::i32() {
  return static_cast<int32_t>(
      integer("i32", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint8_t JsonReader::u8() { return static_cast<uint8_t>(integer("u8", 0, 255)); }

double JsonReader::number() {
  const char c = peek();
  if (c != '-' && !is_digit(c)) fail(invalid_type_here("f64"));
  const Number n = number_token();
  double d = 0;
  const auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
  // Out of range reads as infinity, as a plain string-to-double conversion gives.
  if (ec == std::errc::result_out_of_range) return n.text.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
  return d;
}

void JsonReader::skip_value() {
  switch (peek()) {
    case '"': string_token(); return;
    case '{':
      members([&](const std::string&) { skip_value(); });
      return;
    case '[':
      list([&] { skip_value(); });
      return;
    case 't': literal("true"); return;
    case 'f': literal("false"); return;
    case 'n': literal("null"); return;
    case '\0': fail("EOF while parsing a value");
    default:
      if (peek() != '-' && !is_digit(peek())) fail("expected value");
      number_token();
  }
}

void JsonReader::open_list() {
  if (peek() != '[') fail(invalid_type_here("a sequence"));
  ++pos_;
  enter();
}

bool JsonReader::next_element() {
  if (peek() == '\0') fail("EOF while parsing a list");
  if (peek() == ']') {
    ++pos_;
    leave();
    return false;
  }
  if (started_[depth_]) {
    expect(',');
    if (peek() == ']') fail("trailing comma");
  }
  started_[depth_] = true;
  return true;
}

void JsonReader::open_object() {
  if (peek() != '{') fail(invalid_type_here("a map"));
  ++pos_;
  enter();
}

std::optional<std::string> JsonReader::next_key() {
  if (peek() == '\0') fail("EOF while parsing an object");
  if (peek() == '}') {
    ++pos_;
    leave();
    return std::nullopt;
  }
  if (started_[depth_]) {
    expect(',');
    if (peek() == '}') fail("trailing comma");
  }
  started_[depth_] = true;
  if (peek() != '"') fail("key must be a string");
  key_at_ = pos_;
  std::string key = string_token();
  expect(':');
  return key;
}

}  // namespace marvolt::import
