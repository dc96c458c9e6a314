// Dates of the bookkeeping written as texts in fixtures: F("2025-03-01").
#pragma once

#include <string_view>

#include "bookkeeping/courses.hpp"

namespace marvolt::testing {

inline bookkeeping::Fecha F(std::string_view text) { return bookkeeping::parse_fecha(text).value(); }

}  // namespace marvolt::testing
