// A strict JSON reader for exchange documents that reads straight into typed records, with the
// path of the value at fault and its line and column ("`sesion.titulo`: missing field `titulo`
// at line 4 column 3").
//
// No tree is built: a document of a few megabytes (a session cover written as one number per
// byte) costs its text and its records only. Records read from an object or from an array of
// their values in field order; keys a record does not define are skipped, a defined key given
// twice is refused, and so is a missing required key. Nesting is limited to kMaxJsonDepth.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"

namespace marvolt::import {

// A fault of the text; `at` is a byte offset into it, `path` names the value at fault below the
// document ("items[3].fade_in_segundos"), empty for the document as a whole.
struct JsonFault {
  std::string message;
  size_t at = 0;
  std::string path;
};

// "`{path}`: {message} at line {l} column {c}" (without the path when it is empty), lines and
// columns counted from 1 (columns in bytes).
std::string describe_fault(std::string_view text, const JsonFault& fault);

struct FieldRule {
  std::string_view key;
  bool required;
};

// Every reader answers a validation error holding the fault's message and remembers where the
// fault is and the path of the value being read (fault_offset(), fault_path());
// read_json_text turns the three into the description.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The fault at the current place, or at `at`; `member`, when given, is a member of the value
  // being read that its path ends with (a missing field), unless that value is the document.
  std::unexpected<AppError> fault(std::string message);
  std::unexpected<AppError> fault_at(std::string message, size_t at, std::string_view member = {});
  // Where the last fault is, and the path of the value it was met in.
  size_t fault_offset() const { return fault_at_; }
  const std::string& fault_path() const { return fault_path_; }

  // The next significant character, or '\0' at the end of the text.
  char peek();
  // Only white space may follow the value read.
  Result<void> finish();

  Result<std::string> text();
  Result<bool> boolean();
  Result<int32_t> i32();
  Result<uint8_t> u8();
  Result<double> number();
  // JSON null gives none; anything else is read by `read`.
  template <class F>
  auto or_null(F&& read) -> Result<std::optional<typename decltype(read())::value_type>> {
    using Value = typename decltype(read())::value_type;
    if (peek() == 'n') {
      MV_TRYV(literal("null"));
      return std::optional<Value>();
    }
    return std::optional<Value>(MV_TRY(read()));
  }
  // Any value, checked and passed over.
  Result<void> skip_value();
  // An array, each element read by `each()`.
  template <class F>
  Result<void> list(F&& each) {
    MV_TRYV(open_list());
    while (MV_TRY(next_element())) MV_TRYV(each());
    return {};
  }
  // An object's members: `member(key)` reads the value after each key.
  template <class F>
  Result<void> members(F&& member) {
    MV_TRYV(open_object());
    for (;;) {
      auto key = MV_TRY(next_key());
      if (!key) return {};
      MV_TRYV(member(*key));
    }
  }
  // A record: `field(i)` reads the value of fields[i].
  template <size_t N, class F>
  Result<void> record(std::string_view name, const std::array<FieldRule, N>& fields, F&& field) {
    const char c = peek();
    if (c == '[') {
      MV_TRYV(open_list());
      for (size_t i = 0; i < N; ++i) {
        if (!MV_TRY(next_element())) return fault(length_text(i, name, N));
        MV_TRYV(field(i));
      }
      if (MV_TRY(next_element())) return fault(length_text(N + 1, name, N));
      return {};
    }
    if (c != '{') return invalid_type_here(std::string("struct ") + std::string(name));
    std::array<bool, N> seen{};
    MV_TRYV(open_object());
    for (;;) {
      auto key = MV_TRY(next_key());
      if (!key) break;
      size_t i = 0;
      while (i < N && fields[i].key != *key) ++i;
      if (i == N) {
        MV_TRYV(skip_value());
        continue;
      }
      if (seen[i]) return fault_at("duplicate field `" + std::string(fields[i].key) + "`", levels_[depth_].key_at);
      seen[i] = true;
      MV_TRYV(field(i));
    }
    for (size_t i = 0; i < N; ++i)
      if (fields[i].required && !seen[i])
        return fault_at("missing field `" + std::string(fields[i].key) + "`", pos_, fields[i].key);
    return {};
  }

 private:
  void ws();
  Result<void> expect(char c);
  Result<void> literal(std::string_view word);
  Result<std::string> string_token();
  struct Number {
    std::string_view text;
    bool integer;
  };
  Result<Number> number_token();
  // Always a fault: the type fault naming the value here, or a fault of reading that value.
  std::unexpected<AppError> invalid_type_here(std::string_view expected);
  Result<int64_t> integer(std::string_view name, int64_t min, int64_t max);
  static std::string length_text(size_t got, std::string_view name, size_t want);
  Result<void> open_list();
  Result<bool> next_element();
  Result<void> open_object();
  Result<std::optional<std::string>> next_key();
  Result<void> enter(bool object);
  void leave() { --depth_; }
  // The path of the member being read in each open container, outermost first.
  std::string path_here();

  std::string_view text_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  size_t fault_at_ = 0;
  std::string fault_path_;
  bool naming_ = false;  // path_here() is reading keys again: no fault of that counts
  // Per open container: its kind, how many elements or members were begun, and where the key of
  // the current member starts (objects only).
  struct Level {
    bool object = false;
    size_t count = 0;
    size_t key_at = 0;
  };
  std::array<Level, kMaxJsonDepth + 1> levels_{};
};

// Runs `read(reader)` over the whole text, which must hold nothing but that one value; a
// validation error holding the fault's description otherwise.
template <class T, class F>
Result<T> read_json_text(std::string_view document, F&& read) {
  // A byte-order mark (left by some editors) is no part of the value; places count after it.
  const std::string_view text = without_bom(document);
  JsonReader reader(text);
  Result<T> out = read(reader);
  if (out) {
    if (auto finished = reader.finish(); !finished) out = std::unexpected(std::move(finished).error());
  }
  if (!out)
    return fail(AppError::validation(
        describe_fault(text, JsonFault{out.error().message(), reader.fault_offset(), reader.fault_path()})));
  return out;
}

}  // namespace marvolt::import
