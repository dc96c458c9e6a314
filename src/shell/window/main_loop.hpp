// The hand-off to the GTK main loop: tasks posted from any thread run on the main thread, in
// the order they were posted.
#pragma once

namespace marvolt::shell::window {

// Installs the GTK main loop as the runtime's main thread; call on the main thread.
void install_gtk_main_queue();

}  // namespace marvolt::shell::window
