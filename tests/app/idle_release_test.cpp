// The memory a burst of commands left goes back once the program idles: once per stretch of
// real work, after a quiet, never while a command runs; the commands' answers pass unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/idle_release.hpp"
#include "core/json_codec.hpp"
#include "support/fake_external_services.hpp"

namespace marvolt::app {
namespace {

using namespace std::chrono_literals;

// The looks the release schedules, run by the test's hand rather than after their delay.
struct HandSchedule {
  std::vector<std::pair<std::chrono::milliseconds, std::move_only_function<void()>>> looks;
  IdleRelease::Schedule schedule() {
    return [this](std::chrono::milliseconds delay, std::move_only_function<void()> task) {
      looks.emplace_back(delay, std::move(task));
    };
  }
  void run_all() {
    auto due = std::move(looks);
    looks.clear();
    for (auto& [delay, task] : due) task();
  }
};

shell::Invocation call() {
  shell::Invocation inv;
  inv.cmd = "a_command";
  inv.reply = shell::Responder([](bool, json) {});
  return inv;
}

struct IdleReleaseTest : ::testing::Test {
  testing::ScopedVirtualClock clock;
  HandSchedule hand;
  int released = 0;
  IdleRelease idle{2s, [this] { ++released; }, hand.schedule()};

  // A command that takes `took` on the clock, tracked and answered.
  void run_command(std::chrono::milliseconds took) {
    shell::Invocation inv = call();
    idle.track(inv);
    clock->advance(took);
    inv.reply.resolve(nullptr);
  }
};

TEST_F(IdleReleaseTest, TheReleaseComesOnceAQuietFollowsRealWork) {
  run_command(300ms);
  ASSERT_EQ(hand.looks.size(), 1u);
  EXPECT_EQ(hand.looks[0].first, 2s);
  // Looked at too early (a look of an earlier stretch), it waits for the rest of the quiet.
  clock->advance(500ms);
  hand.run_all();
  EXPECT_EQ(released, 0);
  ASSERT_EQ(hand.looks.size(), 1u);
  EXPECT_EQ(hand.looks[0].first, 1500ms);
  clock->advance(1500ms);
  hand.run_all();
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(hand.looks.empty());
  // Once released, only new work makes it due again.
  run_command(1ms);
  EXPECT_TRUE(hand.looks.empty());
  run_command(60ms);
  clock->advance(2s);
  hand.run_all();
  EXPECT_EQ(released, 2);
}

TEST_F(IdleReleaseTest, ACommandInFlightHoldsTheReleaseBackUntilItEnds) {
  run_command(300ms);
  shell::Invocation playing = call();
  idle.track(playing);
  clock->advance(5s);
  hand.run_all();
  EXPECT_EQ(released, 0);
  EXPECT_TRUE(hand.looks.empty()) << "the command in flight looks again when it ends";
  // Five seconds of its own: the quiet counts from its end.
  playing.reply.resolve(nullptr);
  ASSERT_EQ(hand.looks.size(), 1u);
  hand.run_all();
  EXPECT_EQ(released, 0);
  clock->advance(2s);
  hand.run_all();
  EXPECT_EQ(released, 1);
}

TEST_F(IdleReleaseTest, CommandsThatAnswerAtOnceNeitherMakeItDueNorPutItOff) {
  for (int i = 0; i < 100; ++i) run_command(1ms);
  EXPECT_TRUE(hand.looks.empty());
  run_command(100ms);
  // Polls every half second after the work: the quiet still counts from the work.
  for (int i = 0; i < 4; ++i) {
    clock->advance(500ms);
    run_command(1ms);
  }
  hand.run_all();
  EXPECT_EQ(released, 1);
}

TEST_F(IdleReleaseTest, TheAnswersPassWholeAndOnce) {
  std::vector<std::string> heard;
  shell::Invocation inv;
  inv.reply = shell::Responder([&](bool ok, json value) { heard.push_back((ok ? "ok " : "error ") + value.dump()); },
                               [&](const shell::Responder::TextBody& body) {
                                 std::string text;
                                 codec::TextWriter writer(text);
                                 body(writer);
                                 heard.push_back("text " + text);
                               });
  idle.track(inv);
  ASSERT_TRUE(inv.reply.takes_text());
  inv.reply.resolve_text([](codec::TextWriter& w) { codec::write_text(w, std::string("hola")); });
  inv.reply.resolve(nullptr);

  shell::Invocation plain = call();
  plain.reply = shell::Responder([&](bool ok, json value) { heard.push_back((ok ? "ok " : "error ") + value.dump()); });
  idle.track(plain);
  EXPECT_FALSE(plain.reply.takes_text());
  plain.reply.reject(json("no"));

  {
    shell::Invocation dropped = call();
    dropped.reply = shell::Responder([&](bool ok, json value) { heard.push_back((ok ? "ok " : "error ") + value.dump()); });
    idle.track(dropped);
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"text \"hola\"", "error \"no\"", "error \"command ended without an answer\""}));
}

}  // namespace
}  // namespace marvolt::app
