#include "shell/window/main_loop.hpp"

#include <glib.h>

#include "runtime/runtime.hpp"

namespace marvolt::shell::window {

namespace {

class GtkMainQueue : public runtime::MainThread {
 public:
  void post(runtime::Task task) override {
    // g_idle_add is safe from any thread; sources of one priority run in the order added.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<runtime::Task*>(p))();
          return G_SOURCE_REMOVE;
        },
        new runtime::Task(std::move(task)), [](gpointer p) { delete static_cast<runtime::Task*>(p); });
  }
};

}  // namespace

void install_gtk_main_queue() {
  static GtkMainQueue queue;
  runtime::set_main_thread(&queue);
  runtime::mark_main_thread();
}

}  // namespace marvolt::shell::window
