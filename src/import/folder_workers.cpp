#include "import/folder_workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "log/log.hpp"

namespace marvolt::import {

namespace {

// One call of for_each_parallel: workers take indices until none is left.
struct Batch {
  size_t count = 0;
  const std::function<void(size_t)>* body = nullptr;
  std::atomic<size_t> next{0};
  size_t done = 0;  // under the pool's mutex
  std::condition_variable finished;
};

class Workers {
 public:
  explicit Workers(size_t n) : size_(n) {
    for (size_t i = 0; i < n; ++i) {
      std::thread([this] {
        name_this_thread("marvolt-fp-worker");
        run();
      }).detach();
    }
  }

  void run_batch(size_t count, const std::function<void(size_t)>& body) {
    if (count == 0) return;
    auto batch = std::make_shared<Batch>();
    batch->count = count;
    batch->body = &body;
    std::unique_lock lock(mutex_);
    // One queue entry per worker that can help; each drains indices until the batch is spent.
    const size_t helpers = std::min(count, size_);
    for (size_t i = 0; i < helpers; ++i) queue_.push_back(batch);
    wake_.notify_all();
    batch->finished.wait(lock, [&] { return batch->done == count; });
  }

  size_t size() const { return size_; }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      std::shared_ptr<Batch> batch = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      size_t handled = 0;
      for (size_t i; (i = batch->next.fetch_add(1)) < batch->count; ++handled) (*batch->body)(i);
      lock.lock();
      batch->done += handled;
      if (batch->done == batch->count) batch->finished.notify_all();
    }
  }

  const size_t size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> queue_;
};

Workers& workers() {
  // Never destroyed: its threads wait for work for the life of the process.
  static Workers* pool = new Workers(std::max<size_t>(1, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace

void for_each_parallel(size_t count, const std::function<void(size_t)>& body) { workers().run_batch(count, body); }

size_t folder_worker_count() { return workers().size(); }

void name_this_thread(const std::string& name) {
  log::set_thread_name(name);
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace marvolt::import
