// The import job's time source: a monotonic clock and a sleep, injectable so that tests of the
// pacing and the progress throttle never wait.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace marvolt::music_library {

struct JobClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::steady_clock::duration)> sleep = [](std::chrono::steady_clock::duration d) {
    std::this_thread::sleep_for(d);
  };
};

}  // namespace marvolt::music_library
