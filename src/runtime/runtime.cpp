#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "log/log.hpp"

namespace marvolt::runtime {

// One stand-in thread. `serving` is true while the wait it stands in for lasts; it changes only
// under the mutex of StandIns, and is false exactly while the stand-in is on the free list.
// `in_task` is true while it runs a task: a free stand-in still busy with a task it began before
// its wait ended is passed by, since it could not stand in for the next wait until that ends.
struct BlockingScope::StandIn {
  std::atomic<bool> serving{true};
  std::atomic<bool> in_task{false};
  std::condition_variable assigned;
};

namespace {

std::atomic<MainThread*> g_main{nullptr};
thread_local bool t_is_main = false;
thread_local bool t_is_worker = false;
thread_local BlockingScope::StandIn* t_stand_in = nullptr;  // on a stand-in's thread

// Names the thread for the task about to run, unless it already bears the name (the usual case:
// a new string for every task was a cost on every command). A task that renamed its thread has
// the name put back before the next one.
void name_thread(const char* name) {
  if (log::thread_name() == name) return;
  log::set_thread_name(name);
}

constexpr const char* kWorkerName = "marvolt-worker";
constexpr const char* kBlockingName = "marvolt-blocking";

// How often a stand-in worker looks whether the wait it stands in for has ended.
constexpr std::chrono::milliseconds kStandInPoll{50};
// How long a stand-in whose wait has ended stays parked for the next one before it exits.
constexpr std::chrono::seconds kStandInParked{10};

// A task that throws must not take its worker down with it. On a stand-in, the task is marked
// as running for as long as it runs.
void run_guarded(Task& task) {
  struct Running {
    Running() {
      if (t_stand_in) t_stand_in->in_task.store(true, std::memory_order_release);
    }
    ~Running() {
      if (t_stand_in) t_stand_in->in_task.store(false, std::memory_order_release);
    }
  } running;
  try {
    task();
  } catch (const std::exception& e) {
    MV_ERROR("marvolt_lib::runtime", "task failed", log::text("error", e.what()));
  } catch (...) {
    MV_ERROR("marvolt_lib::runtime", "task failed", log::text("error", "unknown exception"));
  }
}

}  // namespace

// The workers run one io_context rather than a fixed thread pool, so that a stand-in thread can
// join them while a worker waits on a peer, and leave again afterwards.
struct Runtime::Impl {
  asio::io_context workers;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running;
  size_t worker_count;
  // Started by the first blocking task: most runs never have one, and its sixteen threads would
  // otherwise be started with the workers, before the first reply.
  std::once_flag blocking_started;
  std::unique_ptr<asio::thread_pool> blocking_pool;

  asio::thread_pool& blocking() {
    std::call_once(blocking_started, [this] { blocking_pool = std::make_unique<asio::thread_pool>(16); });
    return *blocking_pool;
  }

  Impl()
      : keep_running(asio::make_work_guard(workers)),
        worker_count(std::max<unsigned>(4, std::thread::hardware_concurrency())) {
    // Each task names its own thread on first use: one naming task per thread would race.
    for (size_t i = 0; i < worker_count; ++i)
      std::thread([this] {
        t_is_worker = true;
        workers.run();
      }).detach();
  }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}
Runtime::~Runtime() = default;

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

void Runtime::spawn(Task task) {
  asio::post(impl_->workers, [t = std::move(task)]() mutable {
    name_thread(kWorkerName);
    run_guarded(t);
  });
}

void Runtime::spawn_blocking(Task task) {
  asio::post(impl_->blocking(), [t = std::move(task)]() mutable {
    name_thread(kBlockingName);
    run_guarded(t);
  });
}

void Runtime::spawn_after(std::chrono::milliseconds delay, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->workers.get_executor(), delay);
  timer->async_wait([timer, t = std::move(task)](const std::error_code& ec) mutable {
    if (ec) return;
    name_thread(kWorkerName);
    run_guarded(t);
  });
}

size_t Runtime::worker_count() const { return impl_->worker_count; }

namespace {

// The stand-ins whose wait has ended: still running out their poll, or parked. The next wait
// takes one over at once, so a burst of requests reuses a few threads instead of starting one
// per request, and none waits for its poll to notice that it is free.
struct StandIns {
  std::mutex mutex;
  std::vector<std::shared_ptr<BlockingScope::StandIn>> free;  // the latest freed last
};

StandIns& stand_ins() {
  static auto* s = new StandIns();  // never destroyed: stand-ins may outlive exit
  return *s;
}

// Runs queued tasks while it stands in for a wait (a task it has begun is finished first), then
// parks for the next wait and exits when none comes.
void run_stand_in(const std::shared_ptr<BlockingScope::StandIn>& self) {
  t_is_worker = true;
  t_stand_in = self.get();
  asio::io_context& workers = Runtime::global().impl().workers;
  StandIns& s = stand_ins();
  for (;;) {
    while (self->serving.load(std::memory_order_acquire)) workers.run_one_for(kStandInPoll);
    std::unique_lock lock(s.mutex);
    if (!self->assigned.wait_for(lock, kStandInParked, [&] { return self->serving.load(std::memory_order_relaxed); })) {
      std::erase(s.free, self);
      return;
    }
  }
}

}  // namespace

BlockingScope::BlockingScope() {
  if (!t_is_worker) return;
  StandIns& s = stand_ins();
  {
    std::lock_guard lock(s.mutex);
    for (auto it = s.free.rbegin(); it != s.free.rend(); ++it) {
      if ((*it)->in_task.load(std::memory_order_acquire)) continue;
      stand_in_ = std::move(*it);
      s.free.erase(std::next(it).base());
      stand_in_->serving.store(true, std::memory_order_release);
      stand_in_->assigned.notify_one();
      return;
    }
  }
  auto fresh = std::make_shared<StandIn>();
  try {
    std::thread([fresh] { run_stand_in(fresh); }).detach();
    stand_in_ = std::move(fresh);
  } catch (const std::system_error& e) {
    // Without a stand-in the wait still completes; the pool is one worker short meanwhile.
    MV_WARN("marvolt_lib::runtime", "could not start a stand-in worker", log::text("error", e.what()));
  }
}

BlockingScope::~BlockingScope() {
  if (!stand_in_) return;
  StandIns& s = stand_ins();
  std::lock_guard lock(s.mutex);
  stand_in_->serving.store(false, std::memory_order_release);
  s.free.push_back(std::move(stand_in_));
}

void set_main_thread(MainThread* main) { g_main.store(main, std::memory_order_release); }

void post_to_main(Task task) {
  if (MainThread* m = g_main.load(std::memory_order_acquire)) m->post(std::move(task));
}

bool on_main_thread() { return t_is_main; }
void mark_main_thread(bool is_main) { t_is_main = is_main; }

}  // namespace marvolt::runtime
