// A pulled song-artist link, keyed "cancion:artista:rol", written only where both ends are held.
#pragma once

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/pulled_value.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

Result<bool> apply_cancion_artista(db::Connection& conn, const PullEntity& e, ColumnCache& columns);

}  // namespace marvolt::sync
