// The signed-in user's preferences: synced key-value pairs, soft-deleted when removed.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// {"clave": "valor", …} of the live preferences.
Result<json> get_preferencias(db::DbPool& pool);
Result<void> set_preferencia(db::DbPool& pool, std::string clave, std::string valor);
Result<void> delete_preferencia(db::DbPool& pool, std::string clave);

void register_preferencias(dispatch::CommandTable& t);

}  // namespace marvolt::commands
