// A real encrypted database in a temporary folder holding the tables the audio engine reads
// and writes (songs, their fingerprints, local files and device settings), with the columns
// it uses.
#pragma once

#include <memory>
#include <string>

#include "db/pool.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {

class LocalFilesDb {
 public:
  LocalFilesDb();
  db::DbPool& pool() { return *pool_; }
  std::shared_ptr<db::DbPool> shared() { return pool_; }
  // Runs statements; fails the test on an error.
  void exec(const std::string& sql);
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
};

}  // namespace marvolt::testing
