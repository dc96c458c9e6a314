/*
 * Ends or replaces the process at the page's request. The command line and executable path are
 * recorded under a mutex at start; restart copies them out and swaps the process image through
 * execv, while exit releases the data directory locks and leaves.
 */
#include "shell/plugins/process_plugin.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <unistd.h>

#include "core/fatal.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "platform/data_dir_lock.hpp"

namespace marvolt::shell::plugins {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_args;
// The executable's path as it was at start: after an update has replaced the file,
// /proc/self/exe still names the old, deleted one.
std::string g_exe;

}  // namespace

void record_command_line(int argc, char** argv) {
  std::lock_guard lock(g_mutex);
  g_args.assign(argv, argv + argc);
  std::error_code ec;
  g_exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

void exit_with(int status, const std::function<void()>& before_exit) {
  if (before_exit) before_exit();
  platform::release_data_dir_locks();
  exit_process(status);
}

std::string restart(const std::function<void()>& before_exit) {
  std::vector<std::string> args;
  std::string exe;
  {
    // Held only for the copy, so that before_exit and execv run without the lock.
    std::lock_guard lock(g_mutex);
    args = g_args;
    exe = g_exe.empty() ? "/proc/self/exe" : g_exe;
  }
  if (args.empty()) args.push_back("marvolt");
  // These pointers refer into args, which must not change before execv; the array has to end with
  // a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (before_exit) before_exit();
  ::execv(exe.c_str(), argv.data());
  return std::strerror(errno);
}

void register_process_plugin(PluginRouter& router, std::function<void()> before_exit) {
  router.add_sync("process", "exit", [before_exit](const json& args) -> Result<json> {
    int status = 0;
    // A missing code means status 0. 2147483648, one above INT_MAX, is refused before the cast
    // could change it.
    if (const auto it = args.find("code"); it != args.end()) {
      if (!it->is_number_integer() || it->get<int64_t>() < INT_MIN || it->get<int64_t>() > INT_MAX)
        return fail(AppError::validation("`code` must be an integer"));
      status = static_cast<int>(it->get<int64_t>());
    }
    // This does not return, so the call is never answered.
    exit_with(status, before_exit);
  });
  router.add_sync("process", "restart", [before_exit](const json&) -> Result<json> {
    return fail(AppError::io("restart failed: " + restart(before_exit)));
  });
}

}  // namespace marvolt::shell::plugins
