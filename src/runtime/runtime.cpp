#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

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
thread_local int t_waits = 0;  // the BlockingScopes open on this thread

// Names the thread for the task about to run, unless it already bears the name (the usual case:
// a new string for every task was a cost on every command). A task that renamed its thread has
// the name put back before the next one.
void name_thread(const char* name) {
  if (log::thread_name() == name) return;
  log::set_thread_name(name);
}

constexpr const char* kWorkerName = "marvolt-worker";
constexpr const char* kBlockingName = "marvolt-blocking";

// How long a worker beyond the usual number stays idle before it leaves.
constexpr std::chrono::seconds kSpareIdle{10};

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

// Sleeps while the word holds `expected`, at most for `timeout`; false when the time ran out.
// A wake-up or a changed word gives true (as may a spurious wake-up: callers look again).
bool futex_wait(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::seconds timeout) {
  const timespec limit{static_cast<time_t>(timeout.count()), 0};
  const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &limit, nullptr, 0);
  return r == 0 || errno != ETIMEDOUT;
}

void futex_wake(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

// The workers take tasks from one queue. A task goes straight to an idle worker when there is
// one; otherwise a worker is started while fewer than `worker_count` run tasks outside a wait on
// a peer, plus one for each such wait (BlockingScope), so the requests a stalled server holds
// never keep other tasks from running. A wait with no task behind it costs nothing: no thread
// is woken or started for it. Workers beyond `worker_count` leave after kSpareIdle without work.
struct Runtime::Impl {
  // Where an idle worker waits for the task handed to it. The task is put in the slot under the
  // mutex and `state` set to kHanded; the worker takes it without the mutex. A worker that has
  // gone to sleep (kAsleep) is woken through the futex on `state`, one that has not yet is not:
  // a condition variable would make it take the mutex again on waking, and the hand-off pay a
  // wake-up of its own. Slots are never freed, only passed to the next worker when theirs
  // leaves, so a late wake-up on one is at worst a spurious one.
  struct Slot {
    static constexpr uint32_t kIdle = 0, kHanded = 1, kAsleep = 2;
    std::atomic<uint32_t> state{kIdle};
    Task task;
  };
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

  std::mutex mutex;
  std::deque<Task> queue;                   // tasks that found no idle worker
  std::atomic<size_t> queued{0};            // its length, read by waits without the mutex
  std::vector<Slot*> idle;                  // the latest idle last, and woken first
  std::vector<std::unique_ptr<Slot>> slots;  // every slot made
  std::vector<Slot*> free_slots;             // the slots of workers that left
  size_t threads = 0;                        // workers started and not left
  std::atomic<size_t> waiting{0};            // workers inside a BlockingScope
  const size_t worker_count;

  // Timers run on a thread of their own, which hands each due task to the workers; started by
  // the first timer.
  std::once_flag timers_started;
  std::unique_ptr<asio::io_context> timers;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> timers_running;

  // Started by the first blocking task: most runs never have one, and its sixteen threads would
  // otherwise be started with the workers, before the first reply.
  std::once_flag blocking_started;
  std::unique_ptr<asio::thread_pool> blocking_pool;

  Impl() : worker_count(std::max<unsigned>(4, std::thread::hardware_concurrency())) {}

  asio::thread_pool& blocking() {
    std::call_once(blocking_started, [this] { blocking_pool = std::make_unique<asio::thread_pool>(16); });
    return *blocking_pool;
  }

  asio::io_context& timer_context() {
    std::call_once(timers_started, [this] {
      timers = std::make_unique<asio::io_context>(1);
      timers_running = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
          asio::make_work_guard(*timers));
      std::thread([ctx = timers.get()] { ctx->run(); }).detach();
    });
    return *timers;
  }

  // Under the mutex: whether a task that found no idle worker gets a new one. Every waiting
  // worker is among those not idle, which only change under the mutex.
  bool room_for_another() const {
    const size_t waits = waiting.load();
    const size_t running = threads - idle.size() - waits;
    return running < worker_count + waits;
  }

  void enqueue(Task task) {
    queue.push_back(std::move(task));
    queued.store(queue.size());
  }

  Task dequeue() {
    Task task = std::move(queue.front());
    queue.pop_front();
    queued.store(queue.size());
    return task;
  }

  void submit(Task task) {
    std::unique_lock lock(mutex);
    if (!idle.empty()) {
      Slot* slot = idle.back();
      idle.pop_back();
      slot->task = std::move(task);
      const uint32_t was = slot->state.exchange(Slot::kHanded, std::memory_order_acq_rel);
      lock.unlock();
      if (was == Slot::kAsleep) futex_wake(slot->state);
      return;
    }
    // Queued first, then the room looked at: a wait begun meanwhile either sees the task
    // queued or is seen here (both sides use sequentially consistent order).
    enqueue(std::move(task));
    if (room_for_another()) start(lock, dequeue());
  }

  // Under the mutex, which it releases: a new worker whose first task is `task`. The task waits
  // in the worker's slot until the thread runs, so that when no thread can be started it is
  // queued instead, to run once a worker is free.
  void start(std::unique_lock<std::mutex>& lock, Task task) {
    Slot* slot = nullptr;
    if (!free_slots.empty()) {
      slot = free_slots.back();
      free_slots.pop_back();
    } else {
      slot = slots.emplace_back(std::make_unique<Slot>()).get();
    }
    slot->task = std::move(task);
    ++threads;
    lock.unlock();
    try {
      std::thread([this, slot] { work(slot); }).detach();
    } catch (const std::system_error& e) {
      MV_WARN("marvolt_lib::runtime", "could not start a worker", log::text("error", e.what()));
      lock.lock();
      --threads;
      enqueue(std::move(slot->task));
      slot->task = nullptr;
      free_slots.push_back(slot);
    }
  }

  void work(Slot* slot) {
    t_is_worker = true;
    std::unique_lock lock(mutex);
    Task task = std::move(slot->task);
    slot->task = nullptr;
    for (;;) {
      if (task) {
        lock.unlock();
        name_thread(kWorkerName);
        run_guarded(task);
        task = nullptr;  // its captures are released outside the mutex
        lock.lock();
      }
      if (!queue.empty()) {
        task = dequeue();
        continue;
      }
      slot->state.store(Slot::kIdle, std::memory_order_relaxed);
      idle.push_back(slot);
      lock.unlock();
      if (!await_task(slot)) return;
      task = std::move(slot->task);
      slot->task = nullptr;
      lock.lock();
    }
  }

  // Sleeps until a task is handed to the idle worker of the slot (true), or, when it is one
  // beyond `worker_count` and has had none for kSpareIdle, takes it off the idle list (false).
  bool await_task(Slot* slot) {
    for (;;) {
      uint32_t seen = slot->state.load(std::memory_order_acquire);
      if (seen == Slot::kHanded) return true;
      if (seen == Slot::kIdle &&
          !slot->state.compare_exchange_strong(seen, Slot::kAsleep, std::memory_order_acquire))
        continue;  // handed meanwhile
      if (futex_wait(slot->state, Slot::kAsleep, kSpareIdle)) continue;
      std::lock_guard lock(mutex);
      if (slot->state.load(std::memory_order_acquire) == Slot::kHanded) return true;
      if (threads <= worker_count) continue;
      std::erase(idle, slot);
      --threads;
      free_slots.push_back(slot);
      return false;
    }
  }

  // A worker begins or ends a wait on a peer; neither takes the mutex unless tasks are queued.
  // A wait that begins while they are makes room for one more worker, which takes the first.
  void begin_wait() {
    waiting.fetch_add(1);
    if (queued.load() == 0) return;
    std::unique_lock lock(mutex);
    if (!queue.empty() && room_for_another()) start(lock, dequeue());
  }

  void end_wait() { waiting.fetch_sub(1); }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}
Runtime::~Runtime() = default;

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

void Runtime::spawn(Task task) { impl_->submit(std::move(task)); }

void Runtime::spawn_blocking(Task task) {
  asio::post(impl_->blocking(), [t = std::move(task)]() mutable {
    name_thread(kBlockingName);
    run_guarded(t);
  });
}

void Runtime::spawn_after(std::chrono::milliseconds delay, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->timer_context(), delay);
  timer->async_wait([this, timer, t = std::move(task)](const std::error_code& ec) mutable {
    if (!ec) spawn(std::move(t));
  });
}

size_t Runtime::worker_count() const { return impl_->worker_count; }

size_t Runtime::tasks_at_work() const {
  std::lock_guard lock(impl_->mutex);
  const size_t busy = impl_->threads - impl_->idle.size();
  const size_t waits = std::min(impl_->waiting.load(), busy);
  return busy - waits + impl_->queue.size();
}

BlockingScope::BlockingScope() {
  if (!t_is_worker || t_waits++ > 0) return;
  Runtime::global().impl().begin_wait();
}

BlockingScope::~BlockingScope() {
  if (!t_is_worker || --t_waits > 0) return;
  Runtime::global().impl().end_wait();
}

void set_main_thread(MainThread* main) { g_main.store(main, std::memory_order_release); }

void post_to_main(Task task) {
  if (MainThread* m = g_main.load(std::memory_order_acquire)) m->post(std::move(task));
}

bool on_main_thread() { return t_is_main; }
void mark_main_thread(bool is_main) { t_is_main = is_main; }

}  // namespace marvolt::runtime
