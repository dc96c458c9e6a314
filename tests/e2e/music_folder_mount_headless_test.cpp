// The real program with its music folder on a mount that stops answering (a sleeping network
// share, an sshfs whose network dropped), played by a FUSE file system whose daemon the test
// stops.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/headless.hpp"
#include "support/running_host.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {
namespace {

namespace fs = std::filesystem;

// Whether a file system is mounted on the path (read from the mount table, which never asks the
// file system itself).
bool mounted_on(const fs::path& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point && point == path.string()) return true;
  }
  return false;
}

// An empty folder on a FUSE mount of its own, served by a daemon that stop() halts, so that every
// request on the mount waits until resume(). Whatever happens to the test, the daemon is resumed,
// the mount detached and the daemon ended.
class StoppableFuseFolder {
 public:
  explicit StoppableFuseFolder(fs::path mountpoint) : path_(std::move(mountpoint)) {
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
      daemon_->wait_exit(std::chrono::seconds(5));
      unusable_ = "a FUSE file system cannot be mounted here: " + daemon_->err();
    }
  }
  ~StoppableFuseFolder() {
    if (!daemon_) return;
    resume();
    if (mounted_on(path_)) ::umount2(path_.c_str(), MNT_DETACH);
    daemon_.reset();  // ends the daemon and waits for it
  }
  StoppableFuseFolder(const StoppableFuseFolder&) = delete;
  StoppableFuseFolder& operator=(const StoppableFuseFolder&) = delete;

  // Why the machine cannot provide the mount; empty when it is in place.
  const std::string& unusable() const { return unusable_; }
  const fs::path& path() const { return path_; }
  void stop() { ::kill(daemon_->pid(), SIGSTOP); }
  void resume() { ::kill(daemon_->pid(), SIGCONT); }

 private:
  fs::path path_;
  std::optional<ChildProcess> daemon_;
  std::string unusable_;
};

TEST(MusicFolderMountHeadless, AMusicFolderWhoseMountStopsAnsweringHoldsNeitherTheStartNorOtherCommands) {
  TempDir dir;
  StoppableFuseFolder share(dir / "share");
  if (!share.unusable().empty()) GTEST_SKIP() << share.unusable();
  const std::string folder = share.path().string();
  HeadlessApp app;
  const json chosen = app.call("set_music_folder", {{"path", folder}});
  ASSERT_TRUE(chosen.contains("ok")) << chosen.dump();

  share.stop();
  RunningHost host(app.data_home(), dir / "host");
  // A bound, not a pause: the answers come at once, or never while the folder hangs.
  constexpr auto kBound = std::chrono::seconds(30);
  const auto setting = host.call(1, "get_config", {{"clave", "carpeta_musica_raiz"}}, kBound);
  ASSERT_TRUE(setting) << "the program does not answer while its music folder's mount hangs\n" << host.err();
  EXPECT_EQ((*setting)["ok"], folder);

  // The status of the folder says it does not answer, instead of waiting for it.
  const auto status = host.call(2, "get_music_folder_status", json::object(), kBound);
  ASSERT_TRUE(status) << host.err();
  EXPECT_EQ((*status)["ok"], (json{{"path", folder}, {"is_accessible", false}, {"audio_file_count", 0},
                                   {"not_answering", true}}));

  // Commands that must ask the folder wait for it, and hold no other command meanwhile: neither
  // one of the command thread nor one of the workers.
  host.send(request(3, "set_music_folder", {{"path", folder}}));
  host.send(request(4, "reconnect_music_by_fingerprint"));
  const auto written = host.call(5, "set_config", {{"clave", "otra"}, {"valor", "1"}}, kBound);
  ASSERT_TRUE(written) << host.err();
  EXPECT_TRUE((*written)["ok"].is_null()) << written->dump();
  const auto read = host.call(6, "get_config", {{"clave", "otra"}}, kBound);
  ASSERT_TRUE(read) << host.err();
  EXPECT_EQ((*read)["ok"], "1");
  EXPECT_FALSE(host.wait_reply(3, std::chrono::milliseconds(0))) << "the folder was never asked";

  // Once the folder answers again, so do the commands that waited for it, and the status.
  share.resume();
  const auto set = host.wait_reply(3, kBound);
  ASSERT_TRUE(set) << host.err();
  EXPECT_TRUE((*set)["ok"].is_null()) << set->dump();
  const auto relinked = host.wait_reply(4, kBound);
  ASSERT_TRUE(relinked) << host.err();
  EXPECT_TRUE((*relinked)["ok"].is_null()) << relinked->dump();
  int id = 7;
  json last;
  EXPECT_TRUE(eventually(
      [&] {
        const auto now = host.call(id++, "get_music_folder_status", json::object(), kBound);
        if (now) last = (*now)["ok"];
        return last == json{{"path", folder}, {"is_accessible", true}, {"audio_file_count", 0}};
      },
      kBound, std::chrono::milliseconds(50)))
      << last.dump();
  host.close_input();
  EXPECT_EQ(host.wait_exit(kBound), 0) << host.err();
}

}  // namespace
}  // namespace marvolt::testing
