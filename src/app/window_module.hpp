// The window host travels inside the program as a module of its own, so that the headless host
// starts without loading GTK and WebKit, and the program stays one file that an update
// replaces whole.
#pragma once

#include "shell/window/window_host.hpp"

namespace marvolt::app {

// Loads the module from the program's own bytes and returns its entry. A failure is fatal.
shell::window::ModuleEntry load_window_module();

}  // namespace marvolt::app
