#include "support/main_loop_thread.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <glib.h>

namespace marvolt::testing {

MainLoopThread::MainLoopThread(std::function<void(GMainLoop*)> serve)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this, serve = std::move(serve)] {
    g_main_context_push_thread_default(context_);
    serve(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

MainLoopThread::~MainLoopThread() {
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void MainLoopThread::run(const std::function<void()>& fn) {
  // GLib hands the job over under locks the thread checks cannot see; the flag, stored after
  // the job is whole and read before it is used, orders the two for them.
  struct Job {
    const std::function<void()>& fn;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> handed{false};
  } job{fn, {}, {}, false, {}};
  job.handed.store(true, std::memory_order_release);
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        (void)j->handed.load(std::memory_order_acquire);
        j->fn();
        std::lock_guard lock(j->m);
        j->done = true;
        j->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &job);
  std::unique_lock lock(job.m);
  job.cv.wait(lock, [&] { return job.done; });
}

}  // namespace marvolt::testing
