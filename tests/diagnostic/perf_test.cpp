#include <gtest/gtest.h>

#include "diagnostic/perf.hpp"

namespace marvolt::diagnostic {
namespace {

using namespace std::chrono;

steady_clock::time_point g_now;
steady_clock::time_point fake_now() { return g_now; }

struct Reports {
  std::shared_ptr<SlowReportChannel> rx;
  SlowCommandLayer layer;
  explicit Reports(std::pair<SlowReportChannel::Sender, std::shared_ptr<SlowReportChannel>> ch)
      : rx(ch.second), layer(ch.first, kSlowThreshold, &fake_now) {}
};

// Opens and closes a span whose life the fake clock fixes; returns the report, if any.
std::optional<SlowCommandReport> span_lasting(nanoseconds life, const std::string& target) {
  Reports r(SlowReportChannel::create());
  log::SpanData span;
  span.name = "list_sesiones";
  span.target = target;
  g_now = steady_clock::time_point(seconds(1000));
  r.layer.on_new_span(span);
  g_now += life;
  r.layer.on_close(span);
  // A sentinel sent afterwards tells "no report" apart from "nothing yet".
  SlowReportChannel::Sender(r.rx).send({"sentinel", 0});
  auto first = r.rx->receive();
  if (first && first->command == "sentinel") return std::nullopt;
  return first;
}

TEST(SlowCommandLayerTest, ReportsCommandSpansAtTheThreshold) {
  const std::string cmd = "marvolt_lib::commands::sesiones";
  auto at = span_lasting(milliseconds(100), cmd);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->command, "list_sesiones");
  EXPECT_EQ(at->ms, 100u);
  EXPECT_FALSE(span_lasting(nanoseconds(99999999), cmd));
  EXPECT_EQ(span_lasting(milliseconds(5000) + microseconds(999), cmd)->ms, 5000u);
  EXPECT_FALSE(span_lasting(seconds(10), "marvolt_lib::sync::engine"));
  EXPECT_FALSE(span_lasting(seconds(10), "marvolt_lib::command"));
  EXPECT_TRUE(span_lasting(seconds(1), "marvolt_lib::commands"));
  EXPECT_FALSE(span_lasting(-seconds(1), cmd));  // a clock that runs backwards counts as zero
}

TEST(SlowCommandLayerTest, MillisecondsTruncateAndNeverGoNegative) {
  EXPECT_EQ(duration_ms(nanoseconds(99999999)), 99u);
  EXPECT_EQ(duration_ms(milliseconds(100)), 100u);
  EXPECT_EQ(duration_ms(-milliseconds(5)), 0u);
}

TEST(SlowReportChannelTest, ReceivingEndsWhenEverySenderIsGone) {
  std::shared_ptr<SlowReportChannel> rx;
  {
    auto [tx, receiver] = SlowReportChannel::create();
    rx = receiver;
    tx.send({"a", 1});
  }
  EXPECT_EQ(rx->receive()->command, "a");
  EXPECT_FALSE(rx->receive());
}

TEST(ErrorCountLayerTest, CountsOnlyErrors) {
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  ErrorCountLayer layer(counter);
  const log::Fields none;
  for (auto level : {log::Level::Warn, log::Level::Error, log::Level::Info, log::Level::Error}) {
    layer.on_event(log::Event{level, "t", "m", none, std::chrono::system_clock::now()}, {});
  }
  EXPECT_EQ(counter->load(), 2u);
}

}  // namespace
}  // namespace marvolt::diagnostic
