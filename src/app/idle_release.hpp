// What a burst of commands left in memory goes back to the system once the program idles.
// While it works the process keeps the memory it frees (platform/process_memory.hpp) and the
// page cache keeps the pages the commands read (db/page_cache.hpp), so that the next command
// finds both warm. Once no command has done any real work for a few seconds, the page cache is
// cut back to what an idle program keeps and the freed memory is handed back: the next command
// pays a few page faults and reads its pages again from the file system's cache.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "shell/invocation.hpp"

namespace marvolt::app {

class IdleRelease {
 public:
  // A command that answers within this time neither makes the release due nor puts it off (the
  // player's state, read many times a second while a song plays, would keep the memory for
  // ever); it only holds the release back while it runs.
  static constexpr std::chrono::milliseconds kLight{50};

  // Runs a task once a delay has passed: a runtime worker's timer, or a test's hand.
  using Schedule = std::function<void(std::chrono::milliseconds delay, std::move_only_function<void()> task)>;

  // `release` runs once per stretch of work: `quiet` after the last command that did real work
  // ended (by the runtime's clock), or later, when a command is in flight then. By default the
  // look is a task of the runtime's workers after the delay.
  IdleRelease(std::chrono::milliseconds quiet, std::function<void()> release, Schedule schedule = {});

  // Counts the call as in flight until it is answered, or its answer given up.
  void track(shell::Invocation& inv);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The program's: two seconds, then the page cache down to `kIdlePageCache` and the freed memory
// handed back.
inline constexpr size_t kIdlePageCache = size_t{64} << 20;
IdleRelease& program_idle_release();

}  // namespace marvolt::app
