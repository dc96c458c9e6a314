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

// Gives up every such lock of this process, which is about to end: a thread held in the kernel
// by a file system that does not answer can keep the process from ending long after it has let
// go of its database, and the next start should not wait for that. Call only once nothing will
// touch the directory's files again.
void release_data_dir_locks();

}  // namespace marvolt::platform
