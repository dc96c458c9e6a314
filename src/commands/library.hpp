// The library commands: the drops of the library tree, the tree itself and the collections'
// landing cards.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/coleccion_tree.hpp"
#include "db/queries/library_moves.hpp"
#include "db/queries/sesion_library.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// Each move happens whole or not at all.
Result<void> move_sesion_in_library(db::DbPool& pool, db::MoveSesionInput input);
Result<void> move_coleccion_in_library(db::DbPool& pool, db::MoveColeccionInput input);

Result<db::SesionLibrary> list_sesion_library(db::DbPool& pool, std::string usuario_id);
Result<std::vector<db::ColeccionTreeNode>> list_colecciones_landing(db::DbPool& pool, std::string usuario_id);

void register_library(dispatch::CommandTable& t);

}  // namespace marvolt::commands
