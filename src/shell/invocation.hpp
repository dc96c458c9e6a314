// One command call from the front end: its name, its JSON arguments and the means to answer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app_handle.hpp"

namespace marvolt::shell {

// Answers a call exactly once, from any thread. A responder released without an answer
// rejects the call, so that no caller waits forever.
class Responder {
 public:
  using Sink = std::move_only_function<void(bool ok, json value)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) = default;
  Responder& operator=(Responder&& other) {
    if (this != &other) {
      abandon();
      sink_ = std::move(other.sink_);
    }
    return *this;
  }
  ~Responder() { abandon(); }

  void resolve(json value) { answer(true, std::move(value)); }
  void reject(json value) { answer(false, std::move(value)); }
  bool answered() const { return !sink_; }

 private:
  void answer(bool ok, json value) {
    if (!sink_) return;
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(ok, std::move(value));
  }
  void abandon() {
    if (sink_) answer(false, json("command ended without an answer"));
  }

  Sink sink_;
};

struct Invocation {
  std::string cmd;
  json args = json::object();
  Responder reply;
  std::shared_ptr<AppHandle> app;
};

}  // namespace marvolt::shell
