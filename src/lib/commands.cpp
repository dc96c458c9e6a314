#include "lib/commands.hpp"

#include "commands/config_local.hpp"
#include "commands/elencos.hpp"
#include "commands/preferencias.hpp"
#include "config/environment.hpp"
#include "lib/command_table.hpp"

namespace marvolt::lib {

void register_all_commands(CommandTable& t) {
  config::register_environment_commands(t);
  commands::register_config_local(t);
  commands::register_preferencias(t);
  commands::register_elencos(t);
}

}  // namespace marvolt::lib
