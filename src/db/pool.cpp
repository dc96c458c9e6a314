#include "db/pool.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "core/digest.hpp"
#include "db/engine_log.hpp"
#include "db/interrupt.hpp"
#include "db/wal_checkpoints.hpp"
#include "db/write_turns.hpp"
#include "log/log.hpp"

namespace marvolt::db {

// How long a connection waits for the write lock before it fails with "database is locked".
constexpr std::chrono::milliseconds kPoolBusyTimeout{5000};

struct PoolShared {
  std::filesystem::path path;
  SecretString passphrase;
  // The page key derived once for the whole pool from the passphrase and the file's salt, as
  // a key statement; empty when none could be made.
  SecretString derived_key;
  PoolOptions options;
  // The connections' turns at the write lock, with the busy time-out they all keep.
  std::shared_ptr<WriteTurns> write_turns = std::make_shared<WriteTurns>(kPoolBusyTimeout);
  // Who checkpoints the log: the thread below, woken by the connections' commits.
  std::shared_ptr<WalCheckpoints> checkpoints = std::make_shared<WalCheckpoints>();
  std::mutex checkpointer_mutex;  // guards `checkpointer` against two closes at once
  std::thread checkpointer;

  std::mutex mutex;
  std::condition_variable available;
  std::deque<std::unique_ptr<Connection>> idle;
  size_t live = 0;  // idle + checked out
  std::string last_error;
  bool closing = false;
  // close() has closed the idle connections: one coming back later is closed as it comes.
  bool closed = false;
  // The file refused a connection in a way no retry changes (see refused_for_good); nothing
  // opens it again.
  bool refused = false;
  size_t openers = 0;  // background threads still opening connections
  std::condition_variable openers_done;
  std::condition_variable returned;  // a connection came back to a closing pool

  // The main thread's share (PoolOptions::is_main_thread): the connections it holds, and its
  // checkouts waiting, which go before any other caller's.
  size_t main_out = 0;
  size_t main_waiting = 0;
  size_t others_waiting = 0;
  std::condition_variable main_available;

  // Under the mutex: whether one idle connection stays for the main thread, which holds none.
  bool keeps_one_for_main() const { return options.is_main_thread && options.size >= 2 && main_out == 0; }
  // Under the mutex: whether a caller other than the main thread may take an idle connection.
  bool others_may_take() const { return main_waiting == 0 && idle.size() > (keeps_one_for_main() ? 1u : 0u); }

  // After a connection became idle, outside the mutex: wakes the main thread when it waits for
  // one (`for_main`, read under the mutex), else another caller.
  void wake_taker(bool for_main) {
    if (for_main) main_available.notify_one();
    else available.notify_one();
  }

  void wake_everyone() {
    available.notify_all();
    main_available.notify_all();
  }

  // A connection that has just worked is handed out before the others, with the pages it read;
  // one that read nothing (`warm` false: the checkpointer's) goes back to the end of the line,
  // where it was taken. `from_main`: the main thread held it.
  void give_back(std::unique_ptr<Connection> c, bool warm = true, bool from_main = false) {
    std::unique_lock lock(mutex);
    if (from_main) --main_out;
    if (closed) {
      // Closed outside the lock: the last connection to close checkpoints the log.
      lock.unlock();
      c.reset();
      lock.lock();
      --live;
      lock.unlock();
      returned.notify_all();
      return;
    }
    // A closing pool keeps it for close(), which checkpoints on a connection that is back.
    if (warm) idle.push_back(std::move(c));
    else idle.push_front(std::move(c));
    const bool to_close = closing;  // read under the lock, which close() writes it under
    const bool for_main = main_waiting > 0;
    lock.unlock();
    if (to_close) returned.notify_all();
    else wake_taker(for_main);
  }

  // The checkpointer's connection: the idle one given back first, whose cached pages the
  // commands are the least likely to want (a checkpoint copies the log's pages into the file
  // without reading them into the cache), and only while another stays idle for a command. None
  // while the pool closes or the file is interrupted; it goes back with give_back(c, false).
  std::unique_ptr<Connection> take_spare() {
    std::lock_guard lock(mutex);
    // Taking one of two or more leaves one for the main thread.
    if (closing || idle.size() < 2 || main_waiting > 0 || is_database_interrupted(path)) return nullptr;
    std::unique_ptr<Connection> c = std::move(idle.front());
    idle.pop_front();
    return c;
  }

  // Checkpoints each time a commit wakes it, until stopped. A PASSIVE checkpoint takes no lock
  // that writers wait for; it copies what no reader still needs from the log and the next
  // writer starts the log again from its head once all of it is copied.
  void run_checkpointer() {
    log::set_thread_name("db-checkpointer");
    while (checkpoints->wait_until_due()) {
      std::unique_ptr<Connection> c = take_spare();
      if (!c) continue;  // the next commit over the mark wakes it again
      const int rc = sqlite3_wal_checkpoint_v2(c->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      // Busy: a connection checkpoints by itself at this moment.
      if (rc != SQLITE_OK && rc != SQLITE_BUSY && !is_interrupted(*c))
        MV_WARN("pool", "background checkpoint failed", log::text("error", c->errmsg()));
      give_back(std::move(c), false);
    }
  }

  void start_checkpointer() {
    std::lock_guard lock(checkpointer_mutex);
    checkpoints->start();
    checkpointer = std::thread([this] { run_checkpointer(); });
  }

  // Waits for a checkpoint at work to end; the committing connections checkpoint by themselves
  // from now on.
  void stop_checkpointer() {
    std::lock_guard lock(checkpointer_mutex);
    if (!checkpointer.joinable()) return;
    checkpoints->stop();
    checkpointer.join();
  }

  std::string timeout_text() {
    std::string text = "timed out waiting for connection";
    if (!last_error.empty()) text += ": " + last_error;
    return text;
  }
};

namespace {

// The engine's answer when a key does not decrypt the file's first page.
bool wrong_key(const Connection& c) { return (c.extended_errcode() & 0xff) == SQLITE_NOTADB; }

// An answer that trying again cannot change: the key does not open the file (or it is no
// database of this form), or the file is damaged. A busy or locked file is not one.
bool refused_for_good(const Connection& c) {
  const int code = c.extended_errcode() & 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// What a keyed connection takes from its pool: the event sink, the turns at the write lock and
// the pool's checkpointer.
void join_pool(Connection& c, const PoolShared& p) {
  c.set_event_sink(p.options.events);
  c.take_write_turns(p.write_turns);
  c.take_wal_checkpoints(p.checkpoints);
}

// Opens and configures one connection with the derived key; should the file have changed
// under the pool since (another salt), with the passphrase itself. Only a wrong-key answer
// means that: a busy or locked file is tried again later with the same key, since the
// passphrase would only pay the key derivation again and could salt a new file differently.
// `for_good` tells a failure that no retry can mend.
Result<std::unique_ptr<Connection>> open_connection(const PoolShared& p, bool& for_good) {
  for_good = false;
  if (!p.derived_key.empty()) {
    auto c = MV_TRY(Connection::open(p.path, Connection::Options{}));
    auto keyed = configure_connection(*c, p.derived_key);
    if (keyed) {
      join_pool(*c, p);
      return c;
    }
    if (!wrong_key(*c)) {
      for_good = refused_for_good(*c);
      return fail(std::move(keyed).error());
    }
    MV_WARN("pool", "the derived key did not open the database; trying the passphrase",
            log::text("error", keyed.error().display()));
  }
  auto c = MV_TRY(Connection::open(p.path, Connection::Options{}));
  if (auto keyed = on_acquire_connection(*c, p.passphrase.view()); !keyed) {
    for_good = refused_for_good(*c);
    return fail(std::move(keyed).error());
  }
  join_pool(*c, p);
  return c;
}

// Opens one connection into the idle list, retrying with a growing delay; false when the pool
// closed first or the file refused it for good.
bool open_one(PoolShared& p) {
  auto delay = std::chrono::milliseconds(50);
  const auto max_delay = p.options.checkout_timeout / 2;
  for (;;) {
    bool for_good = false;
    auto c = open_connection(p, for_good);
    std::unique_lock lock(p.mutex);
    if (p.closing) {
      lock.unlock();
      return false;  // the connection, if any, closes here
    }
    if (c) {
      ++p.live;
      p.idle.push_back(std::move(*c));
      const bool for_main = p.main_waiting > 0;
      lock.unlock();
      p.wake_taker(for_main);
      return true;
    }
    p.last_error = c.error().message();
    if (for_good) {
      p.refused = true;
      lock.unlock();
      p.wake_everyone();
      MV_ERROR("pool", "the database file cannot be opened", log::text("error", c.error().display()));
      return false;
    }
    lock.unlock();
    MV_ERROR("pool", "failed to open database connection", log::text("error", c.error().display()));
    lock.lock();
    if (p.openers_done.wait_for(lock, delay, [&] { return p.closing; })) return false;
    lock.unlock();
    delay = std::min(delay * 2, max_delay);
  }
}

// Opens `count` connections one after another, on a thread of its own. One at a time:
// connections opened side by side slow each other down (each reads and parses the whole
// schema), and a pool closed meanwhile waits only for the one being opened.
void open_in_background(std::shared_ptr<PoolShared> p, size_t count) {
  {
    std::lock_guard lock(p->mutex);
    ++p->openers;
  }
  std::thread([p, count] {
    struct Done {
      PoolShared& p;
      ~Done() {
        std::lock_guard lock(p.mutex);
        --p.openers;
        p.openers_done.notify_all();
      }
    } done{*p};
    log::set_thread_name("db-pool-opener");
    for (size_t i = 0; i < count; ++i)
      if (!open_one(*p)) break;
  }).detach();
}

// The engine's key statement for a passphrase: an SQL string literal, inner quotes doubled.
SecretString passphrase_statement(std::string_view passphrase) {
  SecretString sql("PRAGMA key = '");
  for (char ch : passphrase) sql.append(ch == '\'' ? std::string_view("''") : std::string_view(&ch, 1));
  sql.append("';");
  return sql;
}

// The engine derives the page key from the passphrase and the salt at the head of the file
// (PBKDF2-HMAC-SHA512, 256000 iterations, 32 bytes), once for every connection it opens. The
// pool derives that same key once and hands it, with its salt, to each connection as a raw key,
// so four connections cost one derivation. A new file gets a fresh random salt here, which the
// first connection that writes puts at its head. Empty when no key could be made: the
// connections then take the passphrase.
SecretString derived_key_statement(const std::filesystem::path& path, std::string_view passphrase) {
  constexpr size_t kSaltBytes = 16, kKeyBytes = 32;
  constexpr int kIterations = 256000;
  std::vector<uint8_t> salt(kSaltBytes);
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) > 0 && !ec) {
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(salt.data()), kSaltBytes)) return {};
  } else {
    salt = random_bytes(kSaltBytes);
  }
  uint8_t key[kKeyBytes];
  if (!pbkdf2_hmac_sha512(passphrase, salt.data(), kSaltBytes, kIterations, key, kKeyBytes)) return {};
  SecretString sql("PRAGMA key = \"x'");
  sql.append(SecretString(hex_lower(key, kKeyBytes)).view());
  OPENSSL_cleanse(key, sizeof key);
  sql.append(hex_lower(salt.data(), kSaltBytes));
  sql.append("'\";");
  return sql;
}

// The database file and its companions are the user's alone, whatever the umask: the file is
// created 0600 before the engine opens it (the engine gives its -wal and -shm files the
// database file's mode), and a looser existing one is tightened.
void make_private(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;  // the engine reports what is wrong with the path
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
    (void)::fchmod(fd, st.st_mode & 0700);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path.string() + suffix;
    if (::lstat(companion.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
        st.st_uid == ::geteuid())
      (void)::chmod(companion.c_str(), st.st_mode & 0700);
  }
}

}  // namespace

bool is_key_failure(const AppError& e) {
  return e.kind() == AppError::Kind::Database && e.message().ends_with(sqlite3_errstr(SQLITE_NOTADB));
}

Result<void> configure_connection(Connection& c, const SecretString& key_statement) {
  MV_TRYV(c.exec(key_statement));
  quiet_cipher_log(c.raw());
  MV_TRYV(c.exec(
      "PRAGMA cipher_page_size = 4096;"
      "PRAGMA kdf_iter = 256000;"
      "PRAGMA busy_timeout = 5000;"
      "PRAGMA journal_mode = WAL;"
      "PRAGMA foreign_keys = ON;"
      // Every page read from disk is decrypted and checked; a page cache that holds what the
      // views read keeps searches, lists and reports from paying that again on every call. The
      // pages of every connection share one budget of the whole program (db/page_cache.hpp),
      // and a connection may take all of it (256 MiB) while the others are idle: eight years of
      // a school's bookkeeping, whose reports would otherwise decrypt every page again on each
      // run once their rows outgrew the cache, and grow faster than the rows.
      "PRAGMA cache_size = -262144;"));
  c.set_statement_cache_capacity(128);
  return {};
}

Result<void> on_acquire_connection(Connection& c, std::string_view passphrase) {
  return configure_connection(c, passphrase_statement(passphrase));
}

PooledConnection::~PooledConnection() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_), true, main_thread_);
}

Result<std::shared_ptr<DbPool>> DbPool::open(const std::filesystem::path& path, SecretString passphrase,
                                             PoolOptions options) {
  auto shared = std::make_shared<PoolShared>();
  shared->path = path;
  make_private(path);
  shared->derived_key = derived_key_statement(path, passphrase.view());
  shared->passphrase = std::move(passphrase);
  shared->options = options;

  // The first connection alone: on a new file it writes the header, with the pool's salt, and
  // switches the file to WAL, which needs the file to itself; connections opened beside it
  // would meet a locked file. The others then open in the background: the pool is ready with
  // its first, and a checkout that finds none idle waits for the next to open.
  const auto deadline = std::chrono::steady_clock::now() + options.create_timeout;
  const size_t first = std::min<size_t>(options.size, 1);
  if (first > 0) open_in_background(shared, first);
  std::unique_lock lock(shared->mutex);
  const bool opened =
      shared->available.wait_until(lock, deadline, [&] { return shared->live >= first || shared->refused; }) &&
      shared->live >= first;
  if (!opened) {
    // Wait for the opener to give up, so none is left working on the file.
    shared->closing = true;
    shared->openers_done.notify_all();
    shared->openers_done.wait(lock, [&] { return shared->openers == 0; });
    // A file that refused its key or is damaged is told at once, in the engine's words.
    if (shared->refused) return fail(AppError::database(shared->last_error));
    return fail(AppError::database(shared->timeout_text()));
  }
  lock.unlock();
  if (options.size > first) open_in_background(shared, options.size - first);
  shared->start_checkpointer();
  return std::shared_ptr<DbPool>(new DbPool(std::move(shared)));
}

DbPool::~DbPool() {
  // Dropping the pool closes the file as far as it can: the openers still at work finish (or
  // give up) and every idle connection closes here, not later on an opener's thread, so the
  // caller may reopen, move or change the file at once. Connections still out close as they
  // come back.
  auto& p = *shared_;
  p.stop_checkpointer();
  std::unique_lock lock(p.mutex);
  p.closing = true;
  p.wake_everyone();
  p.openers_done.notify_all();
  p.openers_done.wait(lock, [&] { return p.openers == 0; });
  std::deque<std::unique_ptr<Connection>> idle = std::move(p.idle);
  p.idle.clear();
  p.live -= idle.size();
  p.closed = true;
  lock.unlock();
  idle.clear();
}

void DbPool::close(std::chrono::milliseconds wait) {
  auto& p = *shared_;
  // Its connection comes back before the closing checkpoint, which then copies what it had left.
  p.stop_checkpointer();
  std::unique_lock lock(p.mutex);
  p.closing = true;
  p.wake_everyone();            // waiting checkouts fail now
  p.openers_done.notify_all();  // openers waiting to retry give up
  // Connections still opening finish and are closed, and those that are out come back, until
  // the wait runs out; nothing then opens the file again behind the caller.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  p.openers_done.wait_until(lock, deadline, [&] { return p.openers == 0; });
  p.returned.wait_until(lock, deadline, [&] { return p.live == p.idle.size(); });
  std::deque<std::unique_ptr<Connection>> idle = std::move(p.idle);
  p.idle.clear();
  p.live -= idle.size();
  p.closed = true;
  lock.unlock();
  if (idle.empty()) return;
  // The last connection to close would checkpoint by itself; doing it here also copies what it
  // can when a connection is still out.
  // The checkpoint runs on an interrupted file too (db/interrupt.hpp).
  if (auto r = idle.front()->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !r)
    MV_WARN("pool", "checkpoint at close failed", log::text("error", r.error().display()));
  idle.clear();
}

const std::filesystem::path& DbPool::path() const { return shared_->path; }

size_t DbPool::waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->main_waiting + shared_->others_waiting;
}

Result<std::optional<PooledConnection>> DbPool::take_idle(std::unique_lock<std::mutex>& lock, bool main_thread) {
  auto& p = *shared_;
  // The connection given back last: each connection keeps its own page cache, which a write
  // made on another connection discards, so work done one step after another stays on one
  // connection and finds the pages it read before.
  std::unique_ptr<Connection> c = std::move(p.idle.back());
  p.idle.pop_back();
  if (main_thread) ++p.main_out;
  // Others who stood back while the main thread waited may take what is left.
  const bool wake_others = main_thread && p.others_may_take();
  lock.unlock();
  if (wake_others) p.available.notify_all();
  if (c->exec("")) return std::optional<PooledConnection>(PooledConnection(shared_, std::move(c), main_thread));
  // A connection that fails its test is replaced in the background.
  c.reset();
  lock.lock();
  --p.live;
  if (main_thread) --p.main_out;
  const bool closing = p.closing;
  lock.unlock();
  if (closing) {
    p.returned.notify_all();
    return fail(AppError::database("the database is closed"));
  }
  open_in_background(shared_, 1);
  return std::optional<PooledConnection>();
}

Result<PooledConnection> DbPool::get() {
  auto& p = *shared_;
  const bool main_thread = p.options.is_main_thread && p.options.is_main_thread();
  const auto deadline = std::chrono::steady_clock::now() + p.options.checkout_timeout;
  std::unique_lock lock(p.mutex);
  for (;;) {
    bool ready = false;
    if (main_thread) {
      // Any idle connection will do, and the next one given back is its own.
      ++p.main_waiting;
      ready = p.main_available.wait_until(lock, deadline, [&] { return !p.idle.empty() || p.closing; });
      --p.main_waiting;
    } else {
      ++p.others_waiting;
      ready = p.available.wait_until(lock, deadline, [&] { return p.others_may_take() || p.closing; });
      --p.others_waiting;
    }
    if (!ready) return fail(AppError::database(p.timeout_text()));
    if (p.closing) return fail(AppError::database("the database is closed"));
    // Work that starts on an interrupted file would only fail at its first statement.
    if (is_database_interrupted(p.path)) return fail(AppError::database(sqlite3_errstr(SQLITE_INTERRUPT)));
    if (auto c = MV_TRY(take_idle(lock, main_thread))) return std::move(*c);
    lock.lock();
  }
}

Result<std::optional<PooledConnection>> DbPool::try_get() {
  auto& p = *shared_;
  const bool main_thread = p.options.is_main_thread && p.options.is_main_thread();
  std::unique_lock lock(p.mutex);
  if (p.closing) return fail(AppError::database("the database is closed"));
  if (is_database_interrupted(p.path)) return fail(AppError::database(sqlite3_errstr(SQLITE_INTERRUPT)));
  if (main_thread ? p.idle.empty() : !p.others_may_take()) return std::optional<PooledConnection>();
  return take_idle(lock, main_thread);
}

}  // namespace marvolt::db
