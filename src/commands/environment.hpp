// The commands that read and change which server deployment the installation talks to.
#pragma once

#include "config/environment.hpp"
#include "core/error.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// The setting, written whole (config::set_current_environment); a failed write also leaves one
// warning in the log, with the file's name and the cause.
Result<void> set_current_environment(config::Environment environment);

void register_environment(dispatch::CommandTable& t);

}  // namespace marvolt::commands
