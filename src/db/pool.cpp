#include "db/pool.hpp"

#include <algorithm>
#include <thread>

#include <openssl/crypto.h>

#include "log/log.hpp"

namespace marvolt::db {

struct PoolShared {
  std::filesystem::path path;
  SecretString passphrase;
  PoolOptions options;

  std::mutex mutex;
  std::condition_variable available;
  std::deque<std::unique_ptr<Connection>> idle;
  size_t live = 0;  // idle + checked out
  std::string last_error;
  bool closing = false;
  size_t openers = 0;  // background threads still trying to open a connection
  std::condition_variable openers_done;


  void give_back(std::unique_ptr<Connection> c) {
    {
      std::lock_guard lock(mutex);
      idle.push_back(std::move(c));
    }
    available.notify_one();
  }

  std::string timeout_text() {
    std::string text = "timed out waiting for connection";
    if (!last_error.empty()) text += ": " + last_error;
    return text;
  }
};

namespace {

Result<std::unique_ptr<Connection>> open_connection(const PoolShared& p) {
  auto c = MV_TRY(Connection::open(p.path, Connection::Options{}));
  MV_TRYV(on_acquire_connection(*c, p.passphrase.view()));
  return c;
}

// Opens one connection, retrying with a growing delay until it opens or the pool closes.
void open_in_background(std::shared_ptr<PoolShared> p) {
  {
    std::lock_guard lock(p->mutex);
    ++p->openers;
  }
  std::thread([p] {
    struct Done {
      PoolShared& p;
      ~Done() {
        std::lock_guard lock(p.mutex);
        --p.openers;
        p.openers_done.notify_all();
      }
    } done{*p};
    log::set_thread_name("db-pool-opener");
    auto delay = std::chrono::milliseconds(50);
    const auto max_delay = p->options.checkout_timeout / 2;
    for (;;) {
      auto c = open_connection(*p);
      std::unique_lock lock(p->mutex);
      if (p->closing) return;
      if (c) {
        ++p->live;
        p->idle.push_back(std::move(*c));
        lock.unlock();
        p->available.notify_one();
        return;
      }
      p->last_error = c.error().message();
      lock.unlock();
      MV_ERROR("pool", "failed to open database connection", log::text("error", c.error().display()));
      lock.lock();
      if (p->openers_done.wait_for(lock, delay, [&] { return p->closing; })) return;
      lock.unlock();
      delay = std::min(delay * 2, max_delay);
    }
  }).detach();
}

}  // namespace

Result<void> on_acquire_connection(Connection& c, std::string_view passphrase) {
  std::string key_sql = "PRAGMA key = '";
  for (char ch : passphrase) {
    key_sql.push_back(ch);
    if (ch == '\'') key_sql.push_back('\'');
  }
  key_sql += "';";
  auto keyed = c.exec(key_sql);
  OPENSSL_cleanse(key_sql.data(), key_sql.size());
  MV_TRYV(keyed);
  MV_TRYV(c.exec(
      "PRAGMA cipher_page_size = 4096;"
      "PRAGMA kdf_iter = 256000;"
      "PRAGMA busy_timeout = 5000;"
      "PRAGMA journal_mode = WAL;"
      "PRAGMA foreign_keys = ON;"
      // Every page read from disk is decrypted and checked; a page cache that holds a large
      // catalogue (32 MiB per connection, taken only as pages are read) keeps searches and
      // lists from paying that again on every call.
      "PRAGMA cache_size = -32768;"));
  c.set_statement_cache_capacity(128);
  return {};
}

PooledConnection::~PooledConnection() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

Result<std::shared_ptr<DbPool>> DbPool::open(const std::filesystem::path& path, SecretString passphrase,
                                             PoolOptions options) {
  auto shared = std::make_shared<PoolShared>();
  shared->path = path;
  shared->passphrase = std::move(passphrase);
  shared->options = options;
  for (size_t i = 0; i < options.size; ++i) open_in_background(shared);

  std::unique_lock lock(shared->mutex);
  const bool ready = shared->available.wait_for(lock, options.create_timeout,
                                                [&] { return shared->live >= options.size; });
  if (!ready) {
    // Wait for the openers to give up, so none is left working on the file.
    shared->closing = true;
    shared->openers_done.notify_all();
    shared->openers_done.wait(lock, [&] { return shared->openers == 0; });
    return fail(AppError::database(shared->timeout_text()));
  }
  return std::shared_ptr<DbPool>(new DbPool(std::move(shared)));
}

DbPool::~DbPool() {
  std::lock_guard lock(shared_->mutex);
  shared_->closing = true;
}

const std::filesystem::path& DbPool::path() const { return shared_->path; }

Result<PooledConnection> DbPool::get() {
  auto& p = *shared_;
  const auto deadline = std::chrono::steady_clock::now() + p.options.checkout_timeout;
  std::unique_lock lock(p.mutex);
  for (;;) {
    if (!p.available.wait_until(lock, deadline, [&] { return !p.idle.empty(); }))
      return fail(AppError::database(p.timeout_text()));
    std::unique_ptr<Connection> c = std::move(p.idle.front());
    p.idle.pop_front();
    lock.unlock();
    if (c->exec("")) return PooledConnection(shared_, std::move(c));
    // A connection that fails its test is replaced in the background.
    c.reset();
    lock.lock();
    --p.live;
    lock.unlock();
    open_in_background(shared_);
    lock.lock();
  }
}

}  // namespace marvolt::db
