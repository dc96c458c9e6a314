/*
 * Puts a thin layer of the engine's file interface in front of the default one. Each open file
 * carries two file objects in one block, the shim's and behind it the real one, and every method
 * forwards to the second. Only sync may answer by itself: for a write-ahead log it asks the owning
 * FailingSyncVfs whether a failure is armed for the current thread. That object registers the shim
 * as the default on construction and must outlive every connection opened through it, because the
 * open files point back to it.
 */
#include "support/failing_sync_vfs.hpp"

#include <cstring>
#include <memory>
#include <string_view>

#include <sqlite3.h>

namespace marvolt::testing {

// The file as the shim hands it to the engine: its own methods, then the real layer's file.
struct FailingSyncFile {
  // Must stay the first member: the engine knows only this part, and of() casts its pointer back
  // to the whole struct.
  sqlite3_file base;
  FailingSyncVfs* owner;
  bool wal;
  // The real file starts right after this struct, in the extra room that szOsFile asks the engine
  // to allocate.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }

  static FailingSyncFile* of(sqlite3_file* f) { return reinterpret_cast<FailingSyncFile*>(f); }
  static sqlite3_file* real_of(sqlite3_file* f) { return of(f)->real(); }

  static int close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
  static int read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
    return real_of(f)->pMethods->xRead(real_of(f), buf, n, at);
  }
  static int write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
    return real_of(f)->pMethods->xWrite(real_of(f), buf, n, at);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
  static int sync(sqlite3_file* f, int flags) {
    // The log test comes first because take_failure() uses up the armed failure; asked the other
    // way round, a sync of the main database file would spend it.
    if (of(f)->wal && of(f)->owner->take_failure()) return SQLITE_IOERR_FSYNC;
    return real_of(f)->pMethods->xSync(real_of(f), flags);
  }
  static int file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
  static int lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
  static int unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
  static int check_reserved_lock(sqlite3_file* f, int* out) {
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
  }
  static int file_control(sqlite3_file* f, int op, void* arg) {
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
  }
  static int sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
  static int device_characteristics(sqlite3_file* f) {
    return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
  }
  static int shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
  }
  static int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
  }
  static void shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
  static int shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }
  static int fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
    return real_of(f)->pMethods->xFetch(real_of(f), at, n, out);
  }
  static int unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
    return real_of(f)->pMethods->xUnfetch(real_of(f), at, p);
  }

  static const sqlite3_io_methods* methods() {
    // The entries are positional. Version 3 tells the engine that the shared-memory and fetch
    // entries exist, and they forward without a check, so the default layer must offer them too.
    static const sqlite3_io_methods m = {3,        &close,     &read,   &write,      &truncate,
                                         &sync,    &file_size, &lock,   &unlock,     &check_reserved_lock,
                                         &file_control, &sector_size, &device_characteristics, &shm_map,
                                         &shm_lock, &shm_barrier, &shm_unmap, &fetch, &unfetch};
    return &m;
  }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* owner = static_cast<FailingSyncVfs*>(vfs->pAppData);
    auto* file = of(f);
    file->base.pMethods = nullptr;
    file->owner = owner;
    file->wal = (flags & SQLITE_OPEN_WAL) != 0;
    // The real layer is called with its own record, not with `vfs`, whose pAppData now holds the
    // shim's owner.
    const int rc = owner->real_->xOpen(owner->real_, name, file->real(), flags, out_flags);
    // The engine closes a file only when it has methods: the real file's tell whether it opened.
    if (file->real()->pMethods != nullptr) file->base.pMethods = methods();
    return rc;
  }
};

FailingSyncVfs::FailingSyncVfs() {
  real_ = sqlite3_vfs_find(nullptr);
  shim_ = new sqlite3_vfs(*real_);
  shim_->zName = "marvolt-failing-sync";
  // Room for both file objects: a 24-byte struct before a real file of 120 bytes makes 144.
  shim_->szOsFile = static_cast<int>(sizeof(FailingSyncFile)) + real_->szOsFile;
  shim_->pAppData = this;
  shim_->xOpen = &FailingSyncFile::open;
  // The rest (delete, access, names, randomness, time) is the default layer's own, which reads
  // nothing of the layer it is called with but what the copy holds.
  sqlite3_vfs_register(shim_, 1);
}

FailingSyncVfs::~FailingSyncVfs() {
  sqlite3_vfs_unregister(shim_);
  // Registering the default layer again makes it the default once more; after the unregistering
  // alone, the engine's choice would be arbitrary.
  sqlite3_vfs_register(real_, 1);
  delete shim_;
}

void FailingSyncVfs::fail_next_wal_sync() {
  // The thread is stored before the flag, so a set flag goes with its thread. Arming twice before
  // a sync still fails only one.
  armed_on_.store(std::this_thread::get_id());
  armed_.store(true);
}

std::shared_ptr<db::DbPool> open_after_a_kill(const std::filesystem::path& db_file, const TempDir& into,
                                              std::string key) {
  namespace fs = std::filesystem;
  const fs::path copy = into / db_file.filename().string();
  fs::copy_file(db_file, copy, fs::copy_options::overwrite_existing);
  // The engine finds a log by the database's full name plus "-wal", so "a.db" needs "a.db-wal"
  // beside it, in the copy as well.
  const fs::path wal = db_file.string() + "-wal";
  if (fs::exists(wal)) fs::copy_file(wal, copy.string() + "-wal", fs::copy_options::overwrite_existing);
  db::PoolOptions options;
  options.size = 1;
  options.create_timeout = std::chrono::seconds(60);
  return db::DbPool::open(copy, std::move(key), options).value();
}

bool FailingSyncVfs::take_failure() {
  if (armed_on_.load() != std::this_thread::get_id()) return false;
  bool expected = true;
  // The exchange clears the flag as it reads it: after one arming, the first log sync fails and
  // counts, and the second goes through.
  if (!armed_.compare_exchange_strong(expected, false)) return false;
  failed_.fetch_add(1);
  return true;
}

}  // namespace marvolt::testing
