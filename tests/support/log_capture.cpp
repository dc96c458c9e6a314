/*
 * Records log events and closed spans in one shared object that main() installs before the tests
 * run. Records pile up across tests until clear(), and readers get copies taken under the lock.
 */
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace marvolt::testing {

namespace {

log::json fields_json(const log::Fields& fields) {
  // A repeated field name keeps its last value.
  log::json out = log::json::object();
  for (const auto& f : fields) out[f.name] = f.value;
  return out;
}

}  // namespace

LogCapture& LogCapture::instance() {
  // The pointer is never deleted, so logging during program exit still finds the object.
  static auto* capture = new std::shared_ptr<LogCapture>(std::make_shared<LogCapture>());
  return **capture;
}

void LogCapture::on_event(const log::Event& e, const log::SpanStack& spans) {
  CapturedEvent c{e.level, std::string(e.target), std::string(e.message), fields_json(e.fields), {}};
  for (const auto* s : spans) c.spans.push_back(s->name);
  std::shared_ptr<log::Layer> tee;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(c));
    // Copied under the lock but called after it: the copy keeps the layer alive if tee() replaces
    // it, and a layer that logs again would otherwise lock mutex_ twice.
    tee = tee_;
  }
  if (tee) tee->on_event(e, spans);
}

void LogCapture::tee(std::shared_ptr<log::Layer> layer) {
  std::lock_guard lock(mutex_);
  tee_ = std::move(layer);
}

void LogCapture::on_close(const log::SpanData& span) {
  std::lock_guard lock(mutex_);
  // Spans are recorded on closing, so one still open is not in spans().
  spans_.push_back({span.target, span.name, fields_json(span.fields)});
}

std::vector<CapturedEvent> LogCapture::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<CapturedSpan> LogCapture::spans() const {
  std::lock_guard lock(mutex_);
  return spans_;
}

std::vector<CapturedEvent> LogCapture::find(const std::string& message) const {
  std::vector<CapturedEvent> out;
  for (auto& e : events())
    if (e.message == message) out.push_back(e);
  return out;
}

size_t LogCapture::count(log::Level level, std::string_view target) const {
  size_t n = 0;
  for (const auto& e : events())
    if (e.level == level && e.target == target) ++n;
  return n;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  spans_.clear();
}

}  // namespace marvolt::testing

// The test program's entry: the capture pipeline first, then the tests.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  marvolt::log::Pipeline pipeline;
  pipeline.filter = *marvolt::log::Filter::parse("trace");
  // The empty owner makes this pointer non-owning, so the pipeline never deletes the shared
  // object.
  pipeline.layers.push_back(std::shared_ptr<marvolt::log::Layer>(
      std::shared_ptr<marvolt::log::Layer>{}, &marvolt::testing::LogCapture::instance()));
  (void)marvolt::log::install(std::move(pipeline));
  return RUN_ALL_TESTS();
}
