// How the connections of one pool take turns at the write lock (implemented in connection.cpp,
// beside the engine hooks that use it).
//
// The engine's own busy wait sleeps in growing steps (up to 100 ms) and then looks again, so a
// connection that writes often (a push marking its rows, a pull committing its batches) takes
// the lock back before a sleeper looks, and the others lose the race until their time-out. Here
// a waiting connection is woken as soon as a connection of the pool ends a write, and a
// connection about to begin a write transaction first lets the ones already waiting go: it
// stands back until they have the lock, not merely until they are woken, since a writer that
// begins again at once would otherwise take the lock back before a woken waiter runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace marvolt::db {

class WriteTurns {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WriteTurns(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // A connection found the lock taken and waits for it, until its statement has the lock or
  // has given up (wait_ended).
  void wait_began();
  void wait_ended();
  // The busy wait of a connection that found the lock taken `since`: waits until a write ends
  // (or a short while, for a lock held elsewhere); false once the time-out has passed.
  bool wait_for_turn(Clock::time_point since);
  // A connection of the pool has ended a write: the lock is free.
  void write_ended();
  // Before a write transaction begins: while connections wait for the lock, waits until they
  // have it, for a moment at most.
  void let_waiting_writers_go_first();

  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  const std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t writes_ended_ = 0;
  int waiting_ = 0;
};

}  // namespace marvolt::db
