#include "app/commands.hpp"

#include "commands/registry.hpp"

namespace marvolt::app {

const dispatch::CommandTable& command_table() {
  static const dispatch::CommandTable table = [] {
    dispatch::CommandTable t;
    commands::register_all(t);
    return t;
  }();
  return table;
}

shell::InvokeHandler command_handler() {
  return [](shell::Invocation& inv) { dispatch::time_invoke(command_table(), inv); };
}

}  // namespace marvolt::app
