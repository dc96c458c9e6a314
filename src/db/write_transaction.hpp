// The transaction around a check-then-write: a lookup ("is the row there?") and the write that
// depends on its answer must run under the write lock together, or two connections can both
// find the row missing and both insert it, the second failing on the unique key.
//
//   return db::in_write_transaction(c, [&]() -> Result<bool> {
//     if (MV_TRY(row_exists(c, id))) return false;
//     MV_TRYV(insert_row(c, id));
//     return true;
//   });
#pragma once

#include <utility>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "log/best_effort.hpp"

namespace marvolt::db {

namespace write_transaction_detail {

// One name serves every level: SQLite rolls back to, and releases, the innermost of that name.
inline constexpr const char* kSavepoint = "SAVEPOINT mv_write";
inline constexpr const char* kRollbackTo = "ROLLBACK TO mv_write";
inline constexpr const char* kRelease = "RELEASE mv_write";

}  // namespace write_transaction_detail

// Runs the body in an immediate transaction of its own, committed when it succeeds; on a
// connection that already holds a transaction, in a savepoint of the caller's instead (a second
// BEGIN would fail), so that a failing body undoes its own writes and leaves the caller's. A
// caller's transaction is joined as it stands: one begun deferred takes the write lock at its
// first write, and a caller who reads before writing opens its own as immediate.
template <class F>
auto in_write_transaction(Connection& c, F&& body) -> decltype(body()) {
  namespace d = write_transaction_detail;
  if (!c.in_transaction()) return in_transaction(c, std::forward<F>(body), Transaction::Kind::Immediate);
  MV_TRYV(c.exec(d::kSavepoint));
  auto r = body();
  if (!r) {
    // The body's failure is the answer; the caller's transaction still ends it whole.
    if (c.in_transaction() && log::log_if_failed("db", "rollback to a write savepoint failed", c.exec(d::kRollbackTo)))
      log::log_if_failed("db", "release of a write savepoint failed", c.exec(d::kRelease));
    return r;
  }
  MV_TRYV(c.exec(d::kRelease));
  return r;
}

}  // namespace marvolt::db
