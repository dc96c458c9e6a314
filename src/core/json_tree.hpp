// JSON text that comes from outside (requests, stored columns, files, server replies, packages)
// and the canonical forms the back end writes.
//
// `parse_json` builds the value without recursion and refuses text nested deeper than
// kMaxJsonDepth arrays and objects, so no input can exhaust a thread's stack while the value is
// parsed, copied, compared, written or released. An object keeps a key given twice as two
// members in text order, so that the record codec can refuse it ("duplicate field `x`");
// `collapse_duplicate_keys` gives the usual object where the last value wins.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marvolt {

inline constexpr size_t kMaxJsonDepth = 128;

// The one JSON value of the text, with nothing but white space after it; otherwise the
// parser's description of the fault.
std::expected<json, std::string> parse_json(std::string_view text);

// The two ways parse_json reads. The first is the back end's own reader, which builds the value
// straight from the text; it gives nothing for any text it does not handle, faults among them,
// and parse_json then hands the whole text to the second, the library's parser, so that values
// and fault descriptions are always the library's.
std::optional<json> read_json_directly(std::string_view text);
std::expected<json, std::string> read_json_through_library(std::string_view text);

// Keeps one member per key: the last value, at the place of the key's first member. `deep`
// does the same in every nested object.
void collapse_duplicate_keys(json& value, bool deep);

// A copy whose objects, at every depth, list their keys in ascending byte order.
json sorted_keys(const json& value);

// collapse_duplicate_keys(value, true) and then the order of sorted_keys, given to the value
// itself in one pass, its members moved rather than copied: for values too large to copy, such
// as a reply's lists.
void collapse_and_sort_keys(json& value);

}  // namespace marvolt
