// A strict JSON reader for exchange documents that reads straight into typed records, with the
// line and column of every fault ("missing field `titulo` at line 4 column 3").
//
// No tree is built: a document of a few megabytes (a session cover written as one number per
// byte) costs its text and its records only. Records read from an object or from an array of
// their values in field order; keys a record does not define are skipped, a defined key given
// twice is refused, and so is a missing required key. Nesting is limited to kMaxJsonDepth.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_tree.hpp"

namespace marvolt::import {

// A fault of the text; `at` is a byte offset into it.
struct JsonFault {
  std::string message;
  size_t at = 0;
};

// "{message} at line {l} column {c}", lines and columns counted from 1 (columns in bytes).
std::string describe_fault(std::string_view text, const JsonFault& fault);

struct FieldRule {
  std::string_view key;
  bool required;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Throws JsonFault; the typed readers below catch it at their boundary.
  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_at(std::string message, size_t at) const;

  // The next significant character, or '\0' at the end of the text.
  char peek();
  // Only white space may follow the value read.
  void finish();

  std::string text();
  bool boolean();
  int32_t i32();
  uint8_t u8();
  double number();
  // JSON null gives none; anything else is read by `read`.
  template <class F>
  auto or_null(F&& read) -> std::optional<decltype(read())> {
    if (peek() == 'n') {
      literal("null");
      return std::nullopt;
    }
    return read();
  }
  // Any value, checked and passed over.
  void skip_value();
  // An array, each element read by `each()`.
  template <class F>
  void list(F&& each) {
    open_list();
    while (next_element()) each();
  }
  // An object's members: `member(key)` reads the value after each key.
  template <class F>
  void members(F&& member) {
    open_object();
    while (auto key = next_key()) member(*key);
  }
  // A record: `field(i)` reads the value of fields[i].
  template <size_t N, class F>
  void record(std::string_view name, const std::array<FieldRule, N>& fields, F&& field) {
    const char c = peek();
    if (c == '[') {
      open_list();
      for (size_t i = 0; i < N; ++i) {
        if (!next_element()) fail(length_text(i, name, N));
        field(i);
      }
      if (next_element()) fail(length_text(N + 1, name, N));
      return;
    }
    if (c != '{') fail(invalid_type_here(std::string("struct ") + std::string(name)));
    std::array<bool, N> seen{};
    open_object();
    while (auto key = next_key()) {
      size_t i = 0;
      while (i < N && fields[i].key != *key) ++i;
      if (i == N) {
        skip_value();
        continue;
      }
      if (seen[i]) fail_at("duplicate field `" + std::string(fields[i].key) + "`", key_at_);
      seen[i] = true;
      field(i);
    }
    for (size_t i = 0; i < N; ++i)
      if (fields[i].required && !seen[i]) fail("missing field `" + std::string(fields[i].key) + "`");
  }

 private:
  void ws();
  void expect(char c);
  void literal(std::string_view word);
  std::string string_token();
  struct Number {
    std::string_view text;
    bool integer;
  };
  Number number_token();
  std::string invalid_type_here(std::string_view expected);
  int64_t integer(std::string_view name, int64_t min, int64_t max);
  static std::string length_text(size_t got, std::string_view name, size_t want);
  void open_list();
  bool next_element();
  void open_object();
  std::optional<std::string> next_key();
  void enter();
  void leave() { --depth_; }

  std::string_view text_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  size_t key_at_ = 0;
  // Per open container: whether an element or member was read yet.
  std::array<bool, kMaxJsonDepth + 1> started_{};
};

// Runs `read(reader)` over the whole text, which must hold nothing but that one value; the
// fault's description otherwise.
template <class T, class F>
std::expected<T, std::string> read_json_text(std::string_view text, F&& read) {
  JsonReader reader(text);
  try {
    T out = read(reader);
    reader.finish();
    return out;
  } catch (const JsonFault& fault) {
    return std::unexpected(describe_fault(text, fault));
  }
}

}  // namespace marvolt::import
