// The process-wide data-parallel pool on which the folder import fingerprints files: one
// worker per logical processor, shared by every run, so that two runs at once split the
// processors between them instead of each taking all of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace marvolt::import {

// Runs body(i) for every i below count on the pool's workers, in no fixed order, and returns
// once every call has returned. Calls must not throw.
void for_each_parallel(size_t count, const std::function<void(size_t)>& body);

// The number of workers.
size_t folder_worker_count();

// The claim of a run that the process allows once at a time, over that run's flag. The claim
// is released when it goes, unless it was handed over to the run's own thread, which then
// clears the flag itself.
class RunClaim {
 public:
  explicit RunClaim(std::atomic<bool>& running) : running_(running), held_(!running.exchange(true)) {}
  ~RunClaim() {
    if (held_) running_ = false;
  }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  bool held() const { return held_; }
  void hand_over() { held_ = false; }

 private:
  std::atomic<bool>& running_;
  bool held_;
};

// Names the calling thread in the log and, cut to the system's 15 bytes, for the debugger.
void name_this_thread(const std::string& name);

}  // namespace marvolt::import
