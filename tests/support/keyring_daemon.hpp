// A real GNOME keyring daemon serving the Secret Service on a private session bus that starts
// nothing of the machine's, with its home, data and runtime folders in a temporary folder of its
// own: the user's keyring is never touched.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "support/fake_mpris.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {

class KeyringDaemon {
 public:
  // With `bus_started`, the bus itself starts the daemon at the first call to the Secret
  // Service, without a password, as a session without a desktop does: no login keyring is
  // made, so the service has no default collection.
  explicit KeyringDaemon(bool bus_started = false);
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  // Why no daemon can run here, or empty when one can (nothing is started then).
  static std::string unavailable();
  // The password of the login keyring the daemon makes and opens.
  static const char* password();

  // Starts the daemon and waits until it serves the Secret Service. With the password on its
  // standard input the login keyring is made (the first time) or opened; without it, a login
  // keyring made before stays locked. False when it did not come up (error() says why).
  bool start_unlocked();
  bool start_locked();
  // Ends the daemon started here (or by the bus); its keyring files stay.
  void stop();

  const std::string& bus_address() const;
  const std::string& error() const { return error_; }

 private:
  bool start(bool with_password);
  bool serving(bool expected, std::chrono::milliseconds timeout);

  TempDir dir_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string error_;
};

}  // namespace marvolt::testing

// Starts the daemon with `how` (start_unlocked, start_locked), or skips the test, saying why,
// when no daemon can run on this machine or it did not come up.
#define START_KEYRING_OR_SKIP(keyring, how)                                                        \
  if (const std::string why = ::marvolt::testing::KeyringDaemon::unavailable(); !why.empty())       \
    GTEST_SKIP() << "no keyring daemon to test against: " << why;                                   \
  if (!(keyring).how()) GTEST_SKIP() << "the keyring daemon could not be started: " << (keyring).error()
