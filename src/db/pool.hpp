// The shared pool of encrypted connections: at most four, handed to one caller at a time,
// tested on checkout, replaced in the background when they fail. The main thread, whose
// commands the window waits on, is served first and always finds a connection kept for it
// (PoolOptions::is_main_thread). The first connection is
// opened at creation, alone (it may create the file and switch it to WAL, which needs the file
// to itself); the others then open in parallel in the background. A thread of the pool writes
// the write-ahead log back into the database file as it grows (db/wal_checkpoints.hpp), on a
// spare connection, so that no command's commit pays for it. Closing the pool stops that thread,
// closes every connection, and the last one writes what is left of the log into the file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/secret_string.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

struct PoolOptions {
  size_t size = 4;
  std::chrono::milliseconds checkout_timeout{30000};
  std::chrono::milliseconds create_timeout{30000};
  // Handed to every connection: writes report the events they cause through it.
  EventSink events;
  // Tells whether the calling thread is the program's main thread, whose synchronous commands
  // the window waits on. When given, a checkout from that thread goes before every other caller
  // waiting, and the others may hold all the connections but one while the main thread holds
  // none: so however many long reports the workers run, a command of the main thread finds a
  // connection at once and the window never waits behind them. None (tests, tools): every
  // caller is served alike.
  std::function<bool()> is_main_thread;
};

class DbPool;

// A checked-out connection; goes back to the pool when released.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& o) noexcept
      : pool_(std::move(o.pool_)), conn_(std::move(o.conn_)), main_thread_(o.main_thread_) {}
  PooledConnection& operator=(PooledConnection&&) = delete;
  ~PooledConnection();

  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }
  Connection& get() { return *conn_; }

 private:
  friend class DbPool;
  PooledConnection(std::shared_ptr<struct PoolShared> pool, std::unique_ptr<Connection> conn, bool main_thread)
      : pool_(std::move(pool)), conn_(std::move(conn)), main_thread_(main_thread) {}
  std::shared_ptr<struct PoolShared> pool_;
  std::unique_ptr<Connection> conn_;
  bool main_thread_;  // taken by the main thread
};

class DbPool {
 public:
  static constexpr const char* kStateName = "pool";

  // Opens the first connection and waits for it, then starts the others. A file that refuses
  // the key, is no database or is damaged fails at once with the engine's own text; any other
  // failure is retried until the time-out, then fails with "timed out waiting for connection"
  // and the last connection error.
  static Result<std::shared_ptr<DbPool>> open(const std::filesystem::path& path, SecretString passphrase,
                                              PoolOptions options = {});
  // The same with a passphrase held in an ordinary string, which is wiped.
  static Result<std::shared_ptr<DbPool>> open(const std::filesystem::path& path, std::string passphrase,
                                              PoolOptions options = {}) {
    return open(path, SecretString(std::move(passphrase)), options);
  }
  ~DbPool();

  // Waits for a free connection up to the checkout time-out; fails at once once the pool is
  // closed. The main thread is served first (see PoolOptions::is_main_thread).
  Result<PooledConnection> get();
  // A free connection if there is one at once, none otherwise: never waits. For work that can
  // as well be done later on a connection the caller holds, so that holding one while asking for
  // another never waits on a pool that callers like it have emptied.
  Result<std::optional<PooledConnection>> try_get();

  // Stops the checkpointer (waiting for a checkpoint at work to end) and handing out
  // connections, waits up to `wait` for the ones that are out, checkpoints the write-ahead log
  // into the database file and closes every connection (one still out after the wait is closed
  // when it comes back). Idempotent.
  void close(std::chrono::milliseconds wait = std::chrono::seconds(5));

  const std::filesystem::path& path() const;

  // The checkouts waiting for a connection now, the main thread's among them (for tests).
  size_t waiting() const;

 private:
  explicit DbPool(std::shared_ptr<PoolShared> shared) : shared_(std::move(shared)) {}
  // Takes the idle connection given back last, under `lock`, and tests it: none when it failed
  // its test, and a replacement is being opened. Answers with `lock` released.
  Result<std::optional<PooledConnection>> take_idle(std::unique_lock<std::mutex>& lock, bool main_thread);
  std::shared_ptr<PoolShared> shared_;
};

// Keys a freshly opened connection and applies the connection settings: page size 4096,
// 256000 key-derivation iterations, 5000 ms busy time-out, WAL, foreign keys, 128 cached
// statements.
Result<void> on_acquire_connection(Connection& c, std::string_view passphrase);

// Whether an error of DbPool::open means that the key does not open the file: a wrong key, or
// a file that is not an encrypted database of this form (the engine cannot tell them apart).
bool is_key_failure(const AppError& e);

// The same settings after the given key statement ("PRAGMA key = …"), which the pool makes
// once for all of its connections.
Result<void> configure_connection(Connection& c, const SecretString& key_statement);

}  // namespace marvolt::db
