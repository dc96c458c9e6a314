// One request to the "marvolt-media" scheme and the means to answer it, free of the webview
// toolkit so that the handler is ordinary back-end code.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace marvolt::media_protocol {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct MediaRequest {
  std::string uri;     // "marvolt-media://localhost/cover/abc"
  std::string method;  // "GET"
  std::string path;    // "/cover/abc"
  Headers headers;
};

struct MediaResponse {
  int status = 200;
  std::string mime = "application/octet-stream";
  Headers headers;
  std::string body;
};

// Answers a request exactly once, from any thread. Released without an answer, it answers
// 500 so that the page never waits forever.
class MediaResponder {
 public:
  using Sink = std::move_only_function<void(MediaResponse)>;

  MediaResponder() = default;
  explicit MediaResponder(Sink sink) : sink_(std::move(sink)) {}
  MediaResponder(MediaResponder&&) = default;
  MediaResponder& operator=(MediaResponder&& other) {
    if (this != &other) {
      abandon();
      sink_ = std::move(other.sink_);
    }
    return *this;
  }
  ~MediaResponder() { abandon(); }

  void respond(MediaResponse response) {
    if (!sink_) return;
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(response));
  }
  bool answered() const { return !sink_; }

 private:
  void abandon() {
    if (sink_) respond(MediaResponse{500, "text/plain", {}, "media request ended without an answer"});
  }

  Sink sink_;
};

}  // namespace marvolt::media_protocol
