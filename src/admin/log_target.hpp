// The log target of the administrator's jobs and exports.
#pragma once

namespace marvolt::admin {

inline constexpr const char* kLogTarget = "marvolt_lib::commands::admin";

}  // namespace marvolt::admin
