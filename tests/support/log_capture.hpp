// The test program installs the logging pipeline once, with every level enabled and a layer
// that records what passes, so tests can look at events and spans.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/pipeline.hpp"

namespace marvolt::testing {

struct CapturedEvent {
  log::Level level;
  std::string target;
  std::string message;
  log::json fields;  // {"name": value, ...}
  std::vector<std::string> spans;
};

struct CapturedSpan {
  std::string target;
  std::string name;
  log::json fields;
};

class LogCapture : public log::Layer {
 public:
  static LogCapture& instance();

  void on_event(const log::Event& e, const log::SpanStack& spans) override;
  void on_close(const log::SpanData& span) override;

  std::vector<CapturedEvent> events() const;
  std::vector<CapturedSpan> spans() const;
  // Events whose message equals the text.
  std::vector<CapturedEvent> find(const std::string& message) const;
  // How many captured events have this level and target.
  size_t count(log::Level level, std::string_view target) const;
  void clear();
  // Passes every later event on to `layer` too (a file layer, to measure what a real file
  // gets); null stops it.
  void tee(std::shared_ptr<log::Layer> layer);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<log::Layer> tee_;
  std::vector<CapturedEvent> events_;
  std::vector<CapturedSpan> spans_;
};

}  // namespace marvolt::testing
