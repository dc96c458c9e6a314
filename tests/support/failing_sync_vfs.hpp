// A disk whose next sync of a write-ahead log fails: a file-system layer of the database engine,
// put in place of the default one for the object's life, that passes everything to the default
// layer except the one sync it was told to fail, which it answers with an I/O error without
// syncing. What was written before it stays written, as on a disk whose fsync failed.
//
// Only connections opened while it stands use it, so it comes before the database a test opens.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "db/pool.hpp"
#include "support/temp_dir.hpp"

struct sqlite3_vfs;

namespace marvolt::testing {

class FailingSyncVfs {
 public:
  FailingSyncVfs();
  ~FailingSyncVfs();
  FailingSyncVfs(const FailingSyncVfs&) = delete;
  FailingSyncVfs& operator=(const FailingSyncVfs&) = delete;

  // The next sync of a write-ahead log made on the calling thread fails (other threads, such as
  // the pool's checkpointer, sync as usual).
  void fail_next_wal_sync();
  // How many syncs it has failed.
  int failed() const { return failed_.load(); }

 private:
  friend struct FailingSyncFile;
  bool take_failure();

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs* shim_ = nullptr;
  std::atomic<bool> armed_{false};
  std::atomic<std::thread::id> armed_on_{};
  std::atomic<int> failed_{0};
};

// The database as a process killed now would leave it, opened as the next start opens it: the
// file and its write-ahead log as they stand (the log's index is left behind, so the opening
// rebuilds it from the log, as recovery does), copied into `into` and opened with `key`.
std::shared_ptr<db::DbPool> open_after_a_kill(const std::filesystem::path& db_file, const TempDir& into,
                                              std::string key);

}  // namespace marvolt::testing
