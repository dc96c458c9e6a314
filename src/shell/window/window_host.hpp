// The window host: one GTK main loop on the main thread, the window "main" with the embedded
// front end in a WebKitGTK view, the IPC bridge, the URL schemes and the plugins.
#pragma once

#include "shell/headless_host.hpp"

namespace marvolt::shell::window {

// Opens the window, runs the set-up hook once it exists (a failure is fatal: "Failed to
// setup app: {}", status 101), then runs the loop until the window closes. Without a display
// it stops with a message that points at the headless host. A later start of the same user
// hands its links to the running instance and ends. Returns the exit status.
int run_window_host(AppHooks hooks, int argc, char** argv);

// The window host is built as a module of its own, which the program carries and loads only
// to open the window. The module's one entry, found by this name, runs `run_window_host` with
// the program's set-up hook and dispatcher.
inline constexpr const char* kModuleFile = "libmarvolt_window.so";
inline constexpr const char* kModuleEntry = "marvolt_run_window_host";
using ModuleEntry = int (*)(AppHooks* hooks, int argc, char** argv);

}  // namespace marvolt::shell::window
