// One command call from the front end: its name, its JSON arguments and the means to answer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app_handle.hpp"

namespace marvolt::codec {
class TextWriter;
}  // namespace marvolt::codec

namespace marvolt::shell {

// Answers a call exactly once, from any thread. A responder released without an answer
// rejects the call, so that no caller waits forever.
class Responder {
 public:
  using Sink = std::move_only_function<void(bool ok, json value)>;
  // Writes a successful answer's JSON text into the writer it is given.
  using TextBody = std::function<void(codec::TextWriter& writer)>;
  // Takes a successful answer as its JSON text: the sink runs the body with a writer of its own
  // (invalid UTF-8 replaced, as a host writes its lines), which may pass the text on in pieces
  // as it grows. A host that writes text gives one, so that a large answer is never a tree,
  // nor, when the host writes it out as it is made, held whole.
  using TextSink = std::move_only_function<void(const TextBody& body)>;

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
  // Only when takes_text(): answers with the JSON text the body writes, during this call.
  void resolve_text(const TextBody& body) {
    if (!takes_text()) return;
    TextSink text_sink = std::move(text_sink_);
    sink_ = nullptr;
    text_sink_ = nullptr;
    text_sink(body);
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
