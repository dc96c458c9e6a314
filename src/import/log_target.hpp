// The log target of every import: files, folders, packages and their enrichment.
#pragma once

namespace marvolt::import {

inline constexpr const char* kLogTarget = "marvolt_lib::commands::import";

}  // namespace marvolt::import
