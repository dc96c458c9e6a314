// Command timing: how long a call holds the main thread (report_main_thread_hold), and how long each
// command span lives (SlowCommandLayer, reported by the "perf-log" thread).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "log/pipeline.hpp"

namespace marvolt::diagnostic {

struct SlowCommandReport {
  std::string command;
  uint64_t ms;
};

// An unbounded many-to-one channel; receiving ends when every sender is gone.
class SlowReportChannel {
 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<SlowReportChannel> ch);
    Sender(const Sender& other);
    ~Sender();
    void send(SlowCommandReport r) const;

   private:
    std::shared_ptr<SlowReportChannel> ch_;
  };

  static std::pair<Sender, std::shared_ptr<SlowReportChannel>> create();
  // Blocks for the next report; nullopt once every sender has been dropped.
  std::optional<SlowCommandReport> receive();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<SlowCommandReport> queue_;
  size_t senders_ = 0;
};

// Whole milliseconds of a duration, saturating; negative durations count as zero.
uint64_t duration_ms(std::chrono::nanoseconds d);

inline constexpr std::string_view kCommandTargetPrefix = "marvolt_lib::commands";
inline constexpr std::chrono::nanoseconds kSlowThreshold = std::chrono::milliseconds(100);

class SlowCommandLayer : public log::Layer {
 public:
  using Clock = std::chrono::steady_clock::time_point (*)();

  SlowCommandLayer(SlowReportChannel::Sender sender, std::chrono::nanoseconds threshold,
                   Clock clock = &std::chrono::steady_clock::now)
      : sender_(std::move(sender)), threshold_(threshold), clock_(clock) {}
  void on_new_span(log::SpanData& span) override;
  void on_close(const log::SpanData& span) override;

 private:
  SlowReportChannel::Sender sender_;
  std::chrono::nanoseconds threshold_;
  Clock clock_;
};

using ErrorCounter = std::shared_ptr<std::atomic<uint64_t>>;

class ErrorCountLayer : public log::Layer {
 public:
  explicit ErrorCountLayer(ErrorCounter counter) : counter_(std::move(counter)) {}
  void on_event(const log::Event& e, const log::SpanStack&) override {
    if (e.level == log::Level::Error) counter_->fetch_add(1, std::memory_order_relaxed);
  }

 private:
  ErrorCounter counter_;
};

// The body of the thread "perf-log": logs each report as the warning "slow command".
void perf_log_loop(std::shared_ptr<SlowReportChannel> receiver);

// Logs "command held the main thread" when the call took 100 ms or more.
void report_main_thread_hold(const std::string& command, std::chrono::nanoseconds held);

}  // namespace marvolt::diagnostic
