// The device's settings as the front end reads and writes them, and which songs have a
// playable local file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

inline constexpr size_t kConfigKeyMaxBytes = 256;
inline constexpr size_t kConfigValueMaxBytes = 8192;

Result<std::optional<std::string>> get_config(db::DbPool& pool, std::string clave);
Result<void> set_config(db::DbPool& pool, std::string clave, std::string valor);
Result<std::vector<std::string>> list_local_cancion_ids(db::DbPool& pool);

void register_config_local(dispatch::CommandTable& t);

}  // namespace marvolt::commands
