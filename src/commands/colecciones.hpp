// The collection commands: create, change and delete collections, file sessions into them and
// order both. Every write acts for the signed-in user on that user's own collections and runs
// in one transaction with its outbox records.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/colecciones.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

Result<db::Coleccion> create_coleccion(db::DbPool& pool, db::CreateColeccionInput input, std::string usuario_id);
Result<db::Coleccion> update_coleccion(db::DbPool& pool, std::string id, db::UpdateColeccionInput input);
Result<void> delete_coleccion(db::DbPool& pool, std::string id);

Result<void> add_sesion_to_coleccion(db::DbPool& pool, std::string coleccion_id, std::string sesion_id);
Result<void> remove_sesion_from_coleccion(db::DbPool& pool, std::string coleccion_id, std::string sesion_id);
Result<void> reorder_colecciones(db::DbPool& pool, std::vector<std::string> coleccion_ids);
Result<void> reorder_sesiones_in_coleccion(db::DbPool& pool, std::string coleccion_id,
                                           std::vector<std::string> sesion_ids);

void register_colecciones(dispatch::CommandTable& t);

}  // namespace marvolt::commands
