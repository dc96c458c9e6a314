// The program's command table and the handler through which both hosts serve it.
#pragma once

#include "dispatch/command_table.hpp"
#include "shell/headless_host.hpp"

namespace marvolt::app {

// Every family's commands, assembled on first use.
const dispatch::CommandTable& command_table();

// Starts building the table on a thread of its own, so that it is ready by the first command
// (which otherwise waits for it) while the start-up derives the database key.
void build_command_table_in_background();

// Runs a call against the program's table, timed, rejecting names that are not commands; the
// memory the calls leave is handed back once they pause (app/idle_release.hpp).
shell::InvokeHandler command_handler();

}  // namespace marvolt::app
