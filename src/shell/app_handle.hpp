// The running application as the back end sees it: events to the front end and the managed
// state that commands take by type.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_emitter.hpp"
#include "core/set_once.hpp"

namespace marvolt::shell {

using json = nlohmann::ordered_json;

// Shared objects registered at set-up and looked up by type. The first registration of a
// type wins.
class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = by_type_.try_emplace(std::type_index(typeid(T)), value);
    if (inserted) order_.push_back(std::move(value));
    return inserted;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = by_type_.find(std::type_index(typeid(T)));
    if (it == by_type_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> by_type_;
  std::vector<std::shared_ptr<void>> order_;
};

// The events it sends are those of EventEmitter::emit.
class AppHandle : public EventEmitter {
 public:
  // Whether a window of this label exists; a host without windows has none.
  virtual bool has_window(std::string_view /*label*/) const { return false; }
  // Brings the window of this label to the front and gives it the focus, once the host's loop
  // gets to it; nothing while it is minimized or hidden, and nothing in a host without windows.
  // Callable from any thread.
  virtual void present_window(std::string_view /*label*/) {}
  StateRegistry& state() { return state_; }

 private:
  StateRegistry state_;
};

// Filled by the set-up hook, together with EVENT_EMITTER, for commands whose background work
// needs the shared handle.
inline SetOnce<std::shared_ptr<AppHandle>> APP_HANDLE;

}  // namespace marvolt::shell
