// The user's favourite dances and songs (`favorito`): one row per user and item, removed softly
// and revived in place, every change queued as "favorito".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/sync_payloads.hpp"

namespace marvolt::db {

// The favourite record: the row as its list answers it and as its outbox payload is made.
using Favorito = FavoritoRow;

// Marks the item, or unmarks a marked one; true when it is a favourite afterwards. The row
// change and its outbox record are made on the caller's connection, which holds the
// transaction that keeps them together.
Result<bool> toggle_favorito_row(Connection& c, std::string_view usuario_id, std::string_view tipo,
                                 std::string_view referencia_id, std::string_view now);

Result<bool> is_favorito_row(Connection& c, std::string_view usuario_id, std::string_view tipo,
                             std::string_view referencia_id);

// The user's live favourites, newest first.
Result<std::vector<Favorito>> query_favoritos(Connection& c, std::string_view usuario_id);

}  // namespace marvolt::db
