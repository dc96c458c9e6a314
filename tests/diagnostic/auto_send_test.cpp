// The automatic sender on a clock under the test's hand: the first look 30 s after start, no
// send before sign-in, one send per 30 minutes, a failed send warned once and not repeated,
// and a front-end error counted like any ERROR event.
#include <gtest/gtest.h>

#include <map>

#include "build_config.hpp"
#include "commands/diagnostic.hpp"
#include "diagnostic/auto_send.hpp"
#include "diagnostic/diagnostic_peer.hpp"
#include "security/keychain.hpp"
#include "support/log_capture.hpp"

namespace marvolt::diagnostic {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::Reply;
using testing::TelemetryPeer;
using Clock = std::chrono::steady_clock;

// Timers fire when the test moves time past them, in order, on the test's thread.
class ManualClock : public AutoSendClock {
 public:
  Clock::time_point now() override { return now_; }
  // Only files the task under its time; nothing runs until the test calls run_until.
  void at(Clock::time_point when, runtime::Task task) override { due_.emplace(when, std::move(task)); }
  // Each timer leaves the map before its task runs, because the task may call at() and add to the
  // same map. The loop looks at the front again every time round, so a timer added by a task and
  // due by t fires in the same call: one run_to over ten minutes can play a whole chain of looks.
  void run_until(Clock::time_point t) {
    while (!due_.empty() && due_.begin()->first <= t) {
      auto node = due_.extract(due_.begin());
      // A task may have called pass() and moved the clock beyond the next timer's time; the
      // maximum keeps now() from going back, as a steady clock must not.
      now_ = std::max(now_, node.key());
      node.mapped()();
    }
    // With nothing left to fire the clock still ends at t, so the next run_to starts from there.
    now_ = std::max(now_, t);
  }
  // Time that passes while a task runs (a send's pause).
  void pass(Clock::duration d) { now_ += d; }
  // The timers that never fired; each holds the sender, which holds this clock.
  void drop_pending() { due_.clear(); }

 private:
  Clock::time_point now_{std::chrono::hours(1000)};
  // A multimap, so two timers set for the same instant are both kept and fire in the order they
  // were added.
  std::multimap<Clock::time_point, runtime::Task> due_;
};

class AutoSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("GET", "/health", {Reply::json(200, "{}")});
    testing::LogCapture::instance().clear();
  }
  // Runs before the fixture's members are destroyed. Without it the clock, its tasks and the
  // sender would keep one another alive through their shared pointers.
  void TearDown() override { clock->drop_pending(); }
  // Notes the clock before the loop sets its first timer, so run_to counts from the same instant
  // as the sender. The options callback captures copies of places and the clock, as it is called
  // later, when a send begins.
  void start() {
    start_at = clock->now();
    auto places = dirs.places();
    auto c = clock;
    auto_send_loop(state, db.shared_pool(), clock, [places, c]() -> Result<UploadOptions> {
      // The pause handed to the upload moves the manual clock instead of sleeping, so waiting
      // costs the test no real time.
      return UploadOptions{places, 120s, [c](std::chrono::seconds d) { c->pass(d); }, commands::renew_session_token};
    });
  }
  void run_to(Clock::duration since_start) { clock->run_until(start_at + since_start); }
  // The message field of each bundle the server received.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& zip : peer.archives())
      out.push_back(json::parse(zip.content("meta.json"))["last_error_message"].get<std::string>());
    return out;
  }
  // Counts the sends begun since SetUp cleared the capture, whether or not they succeeded.
  size_t tripped() { return testing::LogCapture::instance().find("auto-send threshold tripped — uploading bundle").size(); }

  testing::TestDb db;
  testing::SignedInUser me{db};
  FakeServer server;
  testing::ScopedClientHooks hooks{server};
  testing::BundleDirs dirs;
  TelemetryPeer peer{server};
  // The count the sender reads. Tests set it directly in place of logging errors; it stands before
  // state, whose initialiser takes the pointer.
  ErrorCounter errors = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<AutoSendState> state = std::make_shared<AutoSendState>(errors);
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Clock::time_point start_at;
};

TEST_F(AutoSendTest, TheFirstSendComesThirtySecondsAfterStartWithTheCount) {
  errors->store(1);
  start();
  run_to(29s);
  EXPECT_TRUE(peer.ids().empty());
  run_to(30s);
  ASSERT_EQ(peer.ids().size(), 1u);
  // The send took the count with it, so the next message starts again from zero.
  EXPECT_EQ(errors->load(), 0u);
  EXPECT_EQ(server.requests(TelemetryPeer::diagnostic_path).size(), 1u);

  const json meta = json::parse(peer.archives()[0].content("meta.json"));
  EXPECT_EQ(meta["os"], "linux");
  EXPECT_EQ(meta["os_version"], "background");
  EXPECT_EQ(meta["locale"], "background");
  EXPECT_TRUE(meta["email"].is_null());
  EXPECT_EQ(meta["triggered_automatically"], true);
  EXPECT_EQ(meta["last_error_message"], "1 ERROR events logged since the last bundle");
  EXPECT_EQ(meta["last_error_variant"], "auto_error_count_threshold");

  const auto& capture = testing::LogCapture::instance();
  const auto started = capture.find("auto-send threshold tripped — uploading bundle");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].target, "diagnostic::auto_send");
  EXPECT_EQ(started[0].fields["error_count"], 1);
  const auto uploaded = capture.find("auto-send bundle uploaded");
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_EQ(uploaded[0].fields["bundle_id"], peer.ids()[0]);
}

TEST_F(AutoSendTest, NobodySignedInMeansNoSendUntilSignIn) {
  // Taken before sign_out, so that putting it back later is enough to sign in again.
  const std::string token = *me.keychain().peek(build::APP_IDENTIFIER, security::SESSION_ACCESS);
  me.sign_out();
  errors->store(3);
  start();
  run_to(10min);
  EXPECT_TRUE(peer.ids().empty());
  EXPECT_EQ(tripped(), 0u);
  // Looks made with nobody signed in leave the count alone, so those errors are still reported
  // after sign-in.
  EXPECT_EQ(errors->load(), 3u);

  ASSERT_TRUE(me.keychain().set(build::APP_IDENTIFIER, security::SESSION_ACCESS, token));
  errors->fetch_add(1);
  // The looks fall at 30 s and every minute after, so the one at 10 min 30 s is the first to find
  // the token: 3 errors kept and 1 new make 4.
  run_to(11min);
  EXPECT_EQ(messages(), std::vector<std::string>{"4 ERROR events logged since the last bundle"});
}

TEST_F(AutoSendTest, ErrorsEveryMinuteGiveOneSendPerHalfHour) {
  start();
  // One error before each minute's look, for 65 looks.
  for (int m = 0; m < 65; ++m) {
    // Added before the clock moves, so the error of minute m is seen by look m. Look 0 sends 1,
    // look 30 sends those of minutes 1 to 30, look 60 those of 31 to 60, and minutes 61 to 64
    // leave 4 unsent.
    errors->fetch_add(1);
    run_to(30s + m * 1min);
  }
  EXPECT_EQ(messages(), (std::vector<std::string>{"1 ERROR events logged since the last bundle",
                                                  "30 ERROR events logged since the last bundle",
                                                  "30 ERROR events logged since the last bundle"}));
  EXPECT_EQ(errors->load(), 4u);
}

TEST_F(AutoSendTest, AFailedSendIsWarnedOnceAndNotRepeated) {
  FakeServer down;
  testing::ScopedClientHooks down_hooks{down};
  down.route("GET", "/health", {Reply::json(200, "{}")});
  down.route("POST", TelemetryPeer::diagnostic_path, {Reply::text(404, "gone")});
  errors->store(2);
  start();
  run_to(30s);
  // A 404 is final for this send: one request and no second try.
  EXPECT_EQ(down.count(TelemetryPeer::diagnostic_path), 1u);
  const auto warned = testing::LogCapture::instance().find("auto-send bundle failed; will retry after cooldown");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].fields["error"], "Validation error: diagnostic upload rejected with 404: gone");
  // A failed send uses up its errors too; the 2 are not added to the next message.
  EXPECT_EQ(errors->load(), 0u);

  // Without new errors nothing more is sent, even after the spacing.
  run_to(45min);
  EXPECT_EQ(down.count(TelemetryPeer::diagnostic_path), 1u);
  // New errors wait for the 30 minutes counted from the failed send's start.
  errors->fetch_add(1);
  // The spacing from the send at 30 s ended at 30 min 30 s, so the look at 45 min 30 s sends as
  // soon as it finds the new error.
  run_to(46min);
  EXPECT_EQ(down.count(TelemetryPeer::diagnostic_path), 2u);
  EXPECT_EQ(testing::LogCapture::instance().find("auto-send bundle failed; will retry after cooldown").size(), 2u);
}

TEST_F(AutoSendTest, AFrontEndErrorCountsTowardASend) {
  // Shares the counter with the sender's state, so what the layer counts is what the sender sees.
  ErrorCountLayer layer(errors);
  auto& capture = testing::LogCapture::instance();
  ASSERT_TRUE(commands::report_client_error("Network", "fetch failed"));
  const auto reported = capture.find("client-reported error");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].level, log::Level::Error);
  EXPECT_EQ(reported[0].target, "client");
  EXPECT_EQ(reported[0].fields["variant"], "Network");
  EXPECT_EQ(reported[0].fields["message"], "fetch failed");
  // The event as the pipeline hands it to the counting layer.
  const log::Fields fields{log::text("variant", "Network"), log::text("message", "fetch failed")};
  // The captured event is handed over by hand. The message expected below says 1, so the report
  // must not reach the counter by another way as well.
  layer.on_event(log::Event{reported[0].level, reported[0].target, reported[0].message, fields,
                            std::chrono::system_clock::now()},
                 {});
  start();
  run_to(30s);
  EXPECT_EQ(messages(), std::vector<std::string>{"1 ERROR events logged since the last bundle"});
}

}  // namespace
}  // namespace marvolt::diagnostic
