// A private D-Bus session bus (its own dbus-daemon) and a recording stand-in for the Spotify
// app's MPRIS interface on it, served from a thread of the test process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace marvolt::testing {

// Points DBUS_SESSION_BUS_ADDRESS at the daemon while it lives. The bus runs on a configuration
// of its own: it starts only the services described in `service_dirs` (none by default), never
// one installed on the machine, such as a desktop keyring.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const std::vector<std::filesystem::path>& service_dirs = {});
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  const std::string& address() const { return address_; }

  // Whether a client owns the name on the bus, and the process id of that client (0 for none).
  bool has_owner(const std::string& name) const;
  uint32_t owner_pid(const std::string& name) const;

 private:
  TempDir dir_;
  std::string address_;
  long pid_ = 0;
  std::string old_address_;
  bool had_old_ = false;
};

struct FakePlayerState {
  int64_t position_us = 0;
  int64_t length_us = 0;
  std::string status = "Playing";
  std::string track_id = "/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC";
};

// Owns org.mpris.MediaPlayer2.spotify and records every method call and property write as
// "Method(args)" in GVariant text form.
class FakeMprisPlayer {
 public:
  explicit FakeMprisPlayer(const std::string& bus_address, FakePlayerState state = {});
  ~FakeMprisPlayer();
  FakeMprisPlayer(const FakeMprisPlayer&) = delete;
  FakeMprisPlayer& operator=(const FakeMprisPlayer&) = delete;

  std::vector<std::string> calls() const;
  void clear();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace marvolt::testing
