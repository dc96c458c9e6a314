// Who writes a pool's write-ahead log back into the database file (implemented in
// connection.cpp, beside the engine hook that asks for it).
//
// The engine checkpoints on the connection that commits, once the log holds 1000 frames: the
// commit of whichever command took the log over that mark then copies the log's pages into the
// file and flushes both before its command can answer, a user's edit as well as a sync's batch.
// A pool's connections instead wake the pool's checkpointer (db/pool.cpp), a thread of its own
// that checkpoints on a spare connection. The committing connection still checkpoints by itself
// while no checkpointer runs (before it starts, once it has stopped), and once the log has grown
// far past the mark, which it does only when the checkpointer cannot keep up or finds no spare
// connection: the log stays bounded whatever happens in the background. A connection outside a
// pool keeps the engine's own checkpoints.
#pragma once

#include <condition_variable>
#include <mutex>

namespace marvolt::db {

class WalCheckpoints {
 public:
  // A checkpoint is due once the log holds this many frames (the engine's own mark).
  static constexpr int kDueFrames = 1000;
  // And overdue at this many: the committing connection then checkpoints by itself.
  static constexpr int kOverdueFrames = 4 * kDueFrames;

  // After a commit that left `frames` in the log: wakes the checkpointer when a checkpoint is
  // due; true when the committing connection is to checkpoint by itself.
  bool after_commit(int frames);

  // The checkpointer's side. start() makes the commits wake it instead of checkpointing;
  // wait_until_due() waits until a checkpoint is due (true) or stop() was called (false);
  // after stop() the committing connections checkpoint by themselves again.
  void start();
  bool wait_until_due();
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable due_changed_;
  bool running_ = false;
  bool due_ = false;
};

}  // namespace marvolt::db
