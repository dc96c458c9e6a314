// Ending the process with a status, and starting it again ("process").
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace marvolt::shell::plugins {

class PluginRouter;

// The command line to start again with; recorded once at start.
void record_command_line(int argc, char** argv);

// Runs before_exit (which writes out the queued log lines), then ends the process with the
// status. Nothing else runs at exit.
[[noreturn]] void exit_with(int status, const std::function<void()>& before_exit);

// Replaces the process with a new start of the executable and the recorded arguments. Returns
// the reason only when that fails.
std::string restart(const std::function<void()>& before_exit);

void register_process_plugin(PluginRouter& router, std::function<void()> before_exit);

}  // namespace marvolt::shell::plugins
