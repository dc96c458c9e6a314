// A thin RAII layer over the SQLCipher C API: connections with a statement cache, bound
// parameters, typed column reads and transactions. Engine failures become AppError::Database
// with the engine's message.
//
//   auto n = MV_TRY(db::execute(conn, "UPDATE sesion SET nombre = ?1 WHERE id = ?2", nombre, id));
//   auto rows = MV_TRY(db::query(conn, "SELECT id, nombre FROM tag WHERE usuario_id = ?1",
//       [](const db::Row& r) { return Tag{r.get<std::string>(0), r.get<std::string>(1)}; }, user));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/event_sink.hpp"
#include "core/error.hpp"
#include "core/secret_string.hpp"
#include "core/text.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace marvolt::db {

using Blob = std::vector<uint8_t>;

// A dynamically typed SQL value, for statements whose parameters are assembled at run time.
struct Value {
  std::variant<std::nullptr_t, int64_t, double, std::string, Blob> v = nullptr;
  Value() = default;
  Value(std::nullptr_t) {}
  Value(int64_t i) : v(i) {}
  Value(int i) : v(static_cast<int64_t>(i)) {}
  Value(bool b) : v(static_cast<int64_t>(b ? 1 : 0)) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  Value(Blob b) : v(std::move(b)) {}
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }
};

class Statement;
class OutboxBatch;
class WriteTurns;
class WalCheckpoints;

// The column read failed: wrong storage type, out of range, or no such column.
struct ColumnError {
  std::string message;
};

// One result row; valid only during the mapper call.
class Row {
 public:
  explicit Row(sqlite3_stmt* s);

  // Reads a column strictly: an integer type needs an INTEGER, a text type TEXT, a blob BLOB,
  // a floating type REAL or INTEGER; std::optional<T> takes NULL as nullopt. A mismatch
  // fails the whole query with the engine-layer text ("Invalid column type …"). The column's
  // storage type is asked once, and a text or blob is copied once, into the value made.
  template <class T>
  T get(int index) const;
  // The same read into `out` (a record's field), its text or bytes copied straight into it.
  template <class T>
  void get(int index, T& out) const;

  int column_count() const { return columns_; }
  std::string column_name(int index) const;
  bool is_null(int index) const { return column(index).type == kNull; }
  // The column as a dynamically typed value.
  Value value(int index) const { return value(index, column(index)); }

 private:
  // The engine's storage types, by its numbers (connection.cpp checks them against its own).
  static constexpr int kInteger = 1, kFloat = 2, kText = 3, kBlob = 4, kNull = 5;

  // A column of the current row as the engine holds it, and its storage type. Asked once per
  // read: each of the engine's column calls looks the column up again, while the value's own
  // calls read the value in hand, with the same conversions.
  struct Column {
    sqlite3_value* value;
    int type;
  };
  // "Invalid column index" for a column the row does not have.
  Column column(int index) const;
  [[noreturn]] void type_error(int index, int type) const;
  // The column's value, failing as get does unless its storage type suits.
  int64_t int64(int index, Column c) const;
  double real(int index, Column c) const;
  // The engine's own bytes, valid until the row moves on.
  std::string_view text(int index, Column c) const;
  std::span<const uint8_t> blob(int index, Column c) const;
  Value value(int index, Column c) const;
  template <class T>
  T read(int index, Column c) const;
  template <class T>
  void read(int index, Column c, T& out) const;

  sqlite3_stmt* stmt_;
  int columns_;
};

class Connection {
 public:
  struct Options {
    bool read_write = true;
    bool create = true;
    size_t statement_cache = 128;
  };

  // The engine's own log goes to the program's (db/engine_log.hpp) from the first open on.
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path, Options options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a batch of statements separated by semicolons.
  Result<void> exec(std::string_view sql);
  // The same for a statement that holds a secret (the key): no copy of it is made.
  Result<void> exec(const SecretString& sql);

  // A prepared statement from the cache (compiled once per connection), reset and with its
  // bindings cleared when the handle is released. A statement already in use is prepared afresh.
  Result<Statement> prepare(std::string_view sql);

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  // The extended result code of the last failed call on this connection (for example 2067 for
  // a unique-constraint violation).
  int extended_errcode() const;
  std::string errmsg() const;
  bool in_transaction() const;
  void set_statement_cache_capacity(size_t n);

  // Writes on this connection report the front-end events they cause through the sink; with
  // none set they report nothing.
  void set_event_sink(EventSink sink) { events_ = std::move(sink); }
  const EventSink& event_sink() const { return events_; }
  void emit_event(std::string_view event) const {
    if (events_) events_(event);
  }

  // The outbox batch open on this connection, if any (db/outbox.hpp): while one is open, the
  // changes recorded on the connection go through it.
  OutboxBatch* outbox_batch() const { return outbox_batch_; }
  void set_outbox_batch(OutboxBatch* batch) { outbox_batch_ = batch; }

  // Whether the connection writes a copy the server or the catalogue sent (a ServerCopyScope is
  // open on it): the rows take the times that copy gives, and no change time is raised above the
  // time a row held (the SQL function marvolt_local_write() answers 0).
  bool writes_server_copy() const { return server_copies_ > 0; }

  // The turns at the write lock of the pool the connection belongs to (db/write_turns.hpp): it
  // waits for the lock by them, for the time-out they keep, instead of by the engine's own
  // busy wait, and tells them when its writes end. A connection without them keeps the
  // engine's wait.
  void take_write_turns(std::shared_ptr<WriteTurns> turns);
  const std::shared_ptr<WriteTurns>& write_turns() const { return turns_; }
  // Who checkpoints the log of the pool the connection belongs to (db/wal_checkpoints.hpp): a
  // commit that takes the log over the mark wakes the pool's checkpointer instead of
  // checkpointing here. A connection without them checkpoints as the engine does.
  void take_wal_checkpoints(std::shared_ptr<WalCheckpoints> checkpoints);

  sqlite3* raw() const { return db_; }

 private:
  friend class Statement;
  explicit Connection(sqlite3* db, size_t cache) : db_(db), cache_capacity_(cache) {}
  void give_back(const std::string& sql, sqlite3_stmt* stmt);
  static int on_busy(void* self, int attempt);
  static int on_wal_commit(void* self, sqlite3* db, const char* name, int frames);

  struct CacheEntry {
    sqlite3_stmt* stmt;
    bool in_use;
    std::list<std::string>::iterator lru;
  };
  sqlite3* db_;
  size_t cache_capacity_;
  std::unordered_map<std::string, CacheEntry> cache_;
  std::list<std::string> lru_;  // most recent first
  EventSink events_;
  OutboxBatch* outbox_batch_ = nullptr;
  int server_copies_ = 0;  // ServerCopyScopes open on the connection
  friend class ServerCopyScope;
  std::shared_ptr<WriteTurns> turns_;
  std::shared_ptr<WalCheckpoints> checkpoints_;
  int64_t busy_since_ns_ = 0;  // when the current wait for the lock began, on the steady clock
  bool waiting_for_lock_ = false;  // the statement running waits for the lock, by the turns
  // The statement that waited for the lock has it, or has given up.
  void end_lock_wait();
};

class Statement {
 public:
  Statement(Statement&& o) noexcept : conn_(o.conn_), stmt_(o.stmt_), sql_(std::move(o.sql_)), cached_(o.cached_) {
    o.stmt_ = nullptr;
  }
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Result<void> bind(int index, const Value& value);
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int i = 0;
    Result<void> r;
    ((r = r ? bind(++i, Value(args)) : r), ...);
    (void)i;
    return r;
  }
  Result<void> bind_values(const std::vector<Value>& values);
  // A text bound as it is, without a Value's copy of it (the engine makes its own).
  Result<void> bind_text(int index, std::string_view text);

  // True while rows come; false when done.
  Result<bool> step();
  Row row() const { return Row(stmt_); }
  void reset();

 private:
  friend class Connection;
  Statement(Connection* c, sqlite3_stmt* s, std::string sql, bool cached)
      : conn_(c), stmt_(s), sql_(std::move(sql)), cached_(cached) {}
  Connection* conn_;
  sqlite3_stmt* stmt_;
  std::string sql_;
  bool cached_;
};

AppError engine_error(const Connection& c);

// Database "Query returned no rows": a query that had to yield a row yielded none.
AppError no_rows();
bool is_no_rows(const AppError& e);

// ---- helpers -------------------------------------------------------------------------------

namespace detail {
template <class F>
using mapped_t = std::invoke_result_t<F, const Row&>;

Result<void> run_rows(Statement& st, const std::function<void(const Row&)>& each);
}  // namespace detail

// Runs one statement; returns the number of rows changed.
template <class... Args>
Result<int64_t> execute(Connection& c, std::string_view sql, const Args&... args) {
  Statement st = MV_TRY(c.prepare(sql));
  MV_TRYV(st.bind_all(args...));
  while (MV_TRY(st.step())) {
  }
  return c.changes();
}

Result<int64_t> execute_values(Connection& c, std::string_view sql, const std::vector<Value>& args);

// Every row, mapped.
template <class F, class... Args>
Result<std::vector<detail::mapped_t<F>>> query(Connection& c, std::string_view sql, F&& map, const Args&... args) {
  Statement st = MV_TRY(c.prepare(sql));
  MV_TRYV(st.bind_all(args...));
  std::vector<detail::mapped_t<F>> out;
  MV_TRYV(detail::run_rows(st, [&](const Row& r) { out.push_back(map(r)); }));
  return out;
}

template <class F>
Result<std::vector<detail::mapped_t<F>>> query_values(Connection& c, std::string_view sql, F&& map,
                                                      const std::vector<Value>& args) {
  Statement st = MV_TRY(c.prepare(sql));
  MV_TRYV(st.bind_values(args));
  std::vector<detail::mapped_t<F>> out;
  MV_TRYV(detail::run_rows(st, [&](const Row& r) { out.push_back(map(r)); }));
  return out;
}

// Calls `each` for every row.
template <class F, class... Args>
Result<void> for_each_row(Connection& c, std::string_view sql, F&& each, const Args&... args) {
  Statement st = MV_TRY(c.prepare(sql));
  MV_TRYV(st.bind_all(args...));
  return detail::run_rows(st, [&](const Row& r) { each(r); });
}

// The first row mapped, or nullopt when there is none.
template <class F, class... Args>
Result<std::optional<detail::mapped_t<F>>> query_optional(Connection& c, std::string_view sql, F&& map,
                                                          const Args&... args) {
  Statement st = MV_TRY(c.prepare(sql));
  MV_TRYV(st.bind_all(args...));
  std::optional<detail::mapped_t<F>> out;
  MV_TRYV(detail::run_rows(st, [&](const Row& r) {
    if (!out) out = map(r);
  }));
  return out;
}

// The first row mapped; Database "Query returned no rows" when there is none.
template <class F, class... Args>
Result<detail::mapped_t<F>> query_one(Connection& c, std::string_view sql, F&& map, const Args&... args) {
  auto r = MV_TRY(query_optional(c, sql, std::forward<F>(map), args...));
  if (!r) return fail(no_rows());
  return std::move(*r);
}

// A single value of the first row's first column.
template <class T, class... Args>
Result<T> query_scalar(Connection& c, std::string_view sql, const Args&... args) {
  return query_one(c, sql, [](const Row& r) { return r.get<T>(0); }, args...);
}

// BEGIN … COMMIT; rolled back when released without commit.
//
// A transaction that may write begins immediate: it takes the write lock first and so waits its
// turn (the busy timeout) behind another connection's write. A deferred one that reads and then
// writes meets that other writer with a snapshot already taken, and SQLite refuses it at once
// with "database is locked" instead of waiting. Deferred is for transactions that only read.
// What the connection writes while one lives is a copy the server or the catalogue sent, written
// as it came: a pulled row, a conflict's server copy, a user's rows taken back from their dump, a
// publication of the catalogue. A write of the device's own never stamps a row below the time it
// holds (the triggers of migration 098); a copy keeps the server's times, whatever they are.
class ServerCopyScope {
 public:
  explicit ServerCopyScope(Connection& conn) : conn_(conn) { ++conn_.server_copies_; }
  ~ServerCopyScope() { --conn_.server_copies_; }
  ServerCopyScope(const ServerCopyScope&) = delete;
  ServerCopyScope& operator=(const ServerCopyScope&) = delete;

 private:
  Connection& conn_;
};

class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  static Result<Transaction> begin(Connection& c, Kind kind = Kind::Immediate);
  Transaction(Transaction&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();
  Connection& connection() { return *conn_; }

 private:
  explicit Transaction(Connection* c) : conn_(c) {}
  Connection* conn_;
};

// The statements run while it lives read one snapshot of the database: the file's locks are
// taken once for all of them (a few system calls per statement otherwise), and they all see the
// same rows. A connection already in a transaction keeps it, and nothing is started; when the
// snapshot cannot begin, each statement reads on its own as without it.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Connection& c);
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot();

 private:
  Connection* began_ = nullptr;  // the connection whose transaction this snapshot began
};

// Commits the transaction open on the connection, or rolls it back when the commit fails. Every
// commit of the program ends here (Transaction::commit among them), and so does its failure: it
// is logged once, at warning level, with the engine's words. A commit that failed with an I/O
// error may have left its change whole in the write-ahead log, where the recovery after a crash
// would find it: it is settled first (connection.cpp), and the error says whether the change was
// saved.
Result<void> commit_transaction(Connection& c);

// Runs the body inside one transaction: committed when it succeeds, rolled back otherwise.
template <class F>
auto in_transaction(Connection& c, F&& body, Transaction::Kind kind = Transaction::Kind::Immediate)
    -> decltype(body()) {
  Transaction tx = MV_TRY(Transaction::begin(c, kind));
  auto r = body();
  if (!r) return r;
  MV_TRYV(tx.commit());
  return r;
}

template <class T>
struct is_optional_value : std::false_type {};
template <class T>
struct is_optional_value<std::optional<T>> : std::true_type {};

template <class T>
T Row::get(int index) const {
  const Column c = column(index);
  if constexpr (is_optional_value<T>::value) {
    using V = typename T::value_type;
    if (c.type == kNull) return std::nullopt;
    if constexpr (std::is_same_v<V, std::string>) return T(std::in_place, text(index, c));
    else return T(std::in_place, read<V>(index, c));
  } else {
    return read<T>(index, c);
  }
}

template <class T>
void Row::get(int index, T& out) const {
  const Column c = column(index);
  if constexpr (is_optional_value<T>::value) {
    using V = typename T::value_type;
    if (c.type == kNull) {
      out.reset();
    } else if (out) {
      read(index, c, *out);
    } else if constexpr (std::is_same_v<V, std::string>) {
      out.emplace(text(index, c));
    } else {
      out.emplace(read<V>(index, c));
    }
  } else {
    read(index, c, out);
  }
}

template <class T>
T Row::read(int index, Column c) const {
  if constexpr (std::is_same_v<T, bool>) {
    return int64(index, c) != 0;
  } else if constexpr (std::is_integral_v<T>) {
    const int64_t v = int64(index, c);
    if constexpr (!std::is_same_v<T, int64_t>) {
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        throw ColumnError{"Integral value out of range at index " + std::to_string(index) + ": " + std::to_string(v)};
    }
    return static_cast<T>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(real(index, c));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(text(index, c));
  } else if constexpr (std::is_same_v<T, Blob>) {
    const auto bytes = blob(index, c);
    return Blob(bytes.begin(), bytes.end());
  } else {
    static_assert(std::is_same_v<T, Value>, "unsupported column type");
    return value(index, c);
  }
}

template <class T>
void Row::read(int index, Column c, T& out) const {
  if constexpr (std::is_same_v<T, std::string>) {
    assign_text(out, text(index, c));
  } else if constexpr (std::is_same_v<T, Blob>) {
    const auto bytes = blob(index, c);
    out.assign(bytes.begin(), bytes.end());
  } else {
    out = read<T>(index, c);
  }
}

// "?1, ?2, …" style placeholders for n values starting at `first`.
std::string placeholders(size_t n, size_t first = 1);

}  // namespace marvolt::db
