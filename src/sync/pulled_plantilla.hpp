// A pulled session template of the user's own: the rows older versions pushed name no user, and
// a template that names none is listed for nobody.
#pragma once

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/pulled_value.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// The pull brings only the signed-in user's rows, so a template that is not a predefined one and
// names no user is this store's owner's (none known: it is written as it came).
Result<bool> apply_plantilla_sesion(db::Connection& conn, const PullEntity& e, ColumnCache& columns);

}  // namespace marvolt::sync
