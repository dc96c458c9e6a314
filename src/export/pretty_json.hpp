// The pretty JSON text of every exported document: two spaces of indentation per level, one
// member or element per line, ": " after member names, "[]" and "{}" for empty containers,
// no final line break. Texts escape only what JSON requires; reals take the shortest form that
// reads back to the same value and keep a fraction when whole (240.0); non-finite reals are
// null. Records keep their declaration order; generic values are sorted by the caller.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::exports {

// The text, or Io with the writer's description of why it cannot be written (a text that is
// not UTF-8).
Result<std::string> to_pretty_json(const json& value);

template <class T>
Result<std::string> record_to_pretty_json(const T& record) {
  return to_pretty_json(codec::write(record));
}

}  // namespace marvolt::exports
