#include "support/log_capture.hpp"

#include <mutex>

#include "log/pipeline.hpp"

namespace marvolt::testing {

namespace {

std::mutex g_mutex;
std::vector<CapturedEvent> g_events;

class CaptureLayer : public log::Layer {
 public:
  void on_event(const log::Event& e, const log::SpanStack&) override {
    std::lock_guard lock(g_mutex);
    g_events.push_back({e.level, std::string(e.target), std::string(e.message)});
  }
};

}  // namespace

LogCapture::LogCapture() {
  static const bool installed = [] {
    log::Pipeline p{log::Filter::defaults(), std::make_shared<log::LogFileSlot>(), {std::make_shared<CaptureLayer>()}};
    return log::install(std::move(p)).has_value();
  }();
  (void)installed;
  std::lock_guard lock(g_mutex);
  g_events.clear();
}

std::vector<CapturedEvent> LogCapture::events() const {
  std::lock_guard lock(g_mutex);
  return g_events;
}

size_t LogCapture::count(log::Level level, std::string_view target) const {
  std::lock_guard lock(g_mutex);
  size_t n = 0;
  for (const auto& e : g_events)
    if (e.level == level && e.target == target) ++n;
  return n;
}

}  // namespace marvolt::testing
