/*
 * Times command spans and passes the slow ones over a channel to a logging loop. SlowCommandLayer
 * stamps a matching span when it opens, measures it when it closes and sends a report, which
 * perf_log_loop receives and logs. The loop ends only when the sender count, kept under the same
 * mutex as the queue, is zero and the queue is empty.
 */
#include "diagnostic/perf.hpp"

#include <limits>


namespace marvolt::diagnostic {

SlowReportChannel::Sender::Sender(std::shared_ptr<SlowReportChannel> ch) : ch_(std::move(ch)) {
  std::lock_guard lock(ch_->mutex_);
  ++ch_->senders_;
}

// Delegates so that the copy is counted too. Declaring this constructor leaves no implicit move,
// so std::move on a Sender also copies and counts.
SlowReportChannel::Sender::Sender(const Sender& other) : Sender(other.ch_) {}

SlowReportChannel::Sender::~Sender() {
  {
    std::lock_guard lock(ch_->mutex_);
    --ch_->senders_;
  }
  ch_->ready_.notify_all();
}

void SlowReportChannel::Sender::send(SlowCommandReport r) const {
  {
    std::lock_guard lock(ch_->mutex_);
    ch_->queue_.push_back(std::move(r));
  }
  ch_->ready_.notify_one();
}

std::pair<SlowReportChannel::Sender, std::shared_ptr<SlowReportChannel>> SlowReportChannel::create() {
  auto ch = std::make_shared<SlowReportChannel>();
  return {Sender(ch), ch};
}

std::optional<SlowCommandReport> SlowReportChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
  // The queue is looked at before the end is reported, so reports sent before the last sender went
  // are still delivered.
  if (queue_.empty()) return std::nullopt;
  SlowCommandReport r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

uint64_t duration_ms(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<uint64_t>(d.count()) / 1000000u;  // int64 nanoseconds never overflow u64 ms
}

void SlowCommandLayer::on_new_span(log::SpanData& span) {
  if (span.target.compare(0, kCommandTargetPrefix.size(), kCommandTargetPrefix) == 0 &&
      span.target.size() >= kCommandTargetPrefix.size())
    span.timed_since = clock_();
}

void SlowCommandLayer::on_close(const log::SpanData& span) {
  if (!span.timed_since) return;
  auto elapsed = clock_() - *span.timed_since;
  if (elapsed.count() < 0) elapsed = {};
  // A span that lasts exactly the threshold is reported.
  if (elapsed < threshold_) return;
  sender_.send({span.name, duration_ms(elapsed)});
}

void perf_log_loop(std::shared_ptr<SlowReportChannel> receiver) {
  while (auto r = receiver->receive()) {
    MV_WARN("perf::command", "slow command", log::kv("command", r->command), log::kv("ms", r->ms));
  }
}

void report_main_thread_hold(const std::string& command, std::chrono::nanoseconds held) {
  const uint64_t ms = duration_ms(held);
  // Compares whole milliseconds, so 99.9 ms counts as 99 and is not logged.
  if (ms >= 100) {
    MV_WARN("perf::main_thread", "command held the main thread", log::kv("command", command), log::kv("ms", ms));
  }
}

}  // namespace marvolt::diagnostic
