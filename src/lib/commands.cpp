#include "lib/commands.hpp"

#include "commands/elencos.hpp"
#include "config/environment.hpp"
#include "lib/command_table.hpp"

namespace marvolt::lib {

void register_all_commands(CommandTable& t) {
  config::register_environment_commands(t);
  commands::register_elencos(t);
}

}  // namespace marvolt::lib
