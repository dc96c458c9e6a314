// The workers: tasks queued behind waits on peers still run, a wait that no task needs costs no
// thread, and delayed tasks run on the workers in the order their delays end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/fake_server.hpp"

namespace marvolt::runtime {
namespace {

using testing::Gate;
using namespace std::chrono_literals;

size_t process_threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Runs `count` tasks at once, so that at least that many workers exist and are idle afterwards.
void run_at_once(Runtime& rt, size_t count) {
  Gate all_running;
  std::vector<std::future<void>> done;
  for (size_t i = 0; i < count; ++i) {
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    rt.spawn([&all_running, finished] {
      all_running.wait();
      finished->set_value();
    });
  }
  all_running.await_waiting(count);
  all_running.release();
  for (auto& d : done) d.get();
}

// Every worker busy with a task that then waits on a peer: the wait lets a task queued behind
// the busy ones run while all of them still wait.
TEST(RuntimeTest, AWaitBegunWhileTasksAreQueuedLetsThemRun) {
  Runtime& rt = Runtime::global();
  const size_t workers = rt.worker_count();
  Gate busy, peer;
  std::vector<std::future<void>> held;
  for (size_t i = 0; i < workers; ++i) {
    auto finished = std::make_shared<std::promise<void>>();
    held.push_back(finished->get_future());
    rt.spawn([&busy, &peer, finished] {
      busy.wait();
      {
        const BlockingScope waiting;
        peer.wait();
      }
      finished->set_value();
    });
  }
  busy.await_waiting(workers);

  std::promise<size_t> answered;
  auto answer = answered.get_future();
  rt.spawn([&] {
    peer.await_waiting(workers);
    answered.set_value(peer.waiting());
  });
  busy.release();
  const bool ran = answer.wait_for(30s) == std::future_status::ready;
  peer.release();
  for (auto& h : held) h.get();
  ASSERT_TRUE(ran);
  EXPECT_EQ(answer.get(), workers);
}

// A wait with idle workers beside it starts no thread, nor does a task that an idle worker takes.
TEST(RuntimeTest, AWaitStartsNoThreadWhileWorkersAreIdle) {
  Runtime& rt = Runtime::global();
  run_at_once(rt, rt.worker_count());
  const size_t before = process_threads();

  Gate peer;
  std::promise<void> finished;
  rt.spawn([&] {
    {
      const BlockingScope waiting;
      const BlockingScope nested;  // counts once
      peer.wait();
    }
    finished.set_value();
  });
  peer.await_waiting(1);
  std::promise<void> other;
  rt.spawn([&] { other.set_value(); });
  other.get_future().get();
  const size_t during = process_threads();
  peer.release();
  finished.get_future().get();
  // Threads of earlier tests may have ended meanwhile; none may have started.
  EXPECT_LE(during, before);
}

TEST(RuntimeTest, DelayedTasksRunAfterTheirDelayInTheirOrder) {
  Runtime& rt = Runtime::global();
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> both;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration first_after{};
  // The promise is kept only after the lock is let go: once it is kept the test returns, and
  // the mutex on its stack is gone.
  auto record = [&](int which) {
    bool last = false;
    {
      std::lock_guard lock(mutex);
      if (order.empty()) first_after = std::chrono::steady_clock::now() - start;
      order.push_back(which);
      last = order.size() == 2;
    }
    if (last) both.set_value();
  };
  rt.spawn_after(120ms, [&] { record(2); });
  rt.spawn_after(40ms, [&] { record(1); });
  ASSERT_EQ(both.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_GE(first_after, 40ms);
}

}  // namespace
}  // namespace marvolt::runtime
