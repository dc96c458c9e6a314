// An application handle that records the events the back end emits.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app_handle.hpp"
#include "support/eventually.hpp"

namespace marvolt::testing {

// Keeps each emitted event, name and payload, in order of arrival behind one mutex, and hands
// readers copies, so that a test thread can look while others emit and a later emit or clear()
// leaves what it holds unchanged.
class RecordingApp : public shell::AppHandle {
 public:
  void emit(std::string_view event, const shell::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, shell::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<shell::json> payloads(const std::string& name) const {
    std::vector<shell::json> out;
    // events() has let go of the mutex by now, so the loop runs over a snapshot.
    for (auto& [n, p] : events())
      if (n == name) out.push_back(p);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, shell::json>> events_;
};

}  // namespace marvolt::testing
