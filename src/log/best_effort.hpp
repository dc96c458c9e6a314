// Steps whose failure cannot change what the caller does (a cleanup after an error that is
// already being answered, a stamp that only spares work next time) still leave a trace:
//
//   log::log_if_failed(kTarget, "Attempt stamp failed", db::mark_enrichment_attempted(c, id, now));
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "log/log.hpp"

namespace marvolt::log {

// A warning under the target, with the message and the error's display form under "error",
// when the result failed. True when it succeeded.
template <class T>
bool log_if_failed(std::string_view target, std::string_view what, const Result<T>& result) {
  if (result) return true;
  MV_WARN(target, what, text("error", result.error().display()));
  return false;
}

}  // namespace marvolt::log
