// One piece of work per key at a time: a caller that finds the same key in flight waits for
// that work and shares its result instead of starting it again.
#pragma once

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace marvolt::community {

template <class R>
class SingleFlight {
 public:
  // `on_join` runs when the caller finds the key in flight, before it waits.
  template <class F, class J>
  R run(const std::string& key, F&& work, J&& on_join) {
    std::shared_future<R> shared;
    std::optional<std::promise<R>> mine;
    {
      std::lock_guard lock(mutex_);
      if (auto it = in_flight_.find(key); it != in_flight_.end()) {
        shared = it->second;
      } else {
        mine.emplace();
        shared = mine->get_future().share();
        in_flight_.emplace(key, shared);
      }
    }
    if (!mine) {
      std::forward<J>(on_join)();
      return shared.get();
    }
    R result = std::forward<F>(work)();
    {
      std::lock_guard lock(mutex_);
      in_flight_.erase(key);
    }
    mine->set_value(result);
    return result;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_future<R>> in_flight_;
};

}  // namespace marvolt::community
