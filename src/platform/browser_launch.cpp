#include "platform/browser_launch.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace marvolt::platform {

namespace {

std::string html_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string forwarding_page(const std::string& url) {
  const std::string to = html_escaped(url);
  return fmt::format(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0;url={}\">\n<title>Marvolt</title></head>\n"
      "<body><p><a href=\"{}\">Continuar</a></p></body></html>\n",
      to, to);
}

Result<BrowserPage> open_in_browser(const std::string& url, std::chrono::milliseconds wait) {
  auto file = MV_TRY(PrivateFile::create("mv-signin-", ".html"));
  if (auto written = file.write(forwarding_page(url)); !written) {
    file.remove();
    return fail(std::move(written).error());
  }
  file.close();
  BrowserPage page(std::move(file));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener and the browser it may become never write into our standard streams.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string program = "xdg-open";
  std::string arg = page.path().string();
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int started = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return fail(AppError::io(fmt::format("xdg-open: {}", std::strerror(started))));

  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return page;
      if (WIFEXITED(status))
        return fail(AppError::io(fmt::format("xdg-open exited with status {}", WEXITSTATUS(status))));
      return fail(AppError::io(fmt::format("xdg-open ended by signal {}", WTERMSIG(status))));
    }
    if (done < 0 && errno != EINTR) return fail(AppError::io(fmt::format("xdg-open: {}", std::strerror(errno))));
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running with the browser: opened. Its exit is collected in the background.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return page;
}

}  // namespace marvolt::platform
