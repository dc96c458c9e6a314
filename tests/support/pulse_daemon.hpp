// A real PulseAudio daemon of the test's own, on a private socket, with null sinks that play in
// real time into nowhere, and a recorder of what a sink played (its monitor source). The
// daemon loads nothing but what the test asks for, and every wait is bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "support/temp_dir.hpp"

struct pa_simple;

namespace marvolt::testing {

class PulseDaemon {
 public:
  PulseDaemon();  // starts the daemon; available() says whether it answers
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  bool available() const { return pid_ > 0; }
  // Why it is not, for the skip message.
  const std::string& problem() const { return problem_; }
  // The address for PULSE_SERVER.
  std::string server() const { return "unix:" + socket_.string(); }

  // A null sink of 32-bit float samples that never rewinds, so that its monitor hears exactly
  // what it played; channel_map lists PulseAudio's position names
  // ("front-left,front-right,…"), empty for the usual map of the count. The index of its
  // module, for remove_sink.
  std::optional<int> add_sink(const std::string& name, const std::string& description, uint32_t rate,
                              uint16_t channels, const std::string& channel_map = "");
  bool remove_sink(int module);
  bool set_default_sink(const std::string& name);

  // Kills the daemon as a crash would; start() brings a new one up on the same socket.
  void kill();
  bool start();

 private:
  bool pactl(const std::vector<std::string>& args, std::string* out = nullptr);

  TempDir dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  std::string problem_;
};

// Records a sink's monitor source from the moment it is made: interleaved floats at the sink's
// rate, channel count and map (so that nothing is converted on the way).
class PulseRecorder {
 public:
  PulseRecorder(const std::string& server, const std::string& sink, uint32_t rate, uint16_t channels,
                const std::string& channel_map = "");
  ~PulseRecorder();
  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

  bool ok() const { return stream_ != nullptr; }
  std::vector<float> samples() const;
  // The frames heard so far that are not all zero: a sink plays silence when nothing comes,
  // so the signals the tests play never have a frame of zeros.
  std::vector<float> heard() const;

 private:
  uint16_t channels_;
  pa_simple* stream_ = nullptr;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::thread thread_;
};

}  // namespace marvolt::testing
