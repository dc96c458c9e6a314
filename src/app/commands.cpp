/*
 * Keeps one command table for the whole process, built by whichever thread asks first, and serves
 * each call from it.
 */
#include "app/commands.hpp"

#include <system_error>
#include <thread>

#include "app/idle_release.hpp"
#include "commands/registry.hpp"
#include "log/log.hpp"

namespace marvolt::app {

const dispatch::CommandTable& command_table() {
  static const dispatch::CommandTable table = [] {
    dispatch::CommandTable t;
    commands::register_all(t);
    return t;
  }();
  return table;
}

void build_command_table_in_background() {
  try {
    std::thread([] {
      log::set_thread_name("command-table");
      (void)command_table();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the first command builds the table.
  }
}

shell::InvokeHandler command_handler() {
  return [](shell::Invocation& inv) {
    // Goes before the dispatch: track replaces `inv.reply`, and the command must answer through
    // the replacement for its end to be noticed.
    program_idle_release().track(inv);
    dispatch::time_invoke(command_table(), inv);
  };
}

}  // namespace marvolt::app
