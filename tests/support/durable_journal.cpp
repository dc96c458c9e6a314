/*
 * Records the program's durable file operations and the database's syncs in one ordered list,
 * makes chosen ones fail, and takes the disk back to what had been synced. File operations arrive
 * as Storage overrides: they go through record, which may inject an error, then to the real
 * Storage, and then update the bookkeeping of descriptors, synced sizes and unsynced names.
 * Database syncs arrive through an SQLite VFS that wraps the default one and finds the live
 * journal in g_active. SQLite picks the VFS when it opens a database, so a journal must have been
 * built before that for the database's syncs to be seen.
 */
#include "support/durable_journal.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <iterator>

namespace marvolt::testing {

namespace fs = std::filesystem;

namespace {

// The journal that j_sync reports to, null while none lives. It is atomic because a connection may
// sync on one thread while another thread builds or destroys the journal.
std::atomic<DurableJournal*> g_active{nullptr};

// Keeps "no regular file here" (nullopt) apart from "an empty file" (an empty string), which the
// undo in power_cut depends on. The lstat does not follow a symbolic link, so a link counts as no
// regular file.
std::optional<std::string> bytes_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A bare name such as "x" lies in ".", and "./a/x" gives "a", so that two spellings of a folder
// compare equal in sync_folder.
fs::path folder_of(const fs::path& p) { return (p.has_parent_path() ? p.parent_path() : fs::path(".")).lexically_normal(); }

// ---- the database's files, through a VFS that reports their syncs ------------------------------

struct JournalFile {
  // Must stay the first member: SQLite holds a pointer to this base, and the j_ functions cast it
  // back to a JournalFile.
  sqlite3_file base;
  // Points into the same allocation, just behind this struct, where the wrapped VFS builds its own
  // file object.
  sqlite3_file* real;
  // Owned: made in j_open and deleted in j_close. It is a pointer because SQLite hands over raw
  // memory and runs no constructor or destructor on it.
  std::string* path;
};

sqlite3_vfs* g_real_vfs = nullptr;
// One table of methods for each version a real file may have, filled once: an open picks the
// one of its file's version and changes none, since connections open files on several threads.
std::array<sqlite3_io_methods, 4> g_methods{};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<JournalFile*>(f)->real; }

int j_close(sqlite3_file* f) {
  auto* jf = reinterpret_cast<JournalFile*>(f);
  const int rc = jf->real->pMethods ? jf->real->pMethods->xClose(jf->real) : SQLITE_OK;
  delete jf->path;
  jf->path = nullptr;
  return rc;
}
int j_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real_of(f)->pMethods->xRead(real_of(f), b, n, o); }
int j_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
}
int j_truncate(sqlite3_file* f, sqlite3_int64 s) { return real_of(f)->pMethods->xTruncate(real_of(f), s); }
int j_sync(sqlite3_file* f, int flags) {
  auto* jf = reinterpret_cast<JournalFile*>(f);
  // The journal is asked before the real sync, so an injected failure leaves the file unsynced and
  // reaches SQLite as an fsync error.
  if (DurableJournal* j = g_active.load(); j != nullptr && jf->path != nullptr)
    if (j->note_database_sync(*jf->path) != 0) return SQLITE_IOERR_FSYNC;
  return jf->real->pMethods->xSync(jf->real, flags);
}
int j_file_size(sqlite3_file* f, sqlite3_int64* s) { return real_of(f)->pMethods->xFileSize(real_of(f), s); }
int j_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int j_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int j_check_reserved(sqlite3_file* f, int* r) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r); }
int j_file_control(sqlite3_file* f, int op, void* a) { return real_of(f)->pMethods->xFileControl(real_of(f), op, a); }
int j_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int j_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int j_shm_map(sqlite3_file* f, int pg, int sz, int ext, void volatile** p) {
  return real_of(f)->pMethods->xShmMap(real_of(f), pg, sz, ext, p);
}
int j_shm_lock(sqlite3_file* f, int off, int n, int flags) { return real_of(f)->pMethods->xShmLock(real_of(f), off, n, flags); }
void j_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int j_shm_unmap(sqlite3_file* f, int del) { return real_of(f)->pMethods->xShmUnmap(real_of(f), del); }
int j_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real_of(f)->pMethods->xFetch(real_of(f), o, n, p); }
int j_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real_of(f)->pMethods->xUnfetch(real_of(f), o, p); }

int j_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* jf = reinterpret_cast<JournalFile*>(f);
  // The room behind the struct exists because install_journal_vfs adds the real VFS's szOsFile to
  // the size of JournalFile.
  jf->real = reinterpret_cast<sqlite3_file*>(jf + 1);
  jf->path = nullptr;
  const int rc = g_real_vfs->xOpen(g_real_vfs, name, jf->real, flags, out_flags);
  // SQLite calls xClose after an open, even a failed one, whenever pMethods is set. Null methods
  // here mean that there is nothing to close, so no path is allocated that j_close would have to
  // free.
  if (jf->real->pMethods == nullptr) {
    jf->base.pMethods = nullptr;
    return rc;
  }
  // SQLite passes a null name for a temporary file; its syncs are then reported with an empty
  // path.
  jf->path = new std::string(name ? name : "");
  // SQLite reads iVersion to learn which methods it may call, so the wrapper must not claim more
  // than the real file has: a version 1 file has no shared memory methods to forward to. A version
  // above 3 is cut to 3, the last one the table covers.
  const int version = std::clamp(jf->real->pMethods->iVersion, 1, 3);
  jf->base.pMethods = &g_methods[static_cast<size_t>(version)];
  return rc;
}
int j_delete(sqlite3_vfs*, const char* n, int s) { return g_real_vfs->xDelete(g_real_vfs, n, s); }
int j_access(sqlite3_vfs*, const char* n, int f, int* r) { return g_real_vfs->xAccess(g_real_vfs, n, f, r); }
int j_full(sqlite3_vfs*, const char* n, int sz, char* out) { return g_real_vfs->xFullPathname(g_real_vfs, n, sz, out); }
void* j_dlopen(sqlite3_vfs*, const char* n) { return g_real_vfs->xDlOpen(g_real_vfs, n); }
void j_dlerror(sqlite3_vfs*, int n, char* m) { g_real_vfs->xDlError(g_real_vfs, n, m); }
void (*j_dlsym(sqlite3_vfs*, void* h, const char* s))(void) { return g_real_vfs->xDlSym(g_real_vfs, h, s); }
void j_dlclose(sqlite3_vfs*, void* h) { g_real_vfs->xDlClose(g_real_vfs, h); }
int j_random(sqlite3_vfs*, int n, char* out) { return g_real_vfs->xRandomness(g_real_vfs, n, out); }
int j_sleep(sqlite3_vfs*, int us) { return g_real_vfs->xSleep(g_real_vfs, us); }
int j_time(sqlite3_vfs*, double* t) { return g_real_vfs->xCurrentTime(g_real_vfs, t); }
int j_last_error(sqlite3_vfs*, int n, char* m) { return g_real_vfs->xGetLastError(g_real_vfs, n, m); }
int j_time64(sqlite3_vfs*, sqlite3_int64* t) { return g_real_vfs->xCurrentTimeInt64(g_real_vfs, t); }

sqlite3_vfs g_vfs{};

// The VFS becomes the default for every database opened from now on.
void install_journal_vfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The default has to be looked up before g_vfs is registered; afterwards the lookup would
    // return g_vfs itself and each forwarded call would recurse without end.
    g_real_vfs = sqlite3_vfs_find(nullptr);
    for (int version = 1; version <= 3; ++version)
      g_methods[static_cast<size_t>(version)] =
          sqlite3_io_methods{version,     j_close,  j_read,      j_write,          j_truncate,     j_sync,
                             j_file_size, j_lock,   j_unlock,    j_check_reserved, j_file_control, j_sector_size,
                             j_device,    j_shm_map, j_shm_lock, j_shm_barrier,    j_shm_unmap,    j_fetch,
                             j_unfetch};
    // Version 2 adds xCurrentTimeInt64 and stops short of the system call methods of version 3,
    // which are not filled in here.
    g_vfs.iVersion = 2;
    // SQLite allocates this many bytes per open file: the wrapper's own struct and then the real
    // file object that j_open places behind it.
    g_vfs.szOsFile = static_cast<int>(sizeof(JournalFile)) + g_real_vfs->szOsFile;
    g_vfs.mxPathname = g_real_vfs->mxPathname;
    g_vfs.zName = "mv-durable-journal";
    g_vfs.xOpen = j_open;
    g_vfs.xDelete = j_delete;
    g_vfs.xAccess = j_access;
    g_vfs.xFullPathname = j_full;
    g_vfs.xDlOpen = j_dlopen;
    g_vfs.xDlError = j_dlerror;
    g_vfs.xDlSym = j_dlsym;
    g_vfs.xDlClose = j_dlclose;
    g_vfs.xRandomness = j_random;
    g_vfs.xSleep = j_sleep;
    g_vfs.xCurrentTime = j_time;
    g_vfs.xGetLastError = j_last_error;
    g_vfs.xCurrentTimeInt64 = j_time64;
    // SQLite keeps the pointer, which is why g_vfs has static lifetime. The VFS is not
    // unregistered when a journal goes; with g_active null its syncs just pass through.
    sqlite3_vfs_register(&g_vfs, 1);
  });
}

}  // namespace

std::string file_bytes(const fs::path& path) { return bytes_of(path).value_or(""); }

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- the journal ---------------------------------------------------------------------------------

DurableJournal::DurableJournal() {
  // Runs its work for the first journal of the process; later journals reuse the registered VFS
  // and just take over g_active.
  install_journal_vfs();
  g_active.store(this);
  durable::use_storage(this);
}

DurableJournal::~DurableJournal() {
  // Both slots are emptied whichever journal filled them, so journals must not overlap: the end of
  // one would also detach the other.
  durable::use_storage(nullptr);
  g_active.store(nullptr);
}

std::vector<DurableStep> DurableJournal::steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

// The op is compared whole, so a step that record marked as "write failed" is not found by
// searching for "write". A start at or past the end gives npos.
size_t DurableJournal::find(std::string_view op, std::string_view path_part, size_t from) const {
  std::lock_guard lock(mutex_);
  for (size_t i = from; i < steps_.size(); ++i)
    if (steps_[i].op == op && steps_[i].path.find(path_part) != std::string::npos) return i;
  return std::string::npos;
}

void DurableJournal::clear() {
  std::lock_guard lock(mutex_);
  steps_.clear();
}

void DurableJournal::fail(std::string op, int error, std::string path_part, int nth) {
  std::lock_guard lock(mutex_);
  // Rules are kept in the order they were added, and record lets the first matching one decide.
  failures_.push_back(Failure{std::move(op), std::move(path_part), error, nth});
}

void DurableJournal::fail_writes_after(std::optional<size_t> bytes, int error) {
  std::lock_guard lock(mutex_);
  write_limit_ = bytes;
  write_limit_error_ = error;
}

// Logs the call and returns the error to inject, or 0 to let the call go ahead. It takes mutex_,
// which is not recursive, so callers must not hold it.
int DurableJournal::record(const std::string& op, const fs::path& path, const fs::path& from) {
  std::lock_guard lock(mutex_);
  steps_.push_back(DurableStep{op, path.string(), from.string()});
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->op != op || path.string().find(it->path_part) == std::string::npos) continue;
    // The first matching rule counts the call and ends the search, so later rules do not count it.
    // With nth 2, the first match takes remaining from 2 to 1 and passes; the second takes it to 0
    // and fails.
    if (--it->remaining > 0) return 0;
    // Copied out before the erase, which invalidates the iterator. A rule fires once and is gone.
    const int error = it->error;
    failures_.erase(it);
    steps_.back().op += " failed";
    return error;
  }
  return 0;
}

int DurableJournal::note_database_sync(const std::string& path) {
  return record(path.ends_with("-wal") ? "commit" : "database_sync", path);
}

int DurableJournal::create(const fs::path& path, unsigned mode, int& fd) {
  // An injected error returns before the real call, so the disk and the bookkeeping stay as they
  // were. The other operations on names work the same way.
  if (const int err = record("create", path)) return err;
  if (const int err = Storage::create(path, mode, fd)) return err;
  std::lock_guard lock(mutex_);
  open_[fd] = path;
  written_[fd] = 0;
  // Starts with no synced bytes, so a power cut before the first sync empties the file.
  files_[path.string()] = FileState{};
  pending_.push_back(NameChange{NameChange::Created, path, {}, std::nullopt});
  return 0;
}

ssize_t DurableJournal::write(int fd, const void* data, size_t size) {
  fs::path path;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = open_.find(fd); it != open_.end()) path = it->second;
    // The limit counts bytes per descriptor. With a limit of 10, a first write of 25 is shortened
    // to 10; once those are written, the next call returns the negated error and is not logged as
    // a step.
    if (write_limit_) {
      const uint64_t done = written_[fd];
      if (done >= *write_limit_) return -write_limit_error_;
      size = std::min<size_t>(size, *write_limit_ - done);
    }
  }
  // Errors come back negative here, since a positive result is the number of bytes written.
  if (const int err = record("write", path)) return -err;
  const ssize_t n = Storage::write(fd, data, size);
  if (n > 0) {
    std::lock_guard lock(mutex_);
    written_[fd] += static_cast<uint64_t>(n);
  }
  return n;
}

int DurableJournal::sync(int fd) {
  fs::path path;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = open_.find(fd); it != open_.end()) path = it->second;
  }
  if (const int err = record("sync", path)) return err;
  if (const int err = Storage::sync(fd)) return err;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    std::lock_guard lock(mutex_);
    // Takes the size from the file itself rather than from written_, as the size on disk is what
    // power_cut compares with.
    files_[path.string()].synced = static_cast<uint64_t>(st.st_size);
  }
  return 0;
}

int DurableJournal::close(int fd) {
  fs::path path;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = open_.find(fd); it != open_.end()) path = it->second;
    // Forgotten before the real close, because the system may give the same number to a file
    // opened on another thread as soon as it is free.
    open_.erase(fd);
    written_.erase(fd);
  }
  const int err = record("close", path);
  const int closed = Storage::close(fd);  // a descriptor is closed even when the close "fails"
  return err ? err : closed;
}

// Moves the synced size to the file's new name, as files_ is keyed by current path. The caller
// holds mutex_.
void DurableJournal::track_rename(const fs::path& from, const fs::path& to) {
  const auto it = files_.find(from.string());
  if (it == files_.end()) {
    // The journal knows nothing of the file that now has this name, so the replaced file's size
    // must go, or power_cut would truncate the newcomer to it.
    files_.erase(to.string());
    return;
  }
  const FileState state = it->second;
  files_.erase(it);
  files_[to.string()] = state;
}

int DurableJournal::rename(const fs::path& from, const fs::path& to) {
  if (const int err = record("rename", to, from)) return err;
  // Read before the rename, which destroys the replaced file; nullopt means that no regular file
  // was there to bring back.
  std::optional<std::string> old = bytes_of(to);
  if (const int err = Storage::rename(from, to)) return err;
  std::lock_guard lock(mutex_);
  track_rename(from, to);
  pending_.push_back(NameChange{NameChange::Renamed, to, from, std::move(old)});
  return 0;
}

int DurableJournal::move_new(const fs::path& from, const fs::path& to) {
  if (const int err = record("move", to, from)) return err;
  if (const int err = Storage::move_new(from, to)) return err;
  std::lock_guard lock(mutex_);
  track_rename(from, to);
  pending_.push_back(NameChange{NameChange::Moved, to, from, std::nullopt});
  return 0;
}

int DurableJournal::remove(const fs::path& path) {
  if (const int err = record("remove", path)) return err;
  // Read while the file still exists, so that power_cut can write it again.
  std::optional<std::string> old = bytes_of(path);
  if (const int err = Storage::remove(path)) return err;
  std::lock_guard lock(mutex_);
  files_.erase(path.string());
  pending_.push_back(NameChange{NameChange::Removed, path, {}, std::move(old)});
  return 0;
}

int DurableJournal::sync_folder(const fs::path& folder) {
  if (const int err = record("sync_folder", folder)) return err;
  if (const int err = Storage::sync_folder(folder)) return err;
  const fs::path synced = (folder.empty() ? fs::path(".") : folder).lexically_normal();
  std::lock_guard lock(mutex_);
  // A change is settled when both its names lie in the synced folder: renaming a/x.tmp to a/x is
  // settled by a sync of "a", while a sync of "b" leaves it pending.
  std::erase_if(pending_, [&](const NameChange& c) {
    return folder_of(c.path) == synced && (c.from.empty() || folder_of(c.from) == synced);
  });
  return 0;
}

// Takes a file created as a.tmp, written without a sync and renamed over a: a is truncated to 0
// bytes, renamed back to a.tmp, and given its old bytes again; then a.tmp is unlinked. The
// truncation must come first, since files_ knows files by the names they have now. System calls
// are used directly, so the undoing is not logged.
void DurableJournal::power_cut() {
  std::lock_guard lock(mutex_);
  // Bytes past the last sync of each file are lost.
  for (const auto& [path, state] : files_) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > state.synced)
      (void)::truncate(path.c_str(), static_cast<off_t>(state.synced));
  }
  // Names no folder sync made lasting go back, latest first.
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    switch (it->kind) {
      case NameChange::Created: ::unlink(it->path.c_str()); break;
      case NameChange::Moved: (void)::rename(it->path.c_str(), it->from.c_str()); break;
      // The rename back has to come before the old bytes are written, or it would carry them off
      // to the old name.
      case NameChange::Renamed:
        (void)::rename(it->path.c_str(), it->from.c_str());
        if (it->old_bytes) put_bytes(it->path, *it->old_bytes);
        break;
      case NameChange::Removed:
        if (it->old_bytes) put_bytes(it->path, *it->old_bytes);
        break;
    }
  }
  // Failure rules, the write limit and open descriptors are not reset here.
  pending_.clear();
  files_.clear();
  steps_.clear();
}

}  // namespace marvolt::testing

namespace marvolt {

void set_write_failure_after_for_tests(std::optional<size_t> bytes, int error) {
  // One journal for the tests that only cut writes short; it stays in place while a cut is set.
  static testing::DurableJournal* cutter = nullptr;
  // A further call with a limit reuses the journal and replaces the limit; clearing when nothing
  // is set does nothing.
  if (bytes) {
    if (cutter == nullptr) cutter = new testing::DurableJournal();
    cutter->fail_writes_after(bytes, error);
  } else if (cutter != nullptr) {
    // The destructor puts the system's storage back, so writes no longer pass through a journal.
    delete cutter;
    cutter = nullptr;
  }
}

}  // namespace marvolt
