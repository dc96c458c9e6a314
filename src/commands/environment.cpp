#include "commands/environment.hpp"

#include "config/environment.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_environment(dispatch::CommandTable& t) {
  t.family("marvolt_lib::config::environment")
      .sync("get_current_environment", config::get_current_environment, {}, dispatch::SpanLevel::None)
      .sync("set_current_environment", config::set_current_environment, {"environment"}, dispatch::SpanLevel::None);
}

}  // namespace marvolt::commands
