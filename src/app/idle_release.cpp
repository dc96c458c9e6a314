#include "app/idle_release.hpp"

#include <mutex>
#include <utility>

#include "db/page_cache.hpp"
#include "platform/process_memory.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::app {

struct IdleRelease::State : std::enable_shared_from_this<State> {
  State(std::chrono::milliseconds quiet, std::function<void()> release, Schedule schedule)
      : quiet(quiet), release(std::move(release)), schedule(std::move(schedule)) {}

  const std::chrono::milliseconds quiet;
  const std::function<void()> release;
  const Schedule schedule;

  std::mutex mutex;
  size_t in_flight = 0;
  bool due = false;      // real work ended since the last release
  bool pending = false;  // a look is scheduled
  runtime::Clock::time_point last_work{};

  void started() {
    std::lock_guard lock(mutex);
    ++in_flight;
  }

  void ended(runtime::Clock::time_point began) {
    const auto now = runtime::current_clock()->now();
    std::lock_guard lock(mutex);
    --in_flight;
    if (now - began >= kLight) {
      due = true;
      last_work = now;
    }
    if (due && in_flight == 0 && !pending) look_after(quiet);
  }

  // Under the mutex; the schedule only keeps the task for later.
  void look_after(std::chrono::milliseconds delay) {
    pending = true;
    schedule(delay, [self = shared_from_this()] { self->look(); });
  }

  // A command in flight now looks again when it ends; work that ended since the look was
  // scheduled puts it off to `quiet` after that work.
  void look() {
    std::unique_lock lock(mutex);
    pending = false;
    if (!due || in_flight > 0) return;
    const auto since = runtime::current_clock()->now() - last_work;
    if (since < quiet) {
      look_after(std::chrono::ceil<std::chrono::milliseconds>(quiet - since));
      return;
    }
    due = false;
    lock.unlock();
    release();
  }
};

IdleRelease::IdleRelease(std::chrono::milliseconds quiet, std::function<void()> release, Schedule schedule) {
  if (!schedule)
    schedule = [](std::chrono::milliseconds delay, std::move_only_function<void()> task) {
      runtime::Runtime::global().spawn_after(delay, std::move(task));
    };
  state_ = std::make_shared<State>(quiet, std::move(release), std::move(schedule));
}

namespace {

// Held by the answer's two ways out; the call ends when both are gone.
struct InFlight {
  explicit InFlight(std::shared_ptr<IdleRelease::State> s)
      : state(std::move(s)), began(runtime::current_clock()->now()) {
    state->started();
  }
  ~InFlight() { state->ended(began); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  std::shared_ptr<IdleRelease::State> state;
  runtime::Clock::time_point began;
};

}  // namespace

void IdleRelease::track(shell::Invocation& inv) {
  auto call = std::make_shared<InFlight>(state_);
  auto answer = std::make_shared<shell::Responder>(std::move(inv.reply));
  shell::Responder::Sink sink = [answer, call](bool ok, json value) {
    if (ok) answer->resolve(std::move(value));
    else answer->reject(std::move(value));
  };
  if (!answer->takes_text()) {
    inv.reply = shell::Responder(std::move(sink));
    return;
  }
  inv.reply = shell::Responder(std::move(sink), [answer, call](const shell::Responder::TextBody& body) {
    answer->resolve_text(body);
  });
}

IdleRelease& program_idle_release() {
  static IdleRelease* idle = new IdleRelease(std::chrono::seconds(2), [] {
    db::shrink_page_cache(kIdlePageCache);
    platform::return_freed_memory();
  });
  return *idle;
}

}  // namespace marvolt::app
