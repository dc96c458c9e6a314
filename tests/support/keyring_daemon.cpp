/*
 * Runs a gnome-keyring-daemon on a private bus, started either by this class or by the bus itself
 * from a service file. The constructor prepares the folders and the bus, and bus_ stays null when
 * a needed program is missing. start() and stop() then replace or end the daemon, and both use
 * serving() to watch the owner of the Secret Service name on the bus. The folders outlast each
 * daemon, so a login keyring made by one start is there for the next.
 */
#include "support/keyring_daemon.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <sys/stat.h>


namespace marvolt::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "marvolt-test-password";
constexpr const char* kServiceName = "org.freedesktop.secrets";

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The min() turns "no more colons" into the end of the text. With "/usr/bin:/bin" (13
  // characters) the pieces are 0 to 8 and 9 to 13; start then becomes 14 and the loop ends.
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string KeyringDaemon::unavailable() {
  if (find_program("gnome-keyring-daemon").empty()) return "gnome-keyring-daemon is not installed";
  if (find_program("dbus-daemon").empty()) return "dbus-daemon is not installed";
  return {};
}

const char* KeyringDaemon::password() { return kPassword; }

KeyringDaemon::KeyringDaemon(bool bus_started) {
  const fs::path home = dir_.path() / "home";
  const fs::path run = dir_.path() / "run";
  fs::create_directories(home / ".local" / "share");
  // The runtime folder is made private to its owner, as XDG_RUNTIME_DIR has to be.
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  std::vector<fs::path> services;
  if (bus_started && unavailable().empty()) {
    const fs::path dir = dir_.path() / "services";
    fs::create_directories(dir);
    // The environment is written into the Exec line because the bus, not start(), launches this
    // daemon. The temporary stream closes at the end of the statement, so the file is complete
    // before the bus is created below.
    std::ofstream(dir / "org.freedesktop.secrets.service")
        << "[D-BUS Service]\nName=" << kServiceName << "\nExec=/usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY HOME="
        << home.string() << " XDG_DATA_HOME=" << (home / ".local" / "share").string()
        << " XDG_CONFIG_HOME=" << (home / ".config").string() << " XDG_RUNTIME_DIR=" << run.string() << " "
        << find_program("gnome-keyring-daemon") << " --start --foreground --components=secrets\n";
    services.push_back(dir);
  }
  if (unavailable().empty()) bus_ = std::make_unique<PrivateSessionBus>(services);
}

const std::string& KeyringDaemon::bus_address() const {
  static const std::string none;
  return bus_ ? bus_->address() : none;
}

KeyringDaemon::~KeyringDaemon() { stop(); }

bool KeyringDaemon::start_unlocked() { return start(true); }
bool KeyringDaemon::start_locked() { return start(false); }

// Polls every 20 ms until the name is owned, or free, as expected. It looks at least once, even
// with a zero timeout, and needs bus_ to be set.
bool KeyringDaemon::serving(bool expected, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const bool owned = bus_->has_owner(kServiceName);
    if (owned == expected) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool KeyringDaemon::start(bool with_password) {
  // The old daemon has to give up the name first, or serving(true) below would take it for the new
  // one.
  stop();
  if (const std::string why = unavailable(); !why.empty()) {
    error_ = why;
    return false;
  }
  const fs::path home = dir_.path() / "home";
  const std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local" / "share").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address()},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
  };
  const std::string program = find_program("gnome-keyring-daemon");
  daemon_ = std::make_unique<ChildProcess>(
      with_password ? std::vector<std::string>{program, "--unlock", "--foreground", "--components=secrets"}
                    : std::vector<std::string>{program, "--foreground", "--components=secrets"},
      env, with_password);
  if (with_password) {
    daemon_->write_input(kPassword);
    // Closing the input marks the end of the password, which is sent without a newline.
    daemon_->close_input();
  }
  // A loaded machine may take its time.
  if (serving(true, std::chrono::seconds(60))) return true;
  daemon_->wait_exit(std::chrono::milliseconds(0));  // ends it and collects what it wrote
  error_ = "gnome-keyring-daemon did not come up on the test's bus: " + daemon_->err();
  daemon_.reset();
  return false;
}

// Handles a daemon started here, then one the bus started, which is known only by the process id
// of the name's owner. With neither there is nothing to wait for.
void KeyringDaemon::stop() {
  if (!bus_) return;
  if (daemon_) {
    ::kill(daemon_->pid(), SIGTERM);
    daemon_->wait_exit(std::chrono::seconds(30));
    daemon_.reset();
  } else if (const uint32_t pid = bus_->owner_pid(kServiceName); pid > 0) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);  // the daemon the bus started
  } else {
    return;
  }
  // Waits for the name to become free, so that a following start does not meet the old owner.
  serving(false, std::chrono::seconds(30));
}

}  // namespace marvolt::testing
