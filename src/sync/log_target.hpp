// The log target of the sync cycle: its pushes and its pulls.
#pragma once

namespace marvolt::sync {

inline constexpr const char* kCycleTarget = "marvolt_lib::commands::sync";

}  // namespace marvolt::sync
