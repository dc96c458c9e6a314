// Dances: the dance list, one dance, its content sources and its association pages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/asociaciones.hpp"
#include "db/queries/danzas.hpp"

namespace marvolt::dispatch {
// A declaration is enough, since register_danzas takes the table by reference; the source file
// includes the full type.
class CommandTable;
}

namespace marvolt::commands {

// An absent idioma is read as "es", here and in the two functions that follow.
Result<db::DanzaView> get_danza(db::DbPool& pool, std::string id, std::optional<std::string> idioma);
Result<std::vector<db::DanzaContenidoFuenteView>> get_danza_contenido(db::DbPool& pool, std::string danza_id,
                                                                     std::optional<std::string> idioma);
// An absent filter stands for a default-constructed DanzaFilter and is not an error.
Result<std::vector<db::DanzaView>> list_danzas(db::DbPool& pool, std::optional<db::DanzaFilter> filter,
                                               std::optional<std::string> idioma);
// elenco_ids reaches the query untouched, so an absent list and an empty one stay distinct.
Result<std::vector<db::AsociacionView>> get_danza_associations(db::DbPool& pool, std::string danza_id,
                                                               std::optional<std::vector<std::string>> elenco_ids);
Result<std::vector<db::AsociacionView>> get_danza_associations_not_installed(db::DbPool& pool, std::string danza_id);

void register_danzas(dispatch::CommandTable& t);

}  // namespace marvolt::commands
