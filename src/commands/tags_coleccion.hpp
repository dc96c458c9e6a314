// The collection tag commands: add, remove and list a collection's tags.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// Answers the text as typed, trimmed.
Result<std::string> add_tag_to_coleccion(db::DbPool& pool, std::string coleccion_id, std::string texto,
                                         std::string usuario_id);
Result<void> remove_tag_from_coleccion(db::DbPool& pool, std::string coleccion_id, std::string tag_texto,
                                       std::string usuario_id);
Result<std::vector<std::string>> tags_for_coleccion(db::DbPool& pool, std::string coleccion_id);

void register_tags_coleccion(dispatch::CommandTable& t);

}  // namespace marvolt::commands
