// The session template commands: list, delete, save a session's layout, start a session.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/plantillas.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

Result<std::vector<db::PlantillaSesion>> list_plantillas(db::DbPool& pool, std::string usuario_id);
Result<void> delete_plantilla(db::DbPool& pool, std::string plantilla_id);
Result<db::PlantillaSesion> save_as_plantilla(db::DbPool& pool, std::string sesion_id, std::string nombre,
                                              std::string usuario_id);
Result<db::Sesion> create_sesion_from_plantilla(db::DbPool& pool, db::CreateSesionFromPlantillaInput input,
                                                std::string usuario_id);

void register_plantillas(dispatch::CommandTable& t);

}  // namespace marvolt::commands
