// An audio output without a sound server: each stream has a consumer thread that pulls
// samples at a pace relative to real time (or as fast as they come, or not at all) and can
// record every real sample it was given. Tests and benchmarks use it to check what was played;
// the program plays into it only where the test build's entry asks for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_output.hpp"

namespace marvolt::platform {

class CaptureOutput : public AudioOutput {
 public:
  static constexpr const char* kDeviceName = "Marvolt capture";

  // Pace 1.0 is real time; 0 stalls the device; kAsFastAsPossible takes samples as soon as
  // they are written.
  static constexpr double kAsFastAsPossible = -1.0;
  explicit CaptureOutput(double pace = 1.0);
  ~CaptureOutput() override;

  std::optional<OutputDevice> default_device() override;
  Result<std::unique_ptr<OutputStream>> open_stream(const OutputDevice& device, const StreamFormat& format,
                                                    StreamCallbacks* callbacks) override;

  // ---- controls ----
  void set_pace(double pace);
  // Changes the default device (id and name the same); none removes it.
  void set_default_device(std::optional<std::string> name);
  // Makes the next open_stream fail with this text (once).
  void fail_next_open(std::string text);
  // Reports a stream error on every running stream.
  void raise_stream_error(std::string text);

  // Recording keeps every real sample the streams consumed, in order; with silence, a paced
  // stream also keeps the zeros it played while nothing was there, as a listener hears them.
  void set_recording(bool on, bool with_silence = false);
  std::vector<float> recorded() const;
  void clear_recorded();
  // Samples consumed by every stream so far (recorded or not).
  uint64_t consumed() const;
  // Streams opened so far, and the device of the latest.
  int streams_opened() const;
  std::string last_stream_device() const;
  StreamFormat last_stream_format() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace marvolt::platform
