// The session tag commands: add, remove and complete a tag text.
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
Result<std::string> add_tag_to_sesion(db::DbPool& pool, std::string sesion_id, std::string texto,
                                      std::string usuario_id);
Result<void> remove_tag_from_sesion(db::DbPool& pool, std::string sesion_id, std::string tag_texto,
                                    std::string usuario_id);
Result<std::vector<std::string>> autocomplete_tags(db::DbPool& pool, std::string usuario_id, std::string prefix);

void register_tags_sesion(dispatch::CommandTable& t);

}  // namespace marvolt::commands
