#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "log/log.hpp"

namespace marvolt::runtime {

namespace {

std::atomic<MainThread*> g_main{nullptr};
thread_local bool t_is_main = false;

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

struct Runtime::Impl {
  asio::thread_pool workers;
  asio::thread_pool blocking;

  Impl()
      : workers(std::max<unsigned>(4, std::thread::hardware_concurrency())),
        blocking(16) {
    // Name the threads for the console log: one naming task per thread would race, so each
    // task names its own thread on first use instead.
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
  asio::post(impl_->blocking, [t = std::move(task)]() mutable {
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

void set_main_thread(MainThread* main) { g_main.store(main, std::memory_order_release); }

void post_to_main(Task task) {
  if (MainThread* m = g_main.load(std::memory_order_acquire)) m->post(std::move(task));
}

bool on_main_thread() { return t_is_main; }
void mark_main_thread() { t_is_main = true; }

}  // namespace marvolt::runtime
