/*
 * Runs a daemon that serves a FUSE mount, and halts and continues it with signals. The constructor
 * waits until the mount is in the kernel's table, or leaves the reason in unusable_. The state of
 * mount and daemon is read from /proc, because a look at the folder itself would block while the
 * daemon is stopped.
 */
#include "support/stoppable_folder.hpp"

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "support/eventually.hpp"

namespace marvolt::testing {

namespace fs = std::filesystem;

bool mounted_on(const fs::path& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    // The fifth field is the mount point: "40 25 0:35 / /tmp/share" gives /tmp/share. The path
    // must be spelled the same way, absolute and without a trailing slash.
    if (fields >> id >> parent >> device >> root >> point && point == path.string()) return true;
  }
  return false;
}

StoppableFuseFolder::StoppableFuseFolder(fs::path mountpoint) : path_(std::move(mountpoint)) {
  if (std::string_view(MARVOLT_FUSE_FOLDER_BINARY).empty()) {
    unusable_ = "libfuse3 was not installed when the tests were built (scripts/setup installs libfuse3-dev)";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    unusable_ = "this machine has no usable /dev/fuse";
    return;
  }
  fs::create_directories(path_);
  daemon_.emplace(std::vector<std::string>{MARVOLT_FUSE_FOLDER_BINARY, "-f", "-s", path_.string()},
                  std::map<std::string, std::optional<std::string>>{});
  if (!eventually([&] { return mounted_on(path_); }, std::chrono::seconds(30))) {
    // Gives the daemon time to end before its error text is read.
    daemon_->wait_exit(std::chrono::seconds(5));
    unusable_ = "a FUSE file system cannot be mounted here: " + daemon_->err();
  }
}

StoppableFuseFolder::~StoppableFuseFolder() {
  if (!daemon_) return;
  resume();
  if (mounted_on(path_)) ::umount2(path_.c_str(), MNT_DETACH);
  daemon_.reset();  // ends the daemon and waits for it
}

void StoppableFuseFolder::stop() {
  // The signal may take effect only after kill() has returned; wait_stopped() waits for that.
  if (daemon_) ::kill(daemon_->pid(), SIGSTOP);
}

void StoppableFuseFolder::resume() {
  if (daemon_) ::kill(daemon_->pid(), SIGCONT);
}

bool StoppableFuseFolder::is_stopped() const {
  if (!daemon_) return false;
  std::ifstream stat("/proc/" + std::to_string(daemon_->pid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may itself hold a ')', so the last one counts: in "42 (a) b) T 1" it
  // is at 8 and the state at 10. If the process is gone, text is empty and the answer is false.
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'T';
}

bool StoppableFuseFolder::wait_stopped() const {
  return eventually([&] { return is_stopped(); }, std::chrono::seconds(60));
}

}  // namespace marvolt::testing
