// The async runtime: worker threads for asynchronous commands and long tasks, a separate
// pool for blocking file and analysis work, timers, and the hand-off to the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace marvolt::runtime {

using Task = std::move_only_function<void()>;

class Runtime {
 public:
  // The process-wide runtime, started on first use.
  static Runtime& global();

  // Runs the task on a worker thread; returns at once.
  void spawn(Task task);
  // Runs the task on the blocking pool; returns at once.
  void spawn_blocking(Task task);
  // Runs the task on a worker thread once the delay has passed.
  void spawn_after(std::chrono::milliseconds delay, Task task);

  // How many tasks run at once while no worker waits on a peer; each such wait makes room for
  // one more (see BlockingScope).
  size_t worker_count() const;

  // How many tasks are at work on the workers now, or queued for them: those inside a wait on a
  // peer (BlockingScope) do not count.
  size_t tasks_at_work() const;

  ~Runtime();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  Runtime();
  std::unique_ptr<Impl> impl_;
};

// Marks the calling thread as waiting on an outside peer (a server's reply) for the scope's
// length. On a worker thread the wait makes room for one more running task while it lasts: a
// task that finds every worker busy or waiting then gets a thread of its own, so tasks queued
// behind the wait (database commands among them) keep running however many requests a stalled
// server holds. The thread is only woken or started when such a task comes, not for the wait
// itself. Elsewhere, and inside another such scope, it does nothing.
class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;
};

// The thread that runs the host's loop and the synchronous commands.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(Task task) = 0;
};

// Installed by the host before its loop starts.
void set_main_thread(MainThread* main);
// Queues the task for the main thread; dropped when no host is installed.
void post_to_main(Task task);
bool on_main_thread();
// Marks the calling thread as the main thread, or, with false, takes the mark back.
void mark_main_thread(bool is_main = true);

}  // namespace marvolt::runtime
