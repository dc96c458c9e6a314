// The tests' form of the storage seam of core/durable.hpp. While a DurableJournal lives, every
// durable write of the program goes through it: it records the calls in order, beside the
// database's commits (the syncs of its write-ahead log, seen through an SQLite VFS of the
// tests' own), fails the call a test chooses, and plays a power cut by undoing what no sync
// made last.
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/durable.hpp"

namespace marvolt {

// Every later write_file_atomically stops after this many bytes of its temporary file, failing
// as a write with the system error `error` does (EIO, or ENOSPC for a full disk); none: writes
// run normally again.
void set_write_failure_after_for_tests(std::optional<size_t> bytes, int error = EIO);

}  // namespace marvolt

namespace marvolt::testing {

// The file's bytes; empty when it cannot be read.
std::string file_bytes(const std::filesystem::path& path);
// The names in the folder, sorted (not below it).
std::vector<std::string> folder_names(const std::filesystem::path& folder);

struct DurableStep {
  // "create", "write", "sync", "close", "rename", "move", "remove", "sync_folder", and "commit"
  // for a sync of the database's write-ahead log ("database_sync" for its other files).
  std::string op;
  std::string path;  // the file or folder; the new name of a rename or move
  std::string from;  // the old name of a rename or move
};

class DurableJournal : public durable::Storage {
 public:
  DurableJournal();   // puts itself in place of the system's storage
  ~DurableJournal();  // and the system's back
  DurableJournal(const DurableJournal&) = delete;
  DurableJournal& operator=(const DurableJournal&) = delete;

  std::vector<DurableStep> steps() const;
  // The index of the first step from `from` on with this op whose path contains `path_part`;
  // npos when there is none.
  size_t find(std::string_view op, std::string_view path_part = "", size_t from = 0) const;
  void clear();

  // The n-th call from now (1: the next) of `op` whose path contains `path_part` fails with
  // `error` ("commit" makes the database's sync fail).
  void fail(std::string op, int error, std::string path_part = "", int nth = 1);
  // Every write into a file stops after this many bytes of it, failing with `error`.
  void fail_writes_after(std::optional<size_t> bytes, int error = EIO);

  // What the disk holds after a power cut now: every file written through the journal keeps
  // only the bytes of its last sync (none without one), and every name made, renamed or removed
  // in a folder since that folder's last sync is undone, latest first (a replaced file comes
  // back with its old bytes). The journal starts afresh afterwards.
  void power_cut();

  // durable::Storage
  int create(const std::filesystem::path& path, unsigned mode, int& fd) override;
  ssize_t write(int fd, const void* data, size_t size) override;
  int sync(int fd) override;
  int close(int fd) override;
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int move_new(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int remove(const std::filesystem::path& path) override;
  int sync_folder(const std::filesystem::path& folder) override;

  // The database's side (called from the VFS).
  int note_database_sync(const std::string& path);

 private:
  struct Failure {
    std::string op;
    std::string path_part;
    int error;
    int remaining;
  };
  // A name change not yet made lasting by its folder's sync.
  struct NameChange {
    enum Kind { Created, Moved, Renamed, Removed } kind;
    std::filesystem::path path;  // the name made (Created, Moved, Renamed) or removed
    std::filesystem::path from;  // Moved, Renamed: the old name
    std::optional<std::string> old_bytes;  // Renamed: what `path` held before; Removed: its bytes
  };
  // How much of each file's bytes lasts: its size at its last sync.
  struct FileState {
    uint64_t synced = 0;
  };

  int record(const std::string& op, const std::filesystem::path& path, const std::filesystem::path& from = {});
  void track_rename(const std::filesystem::path& from, const std::filesystem::path& to);

  mutable std::mutex mutex_;
  std::vector<DurableStep> steps_;
  std::vector<Failure> failures_;
  std::optional<size_t> write_limit_;
  int write_limit_error_ = EIO;
  std::map<int, std::filesystem::path> open_;       // descriptor -> file
  std::map<int, uint64_t> written_;                 // descriptor -> bytes written
  std::map<std::string, FileState> files_;          // by current path
  std::vector<NameChange> pending_;                 // in order
};

}  // namespace marvolt::testing
