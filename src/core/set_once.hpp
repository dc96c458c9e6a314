// A process-wide cell that is set once; reading never blocks and a later value is discarded.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace marvolt {

template <class T>
class SetOnce {
 public:
  // False when the cell already held a value (the new one is discarded).
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (ptr_.load(std::memory_order_acquire) != nullptr) return false;
    ptr_.store(new T(std::move(value)), std::memory_order_release);
    return true;
  }
  // Null while unset. The value lives for the rest of the process.
  const T* get() const { return ptr_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<T*> ptr_{nullptr};
};

}  // namespace marvolt
