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

namespace {

std::atomic<MainThread*> g_main{nullptr};
thread_local bool t_is_main = false;
thread_local bool t_is_worker = false;

// How often a stand-in worker looks whether the wait it stands in for has ended.
constexpr std::chrono::milliseconds kStandInPoll{50};
// How long a stand-in whose wait has ended stays parked for the next one before it exits.
constexpr std::chrono::seconds kStandInParked{10};

// A task that throws must not take its worker down with it.
void run_guarded(Task& task) {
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
    log::set_thread_name("marvolt-worker");
    run_guarded(t);
  });
}

void Runtime::spawn_blocking(Task task) {
  asio::post(impl_->blocking(), [t = std::move(task)]() mutable {
    log::set_thread_name("marvolt-blocking");
    run_guarded(t);
  });
}

void Runtime::spawn_after(std::chrono::milliseconds delay, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->workers.get_executor(), delay);
  timer->async_wait([timer, t = std::move(task)](const std::error_code& ec) mutable {
    if (ec) return;
    log::set_thread_name("marvolt-worker");
    run_guarded(t);
  });
}

size_t Runtime::worker_count() const { return impl_->worker_count; }

namespace {

using WaitEnded = std::shared_ptr<std::atomic<bool>>;

// Stand-ins whose wait has ended park here for a while, so that a burst of requests reuses a
// few threads instead of starting one per request.
struct ParkedStandIns {
  std::mutex mutex;
  std::condition_variable assigned;
  size_t parked = 0;
  std::vector<WaitEnded> waiting;  // waits handed to parked stand-ins, not yet taken up
};

ParkedStandIns& parked_stand_ins() {
  static auto* p = new ParkedStandIns();  // never destroyed: stand-ins may outlive exit
  return *p;
}

// Runs queued tasks until the wait ends (a task it has begun is finished first), then parks
// for the next wait and exits when none comes.
void run_stand_in(WaitEnded wait) {
  t_is_worker = true;
  asio::io_context& workers = Runtime::global().impl().workers;
  ParkedStandIns& p = parked_stand_ins();
  for (;;) {
    while (!wait->load(std::memory_order_acquire)) workers.run_one_for(kStandInPoll);
    std::unique_lock lock(p.mutex);
    ++p.parked;
    if (!p.assigned.wait_for(lock, kStandInParked, [&] { return !p.waiting.empty(); })) {
      --p.parked;
      return;
    }
    wait = std::move(p.waiting.back());
    p.waiting.pop_back();
  }
}

}  // namespace

BlockingScope::BlockingScope() {
  if (!t_is_worker) return;
  done_ = std::make_shared<std::atomic<bool>>(false);
  ParkedStandIns& p = parked_stand_ins();
  {
    std::lock_guard lock(p.mutex);
    if (p.parked > 0) {
      --p.parked;
      p.waiting.push_back(done_);
      p.assigned.notify_one();
      return;
    }
  }
  try {
    std::thread(run_stand_in, done_).detach();
  } catch (const std::system_error& e) {
    // Without a stand-in the wait still completes; the pool is one worker short meanwhile.
    MV_WARN("marvolt_lib::runtime", "could not start a stand-in worker", log::text("error", e.what()));
  }
}

BlockingScope::~BlockingScope() {
  if (done_) done_->store(true, std::memory_order_release);
}

void set_main_thread(MainThread* main) { g_main.store(main, std::memory_order_release); }

void post_to_main(Task task) {
  if (MainThread* m = g_main.load(std::memory_order_acquire)) m->post(std::move(task));
}

bool on_main_thread() { return t_is_main; }
void mark_main_thread(bool is_main) { t_is_main = is_main; }

}  // namespace marvolt::runtime
