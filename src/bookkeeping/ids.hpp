// The namespaces of the name-based identifiers (uuid_v5 of core/digest.hpp) of the bookkeeping
// rows every device derives alike, and the savepoint that makes a row and its outbox record
// stand or fall together.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/digest.hpp"
#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "db/queries/cuentas_savepoint.hpp"
#include "log/best_effort.hpp"

namespace marvolt::bookkeeping {

// The fixed namespaces; rows already synced carry ids made with them.
inline constexpr std::string_view NS_CUOTA = "6b1e4f2a-930c-4e71-a55d-2e8b1c407a01";
inline constexpr std::string_view NS_ENCUENTRO = "6b1e4f2a-930c-4e71-a55d-2e8b1c407a02";
inline constexpr std::string_view NS_GASTO_PREVISTO = "6b1e4f2a-930c-4e71-a55d-2e8b1c407a03";
inline constexpr std::string_view NS_AVISO = "6b1e4f2a-930c-4e71-a55d-2e8b1c407a04";

// An outbox payload: the row's members with the deletion state (its stamp is the row's
// `updated_at` when deleted), keys in byte order.
inline json with_deletion_state(json p, bool eliminado, const std::string& updated_at) {
  p["eliminado"] = eliminado;
  p["eliminado_at"] = eliminado ? json(updated_at) : json(nullptr);
  return db::sorted_payload(p);
}

// Runs the body inside a savepoint: released when it succeeds, rolled back to otherwise. Works
// inside the caller's transaction and without one.
template <class F>
auto in_savepoint(db::Connection& c, F&& body) -> decltype(body()) {
  MV_TRYV(db::open_cuentas_savepoint(c));
  auto r = body();
  if (!r) {
    // The body's error is the answer; a savepoint that would not unwind is only logged.
    log::log_if_failed("cuentas", "rollback to the row savepoint failed", db::rollback_to_cuentas_savepoint(c));
    log::log_if_failed("cuentas", "release of the row savepoint failed", db::release_cuentas_savepoint(c));
    return r;
  }
  MV_TRYV(db::release_cuentas_savepoint(c));
  return r;
}

// Its own (immediate) transaction, or a savepoint inside the caller's: committed only when the
// body succeeds.
template <class F>
auto in_transaction_or_savepoint(db::Connection& c, F&& body) -> decltype(body()) {
  if (c.in_transaction()) return in_savepoint(c, std::forward<F>(body));
  return db::in_transaction(c, std::forward<F>(body), db::Transaction::Kind::Immediate);
}

}  // namespace marvolt::bookkeeping
