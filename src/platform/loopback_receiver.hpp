// The receiver of an OAuth loopback redirect: a listener on 127.0.0.1 and a port the system
// picks, served by a thread of its own until a request carries the flow's state. Connections
// are read side by side, each with one limit for its whole request head, so a silent or
// trickling one holds up no other. Requests without the state (stray, empty or idle
// connections, a page that guessed the port) are closed and change nothing; the first one with
// it hands over its code or its refusal, gets the confirmation page when it had a code, and
// ends the listener.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marvolt::platform {

// A connection's time for its request head, counted from its accept.
inline constexpr std::chrono::seconds REDIRECT_READ_LIMIT{5};

// The query value of `key` in a request target, decoded; none when absent.
std::optional<std::string> query_param_value(std::string_view target, std::string_view key);
// "+" as a space, "%XX" as the character of that code point, the rest unchanged.
std::string decode_query_value(std::string_view text);
// The page the browser is shown once the code is in.
const std::string& redirect_success_page();

class LoopbackReceiver {
 public:
  struct Shared;
  // Binds the listener and starts its thread; Network "Failed to bind local server: {}" or
  // "Failed to get local port: {}".
  static Result<std::unique_ptr<LoopbackReceiver>> start(std::string expected_state);
  ~LoopbackReceiver();  // stops waiting: the thread closes the listener and ends
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  uint16_t port() const { return port_; }
  // The code, or the refusal as an AppError; none when nothing came within `limit`.
  std::optional<Result<std::string>> wait(std::chrono::milliseconds limit);

 private:
  LoopbackReceiver(std::shared_ptr<Shared> shared, uint16_t port) : shared_(std::move(shared)), port_(port) {}
  std::shared_ptr<Shared> shared_;
  uint16_t port_;
};

}  // namespace marvolt::platform
