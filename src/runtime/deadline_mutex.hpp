// A mutex whose wait can end at a deadline, for locks that a caller may give up on.
//
// It is a plain mutex and a condition variable over a flag, so that thread checkers see every
// lock and unlock: std::timed_mutex takes its timed lock through pthread_mutex_clocklock, which
// ThreadSanitizer of GCC 12 does not intercept, so each unlock after such a lock was reported as
// the unlock of a mutex nobody held. It meets the standard's Lockable and TimedLockable
// requirements, so std::unique_lock and std::lock_guard take it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace marvolt::runtime {

class DeadlineMutex {
 public:
  DeadlineMutex() = default;
  DeadlineMutex(const DeadlineMutex&) = delete;
  DeadlineMutex& operator=(const DeadlineMutex&) = delete;

  void lock() {
    std::unique_lock guard(mutex_);
    if (held_) {
      ++waiting_;
      freed_.wait(guard, [this] { return !held_; });
      --waiting_;
    }
    held_ = true;
  }

  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }

  // False when the deadline passes with the lock still held by another; a deadline already
  // passed only takes a free lock.
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock guard(mutex_);
    if (held_) {
      ++waiting_;
      const bool freed = freed_.wait_until(guard, deadline, [this] { return !held_; });
      --waiting_;
      if (!freed) return false;
    }
    held_ = true;
    return true;
  }

  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& limit) {
    return try_lock_until(std::chrono::steady_clock::now() + limit);
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    // A waiter woken as its deadline passes still finds the lock free and takes it, so one
    // wake-up is never lost.
    freed_.notify_one();
  }

  // How many threads wait for the lock right now (tests watch a wait begin with it).
  size_t waiting() const {
    std::lock_guard guard(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
  size_t waiting_ = 0;
};

}  // namespace marvolt::runtime
