#include "shell/window/main_loop.hpp"

#include <deque>
#include <mutex>

#include <glib.h>

#include "runtime/runtime.hpp"

namespace marvolt::shell::window {

namespace {

// The tasks wait in a list of our own, under our own lock: GLib hands a source to the main
// thread under locks the thread checks cannot see, and the lock orders what the posting thread
// did before the task for them too.
class GtkMainQueue : public runtime::MainThread {
 public:
  void post(runtime::Task task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    // One source for each task, which runs the oldest waiting: g_idle_add is safe from any
    // thread, and sources of one priority run in the order added.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<GtkMainQueue*>(self)->run_oldest();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

 private:
  void run_oldest() {
    runtime::Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }

  std::mutex mutex_;
  std::deque<runtime::Task> tasks_;
};

}  // namespace

void install_gtk_main_queue() {
  // Never destroyed, like the main context it posts to: a task still waiting at exit is not run.
  static GtkMainQueue* const queue = new GtkMainQueue;
  runtime::set_main_thread(queue);
  runtime::mark_main_thread();
}

}  // namespace marvolt::shell::window
