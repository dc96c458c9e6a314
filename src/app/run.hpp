// The library's entry: logging set-up, then the host and its event loop. Never returns.
#pragma once

#include <memory>

#include "diagnostic/perf.hpp"
#include "log/pipeline.hpp"
#include "shell/window/window_host.hpp"

namespace marvolt::app {

// What the logging set-up hands to the set-up hook.
struct LoggingHandles {
  std::weak_ptr<log::LogFileSlot> file_slot;
  diagnostic::ErrorCounter error_counter;
};

// Builds and installs the process-wide pipeline, with the console on the given stream and the
// "perf-log" thread started. A failure is fatal (exit status 101).
LoggingHandles set_up_logging(std::FILE* console);

// Loads the window host; only the program itself carries it.
using WindowHostLoader = shell::window::ModuleEntry (*)();

[[noreturn]] void run(int argc, char** argv, WindowHostLoader load_window_host);

}  // namespace marvolt::app
