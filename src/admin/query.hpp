// Query strings of the administrator API: pairs in the command's order, absent values left
// out, present values percent-encoded (an empty one still sent as "key="), keys as written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::admin {

struct QueryPair {
  std::string_view key;
  std::optional<std::string> value;

  QueryPair(std::string_view k, std::optional<std::string> v) : key(k), value(std::move(v)) {}
  QueryPair(std::string_view k, const char* v) : key(k), value(std::string(v)) {}
  // Integers travel in decimal, a leading "-" when negative.
  QueryPair(std::string_view k, std::optional<int32_t> v)
      : key(k), value(v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt) {}
  QueryPair(std::string_view k, int32_t v) : key(k), value(std::to_string(v)) {}
};

// "" when no pair has a value, else "?k=v&k2=v2".
std::string build_query_string(std::initializer_list<QueryPair> pairs);

}  // namespace marvolt::admin
