// One process per application data directory: an exclusive lock (flock) on "marvolt.lock"
// inside it, taken at start-up and held until the process ends, so that two starts never
// create two keys or run the migrations twice on the same files. The lock goes with the
// process: a crash or a kill releases it, and no stale lock is ever left to clear.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace marvolt::platform {

inline constexpr const char* kDataDirLockFile = "marvolt.lock";

// The text that starts the refusal when another process holds the lock.
inline constexpr const char* kDataDirInUse = "the data directory is in use";

// Takes the lock on `dir` (which must exist) for the rest of the process; taking it again in
// the same process succeeds at once. When another process holds it, fails with
// "the data directory is in use: <dir> is held by another Marvolt process (pid N); …"; any
// other failure gives the I/O error with the lock file's path. Both are Io.
Result<void> lock_data_dir(const std::filesystem::path& dir);

}  // namespace marvolt::platform
