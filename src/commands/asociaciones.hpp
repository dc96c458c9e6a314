// The user's personal dance-song associations and the association lists of song sets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/asociaciones.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// Writes act for the signed-in user: `usuario_id` must name that user.
Result<db::AsociacionDanzaCancion> create_personal_association(db::DbPool& pool, std::string danza_id,
                                                              std::string cancion_id, std::string usuario_id);
// Fails with NotFound for an unknown association, Validation for one that is not personal and
// Unauthorized for one of another user, tested in that order.
Result<void> delete_personal_association(db::DbPool& pool, std::string association_id, std::string usuario_id);
// The set must belong to the same user, else the call fails with Validation. The notes may be left
// out.
Result<db::AsociacionDanzaCancion> create_elenco_asociacion(db::DbPool& pool, std::string danza_id,
                                                           std::string cancion_id, std::string elenco_id,
                                                           std::string usuario_id, std::optional<std::string> notas);
// A missing association and one of another user give the same NotFound.
Result<void> update_asociacion_notas(db::DbPool& pool, std::string association_id, std::string usuario_id,
                                     std::optional<std::string> notas);

// Takes no usuario_id because the session supplies the user.
Result<std::vector<db::AsociacionListItem>> list_asociaciones_by_elenco(db::DbPool& pool, std::string elenco_id);
// Though only a read, this one also needs usuario_id to name the signed-in user.
Result<std::vector<db::AsociacionListItem>> list_asociaciones_raiz(db::DbPool& pool, std::string usuario_id,
                                                                   std::string root_elenco_id);

void register_asociaciones(dispatch::CommandTable& t);

}  // namespace marvolt::commands
