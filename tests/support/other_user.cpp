/*
 * Finds or creates one fixed system account and builds the command lines that run as it. The
 * lookup and any useradd happen once per process, and later calls get the same answer, failures
 * included. SharedTempDir stands on its own and gives both users a folder to meet in.
 */
#include "support/other_user.hpp"

#include <filesystem>
#include <mutex>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/child_process.hpp"

namespace marvolt::testing {

namespace {

constexpr const char* kName = "marvolt-other";

std::optional<OtherUser> look_up() {
  // The returned record is static storage that a later lookup may overwrite, so the two ids are
  // copied out at once. An error also reads as no account.
  const passwd* pw = ::getpwnam(kName);
  if (pw == nullptr) return std::nullopt;
  return OtherUser{pw->pw_uid, pw->pw_gid};
}

}  // namespace

std::optional<OtherUser> other_user(std::string* why) {
  static std::once_flag made;
  static std::optional<OtherUser> user;
  static std::string reason;
  std::call_once(made, [] {
    user = look_up();
    if (user) return;
    if (::geteuid() != 0) {
      reason = "no second local user: the suite does not run as root, so useradd cannot make one";
      return;
    }
    if (!std::filesystem::exists("/usr/sbin/useradd") || !std::filesystem::exists("/usr/bin/setpriv")) {
      reason = "no second local user: useradd or setpriv is missing";
      return;
    }
    // Another test program of the suite may make it at the same moment: whoever loses finds it.
    ChildProcess add({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                      "/usr/sbin/nologin", kName},
                     {});
    (void)add.wait_exit(std::chrono::seconds(60));
    // The account database decides, not useradd's exit status, since useradd fails when another
    // process has just made the account.
    user = look_up();
    if (!user) reason = "no second local user: useradd failed: " + add.err();
  });
  // On success this sets the caller's string to empty.
  if (why != nullptr) *why = reason;
  return user;
}

std::vector<std::string> as_user(const OtherUser& user, std::vector<std::string> argv) {
  // The "--" ends setpriv's own options, so options in argv reach the program.
  std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
                                  "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

SharedTempDir::SharedTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "mv-shared-XXXXXX").string();
  // mkdtemp makes the folder 0700; the chmod opens it and isn't subject to the umask. If mkdtemp
  // fails, path_ stays empty and the destructor removes nothing.
  if (::mkdtemp(tmpl.data()) != nullptr) {
    path_ = tmpl;
    ::chmod(path_.c_str(), 01777);
  }
}

SharedTempDir::~SharedTempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace marvolt::testing
