// Another local account, for the tests that play a second user of the machine (one who reads
// every process's command line, plants folders in the shared temporary directory, connects to
// loopback ports): made once with useradd when the suite runs as root, as it does in CI.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace marvolt::testing {

struct OtherUser {
  uid_t uid;
  gid_t gid;
};

// The account, or none (with the reason in `why`) where no second user can be made.
std::optional<OtherUser> other_user(std::string* why = nullptr);

// The command line that runs `argv` as that user (no supplementary groups).
std::vector<std::string> as_user(const OtherUser& user, std::vector<std::string> argv);

// A folder like the system's temporary one (sticky, open to every user) for the test's life,
// where another user can plant what it likes without touching the real /tmp.
class SharedTempDir {
 public:
  SharedTempDir();
  ~SharedTempDir();
  SharedTempDir(const SharedTempDir&) = delete;
  SharedTempDir& operator=(const SharedTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace marvolt::testing
