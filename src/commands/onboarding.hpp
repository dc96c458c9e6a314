// The end of the first-run onboarding and the user's install list of catalogue sets, both kept
// by the server; nothing on this device changes until a later sync pull brings them back.
#pragma once

#include <string>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

Result<void> complete_onboarding(shell::AppHandle& app, db::DbPool& pool, bool wants2018);
Result<void> install_catalog(shell::AppHandle& app, db::DbPool& pool, std::string elenco_id);
Result<void> uninstall_catalog(shell::AppHandle& app, db::DbPool& pool, std::string elenco_id);

void register_onboarding(dispatch::CommandTable& t);

}  // namespace marvolt::commands
