// The savepoint the bookkeeping opens around one row and its outbox record.
//
// Every statement is prepared once per connection: generation opens one savepoint per row.
#pragma once

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

Result<void> open_cuentas_savepoint(Connection& c);
Result<void> rollback_to_cuentas_savepoint(Connection& c);
Result<void> release_cuentas_savepoint(Connection& c);

}  // namespace marvolt::db
