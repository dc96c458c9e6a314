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
  // Takes a successful answer as its JSON text, written with invalid UTF-8 replaced, as a host
  // writes its lines; a host that writes text gives one, so that a large answer is never a tree.
  using TextSink = std::move_only_function<void(std::string text)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Sink sink, TextSink text_sink) : sink_(std::move(sink)), text_sink_(std::move(text_sink)) {}
  Responder(Responder&&) = default;
  Responder& operator=(Responder&& other) {
    if (this != &other) {
      abandon();
      sink_ = std::move(other.sink_);
      text_sink_ = std::move(other.text_sink_);
    }
    return *this;
  }
  ~Responder() { abandon(); }

  void resolve(json value) { answer(true, std::move(value)); }
  void reject(json value) { answer(false, std::move(value)); }
  bool answered() const { return !sink_; }
  bool takes_text() const { return sink_ && text_sink_; }
  // Only when takes_text(): answers with the JSON text of the value.
  void resolve_text(std::string text) {
    if (!takes_text()) return;
    TextSink text_sink = std::move(text_sink_);
    sink_ = nullptr;
    text_sink_ = nullptr;
    text_sink(std::move(text));
  }

 private:
  void answer(bool ok, json value) {
    if (!sink_) return;
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    text_sink_ = nullptr;
    sink(ok, std::move(value));
  }
  void abandon() {
    if (sink_) answer(false, json("command ended without an answer"));
  }

  Sink sink_;
  TextSink text_sink_;
};

struct Invocation {
  std::string cmd;
  json args = json::object();
  Responder reply;
  std::shared_ptr<AppHandle> app;
};

}  // namespace marvolt::shell
