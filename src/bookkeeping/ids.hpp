// Name-based identifiers (UUID version 5, SHA-1) of the rows every device derives alike, and the
// savepoint that makes a row and its outbox record stand or fall together.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

// The fixed namespaces; rows already synced carry ids made with them.
inline constexpr std::string_view NS_CUOTA = "6b1e4f2a-930c-4e71-a55d-2e8b1c407a01";
inline constexpr std::string_view NS_ENCUENTRO = "6b1e4f2a-930c-4e71-a55d-2e8b1c407a02";
inline constexpr std::string_view NS_GASTO_PREVISTO = "6b1e4f2a-930c-4e71-a55d-2e8b1c407a03";
inline constexpr std::string_view NS_AVISO = "6b1e4f2a-930c-4e71-a55d-2e8b1c407a04";

// The version 5 UUID of the name under the namespace (hyphenated text), lower case.
std::string uuid_v5(std::string_view ns, std::string_view name);

// An outbox payload: the row's members with the deletion state (its stamp is the row's
// `updated_at` when deleted), keys in byte order.
inline json con_borrado(json p, bool eliminado, const std::string& updated_at) {
  p["eliminado"] = eliminado;
  p["eliminado_at"] = eliminado ? json(updated_at) : json(nullptr);
  return db::sorted_payload(p);
}

// Runs the body inside a savepoint: released when it succeeds, rolled back to otherwise. Works
// inside the caller's transaction and without one.
template <class F>
auto en_savepoint(db::Connection& c, F&& body) -> decltype(body()) {
  // Prepared once per connection: generation opens one per row.
  MV_TRY(db::execute(c, "SAVEPOINT cuentas_fila"));
  auto r = body();
  if (!r) {
    (void)db::execute(c, "ROLLBACK TO cuentas_fila");
    (void)db::execute(c, "RELEASE cuentas_fila");
    return r;
  }
  MV_TRY(db::execute(c, "RELEASE cuentas_fila"));
  return r;
}

}  // namespace marvolt::bookkeeping
