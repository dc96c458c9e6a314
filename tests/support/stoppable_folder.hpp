// A folder on a FUSE mount of its own (tests/support/fuse_folder), served by a daemon that stop()
// halts, so that every request on the mount waits until resume(): a sleeping network share, an
// sshfs whose network dropped. The folder holds files in memory; some names stop the daemon by
// themselves in the middle of an answer (see fuse_folder.c). Whatever happens to the test, the
// destructor resumes the daemon, detaches the mount and ends the daemon.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/child_process.hpp"

namespace marvolt::testing {

// Whether a file system is mounted on the path (read from the mount table, which never asks the
// file system itself).
bool mounted_on(const std::filesystem::path& path);

class StoppableFuseFolder {
 public:
  explicit StoppableFuseFolder(std::filesystem::path mountpoint);
  ~StoppableFuseFolder();
  StoppableFuseFolder(const StoppableFuseFolder&) = delete;
  StoppableFuseFolder& operator=(const StoppableFuseFolder&) = delete;

  // Why the machine cannot provide the mount; empty when it is in place.
  const std::string& unusable() const { return unusable_; }
  const std::filesystem::path& path() const { return path_; }
  void stop();
  void resume();
  // Whether the daemon is stopped (by stop(), or by itself on one of its names).
  bool is_stopped() const;
  // Waits, within a generous bound, until the daemon has stopped; false when it never did.
  bool wait_stopped() const;

 private:
  std::filesystem::path path_;
  std::optional<ChildProcess> daemon_;
  std::string unusable_;
};

// Resumes the daemon when it goes, before what was declared ahead of it ends: a thread that
// waits on a request the daemon holds can only end once the daemon answers.
struct ResumedAtTheEnd {
  StoppableFuseFolder& share;
  ~ResumedAtTheEnd() { share.resume(); }
};

}  // namespace marvolt::testing
