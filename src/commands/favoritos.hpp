// Favourite dances and songs of the signed-in user.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/favoritos.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// Only the signed-in user marks favourites, in one transaction with the outbox record.
Result<bool> toggle_favorito(db::DbPool& pool, std::string usuario_id, std::string tipo, std::string referencia_id);
Result<bool> is_favorito(db::DbPool& pool, std::string usuario_id, std::string tipo, std::string referencia_id);
Result<std::vector<db::Favorito>> list_favoritos(db::DbPool& pool, std::string usuario_id);

void register_favoritos(dispatch::CommandTable& t);

}  // namespace marvolt::commands
