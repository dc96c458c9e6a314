#include "db/connection.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/engine_log.hpp"
#include "db/interrupt.hpp"
#include "db/page_cache.hpp"
#include "db/wal_checkpoints.hpp"
#include "db/write_turns.hpp"
#include "log/best_effort.hpp"

namespace marvolt::db {

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

constexpr const char* kNoRows = "Query returned no rows";

}  // namespace

AppError no_rows() { return AppError::database(kNoRows); }
bool is_no_rows(const AppError& e) { return e.kind() == AppError::Kind::Database && e.message() == kNoRows; }

AppError engine_error(const Connection& c) { return AppError::database(c.errmsg()); }

// ---- Row -----------------------------------------------------------------------------------

Row::Row(sqlite3_stmt* s) : stmt_(s), columns_(sqlite3_column_count(s)) {
  static_assert(kInteger == SQLITE_INTEGER && kFloat == SQLITE_FLOAT && kText == SQLITE_TEXT && kBlob == SQLITE_BLOB &&
                kNull == SQLITE_NULL);
}

std::string Row::column_name(int index) const {
  const char* n = sqlite3_column_name(stmt_, index);
  return n ? n : "";
}

// The value is the row's own (no copy), read only on this connection's thread while the row
// stands: the connections are opened without the engine's mutex, so its column calls and the
// value's calls read the same value the same way.
Row::Column Row::column(int index) const {
  if (index < 0 || index >= columns_) throw ColumnError{fmt::format("Invalid column index: {}", index)};
  sqlite3_value* v = sqlite3_column_value(stmt_, index);
  return {v, sqlite3_value_type(v)};
}

void Row::type_error(int index, int type) const {
  throw ColumnError{fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index,
                                column_name(index))};
}

int64_t Row::int64(int index, Column c) const {
  if (c.type != SQLITE_INTEGER) type_error(index, c.type);
  return sqlite3_value_int64(c.value);
}

double Row::real(int index, Column c) const {
  if (c.type != SQLITE_FLOAT && c.type != SQLITE_INTEGER) type_error(index, c.type);
  return sqlite3_value_double(c.value);
}

// The length is asked after the text, as the engine requires: asked before, it may be the length
// of a form the text read then converts away.
std::string_view Row::text(int index, Column c) const {
  if (c.type != SQLITE_TEXT) type_error(index, c.type);
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(c.value));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_value_bytes(c.value))};
}

std::span<const uint8_t> Row::blob(int index, Column c) const {
  if (c.type != SQLITE_BLOB) type_error(index, c.type);
  const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(c.value));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_value_bytes(c.value))};
}

Value Row::value(int index, Column c) const {
  Value out;
  switch (c.type) {
    case SQLITE_INTEGER: out.v.emplace<int64_t>(sqlite3_value_int64(c.value)); break;
    case SQLITE_FLOAT: out.v.emplace<double>(sqlite3_value_double(c.value)); break;
    case SQLITE_TEXT: out.v.emplace<std::string>(text(index, c)); break;
    case SQLITE_BLOB: {
      const auto bytes = blob(index, c);
      out.v.emplace<Blob>(bytes.begin(), bytes.end());
      break;
    }
    default: break;
  }
  return out;
}

// ---- Interruption --------------------------------------------------------------------------

namespace {

// Every open connection, and the files interrupted (db/interrupt.hpp) with the connections to
// them. Kept for the life of the process: connections still close during static destruction.
struct Interruptions {
  std::mutex mutex;
  std::vector<sqlite3*> live;
  std::vector<std::filesystem::path> files;  // canonical
  std::unordered_set<sqlite3*> interrupted;
};

Interruptions& all_interruptions() {
  static auto* all = new Interruptions;
  return *all;
}

// Nothing is interrupted in a process that runs on: the check before each statement is one load.
std::atomic<bool> g_any_interrupted = false;

std::filesystem::path canonical_db_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? path : canonical;
}

std::filesystem::path interrupted_file_of(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  return canonical_db_file(name != nullptr ? name : "");
}

bool interrupted_handle(sqlite3* db) {
  if (!g_any_interrupted.load(std::memory_order_acquire)) return false;
  auto& all = all_interruptions();
  std::lock_guard lock(all.mutex);
  return all.interrupted.contains(db);
}

void register_connection(sqlite3* db) {
  auto& all = all_interruptions();
  std::lock_guard lock(all.mutex);
  all.live.push_back(db);
  if (g_any_interrupted.load(std::memory_order_relaxed) && std::ranges::find(all.files, interrupted_file_of(db)) != all.files.end())
    all.interrupted.insert(db);
}

void unregister_connection(sqlite3* db) {
  auto& all = all_interruptions();
  std::lock_guard lock(all.mutex);
  std::erase(all.live, db);
  all.interrupted.erase(db);
}

int refuse_commit_once_interrupted(void* db) { return interrupted_handle(static_cast<sqlite3*>(db)) ? 1 : 0; }

AppError interrupted_error() { return AppError::database(sqlite3_errstr(SQLITE_INTERRUPT)); }

}  // namespace

void interrupt_database(const std::filesystem::path& path) {
  auto& all = all_interruptions();
  std::lock_guard lock(all.mutex);
  const std::filesystem::path file = canonical_db_file(path);
  if (std::ranges::find(all.files, file) == all.files.end()) all.files.push_back(file);
  g_any_interrupted.store(true, std::memory_order_release);
  // Under the lock: a connection leaves `live` before it closes.
  for (sqlite3* db : all.live) {
    if (interrupted_file_of(db) != file) continue;
    all.interrupted.insert(db);
    sqlite3_interrupt(db);
  }
}

bool is_interrupted(const Connection& c) { return interrupted_handle(c.raw()); }

bool is_database_interrupted(const std::filesystem::path& path) {
  if (!g_any_interrupted.load(std::memory_order_acquire)) return false;
  auto& all = all_interruptions();
  std::lock_guard lock(all.mutex);
  return std::ranges::find(all.files, canonical_db_file(path)) != all.files.end();
}

// ---- Connection ----------------------------------------------------------------------------

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path, Options options) {
  install_engine_log();
  install_page_cache();
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  flags |= options.read_write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (options.create) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(AppError::database(msg));
  }
  sqlite3_extended_result_codes(db, 1);
  register_connection(db);
  // The engine's own check before every commit, whatever statement asks for it.
  sqlite3_commit_hook(db, &refuse_commit_once_interrupted, db);
  std::unique_ptr<Connection> conn(new Connection(db, options.statement_cache));
  // What the triggers that keep a row's change time from falling ask: whether the write is the
  // device's own (ServerCopyScope).
  const int registered = sqlite3_create_function_v2(
      db, "marvolt_local_write", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, conn.get(),
      [](sqlite3_context* ctx, int, sqlite3_value**) {
        const auto* self = static_cast<const Connection*>(sqlite3_user_data(ctx));
        sqlite3_result_int(ctx, self->writes_server_copy() ? 0 : 1);
      },
      nullptr, nullptr, nullptr);
  if (registered != SQLITE_OK) return fail(AppError::database(sqlite3_errmsg(db)));
  return conn;
}

Connection::~Connection() {
  for (auto& [sql, e] : cache_) sqlite3_finalize(e.stmt);
  // An interruption that came while no statement ran stays with the engine until the next
  // statement starts, and would stop the checkpoint the last connection to close makes; a
  // statement of nothing clears it.
  if (interrupted_handle(db_)) (void)sqlite3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr);
  unregister_connection(db_);
  sqlite3_close_v2(db_);
}

// ---- WriteTurns ----------------------------------------------------------------------------

namespace {

// How long a wait lasts without news: the lock may be held by another process, or released by
// a rollback, which tells nobody.
constexpr auto kLookAgainAfter = std::chrono::milliseconds(2);
// How long a writer about to begin stands back for the ones waiting: about one batch of theirs.
constexpr auto kStandBackAtMost = std::chrono::milliseconds(50);

}  // namespace

void WriteTurns::wait_began() {
  std::lock_guard lock(mutex_);
  ++waiting_;
}

void WriteTurns::wait_ended() {
  {
    std::lock_guard lock(mutex_);
    --waiting_;
  }
  changed_.notify_all();
}

bool WriteTurns::wait_for_turn(Clock::time_point since) {
  const auto now = Clock::now();
  if (now - since >= timeout_) return false;
  std::unique_lock lock(mutex_);
  const uint64_t seen = writes_ended_;
  changed_.wait_until(lock, std::min(now + kLookAgainAfter, since + timeout_),
                      [&] { return writes_ended_ != seen; });
  return true;
}

void WriteTurns::write_ended() {
  {
    std::lock_guard lock(mutex_);
    ++writes_ended_;
  }
  changed_.notify_all();
}

void WriteTurns::let_waiting_writers_go_first() {
  std::unique_lock lock(mutex_);
  if (waiting_ == 0) return;
  changed_.wait_until(lock, Clock::now() + kStandBackAtMost, [&] { return waiting_ == 0; });
}

// ---- WalCheckpoints ------------------------------------------------------------------------

bool WalCheckpoints::after_commit(int frames) {
  if (frames < kDueFrames) return false;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return true;
    due_ = true;
  }
  due_changed_.notify_one();
  return frames >= kOverdueFrames;
}

void WalCheckpoints::start() {
  std::lock_guard lock(mutex_);
  running_ = true;
}

bool WalCheckpoints::wait_until_due() {
  std::unique_lock lock(mutex_);
  due_changed_.wait(lock, [&] { return due_ || !running_; });
  due_ = false;
  return running_;
}

void WalCheckpoints::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  due_changed_.notify_all();
}

void Connection::take_write_turns(std::shared_ptr<WriteTurns> turns) {
  turns_ = std::move(turns);
  if (!turns_) return;
  sqlite3_busy_handler(db_, &Connection::on_busy, this);
  sqlite3_wal_hook(db_, &Connection::on_wal_commit, this);
}

void Connection::take_wal_checkpoints(std::shared_ptr<WalCheckpoints> checkpoints) {
  checkpoints_ = std::move(checkpoints);
  if (checkpoints_) sqlite3_wal_hook(db_, &Connection::on_wal_commit, this);
}

int Connection::on_busy(void* self, int attempt) {
  auto* c = static_cast<Connection*>(self);
  const auto now = WriteTurns::Clock::now();
  if (attempt == 0) {
    c->busy_since_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    if (!c->waiting_for_lock_) {
      c->waiting_for_lock_ = true;
      c->turns_->wait_began();
    }
  }
  const WriteTurns::Clock::time_point since{std::chrono::nanoseconds(c->busy_since_ns_)};
  if (c->turns_->wait_for_turn(since)) return 1;
  c->end_lock_wait();
  return 0;
}

void Connection::end_lock_wait() {
  if (!waiting_for_lock_) return;
  waiting_for_lock_ = false;
  turns_->wait_ended();
}

int Connection::on_wal_commit(void* self, sqlite3* db, const char* name, int frames) {
  auto* c = static_cast<Connection*>(self);
  if (c->turns_) c->turns_->write_ended();
  // This hook takes the place of the engine's automatic checkpoint, which it would do here.
  const bool here = c->checkpoints_ ? c->checkpoints_->after_commit(frames) : frames >= WalCheckpoints::kDueFrames;
  if (here) (void)sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

namespace {

Result<void> exec_text(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return fail(AppError::database(msg));
  }
  return {};
}

}  // namespace

Result<void> Connection::exec(std::string_view sql) {
  auto r = exec_text(db_, std::string(sql).c_str());
  end_lock_wait();
  return r;
}

Result<void> Connection::exec(const SecretString& sql) {
  auto r = exec_text(db_, sql.c_str());
  end_lock_wait();
  return r;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return Statement(this, it->second.stmt, std::move(key), true);
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
  if (rc != SQLITE_OK) return fail(engine_error(*this));
  if (stmt == nullptr) return fail(AppError::database("empty statement"));
  const bool cacheable = cache_capacity_ > 0 && !cache_.contains(key);
  if (cacheable) {
    lru_.push_front(key);
    cache_.emplace(key, CacheEntry{stmt, true, lru_.begin()});
    while (cache_.size() > cache_capacity_) {
      // Evict the least recently used statement that nobody holds.
      auto victim = std::prev(lru_.end());
      while (victim != lru_.begin() && cache_.at(*victim).in_use) --victim;
      auto& entry = cache_.at(*victim);
      if (entry.in_use) break;
      sqlite3_finalize(entry.stmt);
      cache_.erase(*victim);
      lru_.erase(victim);
    }
  }
  return Statement(this, stmt, std::move(key), cacheable);
}

void Connection::give_back(const std::string& sql, sqlite3_stmt* stmt) {
  auto it = cache_.find(sql);
  if (it != cache_.end() && it->second.stmt == stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    it->second.in_use = false;
  } else {
    sqlite3_finalize(stmt);
  }
}

void Connection::set_statement_cache_capacity(size_t n) { cache_capacity_ = n; }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
int Connection::extended_errcode() const { return sqlite3_extended_errcode(db_); }
std::string Connection::errmsg() const { return sqlite3_errmsg(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Statement -----------------------------------------------------------------------------

namespace {

// Whether a failed statement or commit ran out of storage: an I/O error or a full disk.
bool commit_failed_on_storage(int code);

// COMMIT, END or RELEASE: a statement that may end the transaction open, committing it.
bool ends_transaction(std::string_view sql) {
  const size_t at = sql.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos) return false;
  sql.remove_prefix(at);
  const auto starts = [&](std::string_view word) {
    return sql.size() >= word.size() &&
           std::equal(word.begin(), word.end(), sql.begin(), [](char w, char c) { return w == (c & ~0x20); });
  };
  return starts("COMMIT") || starts("END") || starts("RELEASE");
}
// The failure of a commit, logged once with the engine's words (and the statement, for one that
// committed by itself); one that failed with an I/O error is settled first, and its error says
// whether the change was saved.
AppError failed_commit(Connection& c, AppError error, int code, std::string_view statement);

}  // namespace

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (cached_) {
    conn_->give_back(sql_, stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Result<void> Statement::bind(int index, const Value& value) {
  int rc = SQLITE_OK;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
          rc = sqlite3_bind_null(stmt_, index);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          rc = sqlite3_bind_int64(stmt_, index, v);
        } else if constexpr (std::is_same_v<V, double>) {
          rc = sqlite3_bind_double(stmt_, index, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (v.empty()) {
          // An empty vector has no data pointer, which SQLite would bind as NULL.
          rc = sqlite3_bind_zeroblob(stmt_, index, 0);
        } else {
          rc = sqlite3_bind_blob64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT);
        }
      },
      value.v);
  if (rc != SQLITE_OK) return fail(engine_error(*conn_));
  return {};
}

Result<void> Statement::bind_values(const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) MV_TRYV(bind(static_cast<int>(i + 1), values[i]));
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view text) {
  // An empty view may have no data pointer, which the engine would bind as NULL.
  const char* data = text.data() != nullptr ? text.data() : "";
  if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return fail(engine_error(*conn_));
  return {};
}

Result<bool> Statement::step() {
  // The engine interrupts only the statements running when it is told; the ones started later
  // are refused here.
  if (interrupted_handle(conn_->raw())) return fail(interrupted_error());
  const bool in_transaction = conn_->in_transaction();
  // A write outside a transaction commits by itself, in this step.
  const bool commits_itself = !in_transaction && !sqlite3_stmt_readonly(stmt_);
  const int rc = sqlite3_step(stmt_);
  conn_->end_lock_wait();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  AppError error = engine_error(*conn_);
  const int code = conn_->extended_errcode();
  // So does the statement that ends the transaction open (the release of an outermost savepoint),
  // whose failed commit the engine has rolled back.
  const bool commits = commits_itself || (in_transaction && ends_transaction(sql_) &&
                                          sqlite3_txn_state(conn_->raw(), nullptr) == SQLITE_TXN_NONE);
  if (commits && commit_failed_on_storage(code)) {
    // The statement's own transaction ends here, before the failure is settled; a release that
    // failed to commit leaves the connection marked as in the transaction it rolled back.
    sqlite3_reset(stmt_);
    if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
    return fail(failed_commit(*conn_, std::move(error), code, sql_));
  }
  return fail(std::move(error));
}

void Statement::reset() { sqlite3_reset(stmt_); }

// ---- helpers -------------------------------------------------------------------------------

Result<void> detail::run_rows(Statement& st, const std::function<void(const Row&)>& each) {
  try {
    while (MV_TRY(st.step())) each(st.row());
  } catch (const ColumnError& e) {
    return fail(AppError::database(e.message));
  }
  return {};
}

Result<int64_t> execute_values(Connection& c, std::string_view sql, const std::vector<Value>& args) {
  Statement st = MV_TRY(c.prepare(sql));
  MV_TRYV(st.bind_values(args));
  while (MV_TRY(st.step())) {
  }
  return c.changes();
}

namespace {

// The lock is free again (a write transaction may end without writing anything, which the
// engine tells nobody).
void write_transaction_ended(const Connection& c) {
  if (const auto& turns = c.write_turns()) turns->write_ended();
}

}  // namespace

namespace {

// While a failed commit is settled on this thread: the settling commit's own failure is told as
// part of the one it settles.
thread_local bool t_settling = false;

constexpr const char* kCommitLogTarget = "db";

enum class CommitOutcome { NotSaved, Unknown };

// A commit that failed with an I/O error (writing the write-ahead log, or syncing it) may have
// put its frames into the log whole, the commit frame among them, without their being known to
// be on the disk. The process no longer counts them (the log's index was not moved on and the
// transaction rolled back), but a recovery reads the log file itself: after a crash, or a kill
// before the next write, it would replay them, and a change its caller was told had failed
// would be stored after all. The next commit on the file writes its frames where those begin,
// and a recovery stops at the first frame that does not follow on from the one before it; so a
// commit of nothing, made at once and synced, leaves them out of any recovery, and the outcome is
// known: nothing was saved. When that commit fails as well, the outcome is not known.
CommitOutcome settle_failed_commit(Connection& c) {
  if (is_interrupted(c)) return CommitOutcome::Unknown;
  t_settling = true;
  struct Settled {
    ~Settled() { t_settling = false; }
  } settled_guard;
  // Writing the version the file already has rewrites its header page: one frame, no change.
  auto settled = in_transaction(c, [&]() -> Result<void> {
    const int64_t version = MV_TRY(query_scalar<int64_t>(c, "PRAGMA user_version"));
    return c.exec(fmt::format("PRAGMA user_version = {}", version));
  });
  return settled ? CommitOutcome::NotSaved : CommitOutcome::Unknown;
}

bool commit_failed_on_storage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_IOERR || primary == SQLITE_FULL;
}

AppError failed_commit(Connection& c, AppError error, int code, std::string_view statement) {
  if (t_settling) return error;
  std::optional<CommitOutcome> outcome;
  if ((code & 0xff) == SQLITE_IOERR) outcome = settle_failed_commit(c);
  const char* outcome_text = !outcome                              ? nullptr
                             : *outcome == CommitOutcome::NotSaved ? "the change was not saved"
                                                                   : "whether the change was saved is not known";
  log::Fields fields{log::text("error", error.display())};
  if (outcome_text) fields.push_back(log::kv("outcome", outcome_text));
  if (!statement.empty()) fields.push_back(log::text("statement", std::string(statement)));
  log::emit(log::Level::Warn, kCommitLogTarget, "commit failed", std::move(fields));
  if (outcome_text) return AppError::database(fmt::format("{} ({})", error.message(), outcome_text));
  return error;
}

}  // namespace

Result<void> commit_transaction(Connection& c) {
  // An interrupted connection's work may be half done, whatever the body made of its failures.
  if (is_interrupted(c)) {
    if (c.in_transaction()) (void)c.exec("ROLLBACK");
    write_transaction_ended(c);
    return fail(interrupted_error());
  }
  auto r = c.exec("COMMIT");
  if (r) {
    write_transaction_ended(c);
    return r;
  }
  const int code = c.extended_errcode();
  if (c.in_transaction()) (void)c.exec("ROLLBACK");
  write_transaction_ended(c);
  return fail(failed_commit(c, std::move(r).error(), code, {}));
}

Result<Transaction> Transaction::begin(Connection& c, Kind kind) {
  if (kind == Kind::Immediate)
    if (const auto& turns = c.write_turns()) turns->let_waiting_writers_go_first();
  MV_TRYV(c.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(&c);
}

Transaction::~Transaction() {
  if (conn_ != nullptr && conn_->in_transaction()) {
    (void)conn_->exec("ROLLBACK");
    write_transaction_ended(*conn_);
  }
}

Result<void> Transaction::commit() {
  Connection* c = conn_;
  conn_ = nullptr;
  return commit_transaction(*c);
}

ReadSnapshot::ReadSnapshot(Connection& c) {
  if (!c.in_transaction() && log::log_if_failed("db", "a read snapshot could not begin", c.exec("BEGIN")))
    began_ = &c;
}

ReadSnapshot::~ReadSnapshot() {
  if (began_ == nullptr || !began_->in_transaction()) return;
  // Ending a transaction that only read changes nothing, whichever way it ends.
  if (!log::log_if_failed("db", "a read snapshot could not end", began_->exec("COMMIT")) && began_->in_transaction())
    log::log_if_failed("db", "a read snapshot could not be rolled back", began_->exec("ROLLBACK"));
}

std::string placeholders(size_t n, size_t first) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += fmt::format("?{}", first + i);
  }
  return out;
}

}  // namespace marvolt::db
