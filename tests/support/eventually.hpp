// Waiting in a test for something another thread or process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace marvolt::testing {

// Polls the condition until it holds or the deadline passes; returns whether it held. A
// condition that starts processes is better polled less often.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(15),
                       std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(every);
  }
  return cond();
}

}  // namespace marvolt::testing
