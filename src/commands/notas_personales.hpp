// Private notes of the signed-in user on dances.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/notas_personales.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

Result<std::vector<db::NotaPersonalDanza>> list_notas_danza(db::DbPool& pool, std::string usuario_id,
                                                            std::string danza_id);
// The writes act only for the signed-in user, each in one transaction with its outbox record.
Result<db::NotaPersonalDanza> create_nota_danza(db::DbPool& pool, std::string usuario_id, std::string danza_id,
                                                std::string titulo, std::optional<std::string> contenido);
Result<db::NotaPersonalDanza> update_nota_danza(db::DbPool& pool, std::string id, std::string usuario_id,
                                                std::string titulo, std::optional<std::string> contenido);
Result<void> delete_nota_danza(db::DbPool& pool, std::string id, std::string usuario_id);

void register_notas_personales(dispatch::CommandTable& t);

}  // namespace marvolt::commands
