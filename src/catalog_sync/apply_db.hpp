// The catalogue apply's one connection: every failure of a query function run on it becomes
// the apply's error through the engine's extended result code.
#pragma once

#include <type_traits>
#include <utility>

#include "catalog_sync/apply_error.hpp"
#include "db/connection.hpp"

namespace marvolt::catalog_sync {

class ApplyDb {
 public:
  explicit ApplyDb(db::Connection& c) : c_(c) {}
  db::Connection& conn() { return c_; }

  CatalogApplyError error(const AppError& e) const { return catalog_apply_error_from_sqlite(c_.extended_errcode(), e); }

  // Runs the query function with this connection and the arguments.
  template <class F, class... A>
  auto call(F&& query, A&&... args)
      -> ApplyResult<typename std::invoke_result_t<F, db::Connection&, A...>::value_type> {
    using T = typename std::invoke_result_t<F, db::Connection&, A...>::value_type;
    auto r = std::forward<F>(query)(c_, std::forward<A>(args)...);
    if (!r) return std::unexpected(error(r.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
  }

 private:
  db::Connection& c_;
};

}  // namespace marvolt::catalog_sync
