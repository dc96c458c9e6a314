// A thread of the test process that runs a GLib main loop on a context of its own: the fake
// D-Bus peers serve their interfaces from one.
#pragma once

#include <functional>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace marvolt::testing {

class MainLoopThread {
 public:
  // Runs `serve` on the thread, with the context as the thread's default; `serve` sets up, runs
  // the loop it is given (g_main_loop_run) and tears down once it returns.
  explicit MainLoopThread(std::function<void(GMainLoop*)> serve);
  // Quits the loop and waits for the thread.
  ~MainLoopThread();
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;

  // Runs `fn` on the thread and waits until it has.
  void run(const std::function<void()>& fn);

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace marvolt::testing
