// The programs we start: what their standard streams are connected to.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include <unistd.h>

#include "platform/browser_launch.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::platform {
namespace {

using testing::TempDir;

// Gives an empty string when the link cannot be read, since the error code overload does not
// throw.
std::string fd_target(int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// A script that records where its fds 0, 1 and 2 lead, then writes to both outputs and reads
// a line of its input, as a chatty program would.
class FdRecorder {
 public:
  // The caller picks the file name, so that the script can stand in for a program looked up on
  // PATH, such as xdg-open.
  explicit FdRecorder(const std::string& name) : script_(dir_.path() / name) {
    // The script names its own process by $$, because /proc/self inside readlink would be readlink
    // itself, with the substitution's pipe as its output. The mv makes `fds` appear complete, so a
    // waiting reader never sees half of it. The stream is a temporary, closed before the script
    // can be started.
    std::ofstream(script_) << "#!/bin/sh\n"
                              "here=$(dirname \"$0\")\n"
                              "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                              "echo \"$fds\" > \"$here/fds.part\"\n"
                              "mv \"$here/fds.part\" \"$here/fds\"\n"
                              "echo 'a line on standard output'\n"
                              "echo 'a line on standard error' >&2\n"
                              "read -r line || true\n";
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }
  const std::filesystem::path& script() const { return script_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The three targets; waits for a detached child to have written them.
  std::vector<std::string> fds() const {
    // Waits up to 500 times 20 ms, about ten seconds. If the file never comes, the result is an
    // empty list and the caller's comparison fails.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_.path() / "fds"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(dir_.path() / "fds");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  // Must stay declared before `script_`, whose path is built from it.
  TempDir dir_;
  std::filesystem::path script_;
};

// Puts a directory first on PATH for the scope.
class PathFirst {
 public:
  // The old entries stay behind the new one, since the script itself needs dirname, readlink and
  // mv from them.
  explicit PathFirst(const std::filesystem::path& dir) {
    if (const char* p = std::getenv("PATH")) old_ = p;
    ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
  }
  ~PathFirst() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(ProcessStreams, DetachedProgramsGetNoneOfOurStreams) {
  struct Case {
    const char* name;
    const char* program;
    std::function<Result<void>(const std::filesystem::path& script)> launch;
  };
  const Case cases[] = {
      {"spawn_detached", "player", [](const auto& script) { return spawn_detached(script.string(), {}); }},
      {"spawn_detached on PATH", "player", [](const auto&) { return spawn_detached("player", {}); }},
      {"open_with_desktop", "xdg-open", [](const auto&) { return open_with_desktop("https://example.com/"); }},
      {"open_in_browser", "xdg-open",
       [](const auto&) -> Result<void> {
         // The lambda spells out its return type because `return {}` gives nothing to deduce one
         // from.
         MV_TRY(open_in_browser("https://example.com/"));
         return {};
       }},
  };
  for (const auto& c : cases) {
    // A new recorder for each case means a new directory, so no earlier `fds` file can be mistaken
    // for this one's. PATH is restored before the directory goes, as `path` is destroyed first.
    FdRecorder child(c.program);
    PathFirst path(child.dir());
    ASSERT_TRUE(c.launch(child.script())) << c.name;
    EXPECT_EQ(child.fds(), (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"})) << c.name;
  }
}

TEST(ProcessStreams, WaitedChildReadsNothingOfOursAndHandsBackItsOutputs) {
  FdRecorder child("analyzer");
  const auto out = run_child(child.script(), {});
  ASSERT_TRUE(out) << out.error().message();
  // The script's last step reads a line, which ends at once on /dev/null.
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->out, "a line on standard output\n");
  EXPECT_EQ(out->err, "a line on standard error\n");
  const auto fds = child.fds();
  ASSERT_EQ(fds.size(), 3u);
  EXPECT_EQ(fds[0], "/dev/null");
  for (int fd : {1, 2}) {
    EXPECT_TRUE(fds[fd].starts_with("pipe:")) << fds[fd];
    // The test's own output may be a pipe too, so the name alone proves little; the child's must
    // be a different one.
    EXPECT_NE(fds[fd], fd_target(fd));
  }
}

}  // namespace
}  // namespace marvolt::platform
