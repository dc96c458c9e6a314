// The lock with a deadline: taken when free, waited for while held, given up on at a deadline,
// and exclusive under contention from every way of taking it (which the thread checker must see:
// the sync flush's run lock is one).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/deadline_mutex.hpp"
#include "support/eventually.hpp"

namespace marvolt::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(DeadlineMutexTest, AFreeLockIsTakenAtOnceAndAHeldOneIsRefusedAtAPassedDeadline) {
  DeadlineMutex m;
  const auto passed = std::chrono::steady_clock::now() - 1h;
  ASSERT_TRUE(m.try_lock_until(passed)) << "a free lock is taken whatever the deadline";
  EXPECT_FALSE(m.try_lock());
  EXPECT_FALSE(m.try_lock_until(passed));
  EXPECT_FALSE(m.try_lock_until(std::chrono::system_clock::now() - 1h));
  EXPECT_FALSE(m.try_lock_for(-1s));
  EXPECT_EQ(m.waiting(), 0u) << "a refused try leaves no waiter behind";
  m.unlock();
  ASSERT_TRUE(m.try_lock());
  m.unlock();
  ASSERT_TRUE(m.try_lock_for(0s));
  m.unlock();
}

// Held throughout, so the wait can only end at its deadline, never before.
TEST(DeadlineMutexTest, AWaitEndsAtItsDeadlineWhileTheLockStaysHeld) {
  DeadlineMutex m;
  std::lock_guard held(m);
  std::atomic<bool> refused{false};
  std::chrono::steady_clock::time_point deadline, ended;
  std::thread waiter([&] {
    deadline = std::chrono::steady_clock::now() + 30ms;
    refused = !m.try_lock_until(deadline);
    ended = std::chrono::steady_clock::now();
  });
  waiter.join();
  EXPECT_TRUE(refused);
  EXPECT_GE(ended, deadline);
  EXPECT_EQ(m.waiting(), 0u);
}

TEST(DeadlineMutexTest, WaitersTakeTheLockInTurnOnceItIsFreed) {
  DeadlineMutex m;
  m.lock();
  std::atomic<int> inside{0};
  std::atomic<int> entered{0};
  std::vector<std::thread> waiters;
  waiters.emplace_back([&] {
    m.lock();
    ++inside;
    ++entered;
    --inside;
    m.unlock();
  });
  waiters.emplace_back([&] {
    if (!m.try_lock_until(std::chrono::steady_clock::now() + 1h)) return;
    ++inside;
    ++entered;
    --inside;
    m.unlock();
  });
  ASSERT_TRUE(eventually([&] { return m.waiting() == 2; }));
  EXPECT_EQ(entered, 0) << "nobody passes a held lock";
  m.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(m.waiting(), 0u);
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

// Taken by every route at once around a plain counter: only one holder at a time, and every
// hand-over orders the counter's writes (a thread checker that missed a lock would report them).
template <class Lock>
int count_under_contention(Lock& m) {
  constexpr int kRounds = 2000;
  int counter = 0;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::lock_guard g(m);
      ++counter;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds;) {
      std::unique_lock g(m, std::defer_lock);
      if (!g.try_lock_until(std::chrono::steady_clock::now() + 1h)) continue;
      ++counter;
      ++i;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds;) {
      std::unique_lock g(m, std::try_to_lock);
      if (!g.owns_lock()) continue;
      ++counter;
      ++i;
    }
  });
  for (auto& t : threads) t.join();
  return counter;
}

TEST(DeadlineMutexTest, EveryWayOfTakingItExcludesTheOthers) {
  DeadlineMutex m;
  EXPECT_EQ(count_under_contention(m), 3 * 2000);
}

}  // namespace
}  // namespace marvolt::runtime
