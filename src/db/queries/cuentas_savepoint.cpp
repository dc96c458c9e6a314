/*
 * Opens, undoes and releases one savepoint under a fixed name.
 */
#include "db/queries/cuentas_savepoint.hpp"

namespace marvolt::db {

Result<void> open_cuentas_savepoint(Connection& c) {
  MV_TRY(execute(c, "SAVEPOINT cuentas_fila"));
  return {};
}

// ROLLBACK TO leaves the savepoint open, so a release must still follow.
Result<void> rollback_to_cuentas_savepoint(Connection& c) {
  MV_TRY(execute(c, "ROLLBACK TO cuentas_fila"));
  return {};
}

Result<void> release_cuentas_savepoint(Connection& c) {
  MV_TRY(execute(c, "RELEASE cuentas_fila"));
  return {};
}

}  // namespace marvolt::db
