// Where services send the events the front end listens to: the event's name and its JSON
// payload. The application's handle is one; start-up publishes it for code that has no
// emitter of its own to hand, and until then such events go nowhere.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/set_once.hpp"

namespace marvolt {

using json = nlohmann::ordered_json;

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Sends a named event to the front end; callable from any thread.
  virtual void emit(std::string_view event, const json& payload) = 0;
};

// Filled by the set-up hook with the application's handle; the first value stays.
inline SetOnce<std::shared_ptr<EventEmitter>> EVENT_EMITTER;

// Emits through EVENT_EMITTER when it is set.
inline void emit_event(std::string_view event, const json& payload = nullptr) {
  if (const auto* e = EVENT_EMITTER.get()) (*e)->emit(event, payload);
}

}  // namespace marvolt
